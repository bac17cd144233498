// Worksheet content scans: broken-looking formulas, data validations, hyperlinks, conditional
// formats, and relationship ids that the sheet's relationship part does not define.
#include <algorithm>
#include <set>

#include "engine/analysis/excel_checks.h"
#include "engine/analysis/relationships.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {

namespace {

// Both limits count different things: the first is in code points of one text, the second is the
// number of stored texts, and a formula that fails both tests takes two of those 25 places.
constexpr size_t kFormulaCut = 160;
constexpr size_t kMaxFormulaFindings = 25;

struct FormulaTests
{
    bool unbalanced = false;
    bool broken = false;
};

// Compares only the totals of the two parentheses: "SUM(A1" has one opening and no closing one, so
// it is unbalanced. The error markers are matched exactly as written, anywhere in the text.
FormulaTests test_formula(std::string_view text)
{
    const auto opens = std::count(text.begin(), text.end(), '(');
    const auto closes = std::count(text.begin(), text.end(), ')');
    return {opens != closes,
            text.find("#REF!") != std::string_view::npos || text.find("#NAME?") != std::string_view::npos};
}

// Findings count as repairable unless the caller says otherwise; the suspicious formulas are the
// ones given out with false.
Finding sheet_warning(const char* code, std::string message, const std::string& part, bool repairable = true)
{
    return Finding{"WARNING", code, std::move(message), part, repairable};
}

// What the content scan gathers of one worksheet in its pass: the first suspicious formula
// texts, the first data validations, the hyperlink and conditional-format findings in
// document order, and every relationship id in use (judged against the sheet's relationship
// part when the findings are given out).
class SheetContentCollector : public PartCollector
{
  public:
    void start_element(const XmlStartTag& t) override
    {
        const int d = t.depth;
        if (formula_depth_ >= 0 && d == formula_depth_ + 1) end_formula();
        if (static_cast<int>(kinds_.size()) <= d) kinds_.resize(static_cast<size_t>(d) + 1);
        Kind kind = Kind::Other;
        if (d >= 1) {
            if (t.local == "f" && formulas_.size() < kMaxFormulaFindings && t.in(NS_MAIN_XLSX)) {
                formula_depth_ = d;
                formula_text_.clear();
                update_filter();
            }
            if (t.has_namespaced_attribute())
                if (auto rid = t.attr_ns("id", NS_DOC_REL); rid && !rid->empty())
                    rids_.push_back(std::move(*rid));
        }
        if (d == 1) {
            if (!validations_.seen && t.is(NS_MAIN_XLSX, "dataValidations")) {
                validations_.seen = true;
                validations_.count = t.attr("count");
                kind = Kind::Validations;
            } else if (t.is(NS_MAIN_XLSX, "hyperlinks")) {
                kind = Kind::Hyperlinks;
            } else if (t.is(NS_MAIN_XLSX, "conditionalFormatting")) {
                const auto sqref = t.attr("sqref");
                if (sqref && !sqref->empty() && !_valid_excel_ref(*sqref))
                    formats_.push_back("Nieprawidłowy zakres formatowania warunkowego: " + *sqref);
            }
        } else if (d == 2) {
            const Kind parent = kinds_[1];
            if (parent == Kind::Validations) {
                ++validations_.children;
                const auto sqref = t.attr("sqref");
                if (sqref && !sqref->empty() && !_valid_excel_ref(*sqref))
                    validation_ranges_.push_back("Nieprawidłowy zakres walidacji: " + *sqref);
            } else if (parent == Kind::Hyperlinks && t.is(NS_MAIN_XLSX, "hyperlink")) {
                const auto ref = t.attr("ref");
                if (ref && !_valid_excel_ref(*ref))
                    hyperlinks_.push_back("Nieprawidłowy zakres hiperłącza: " + *ref);
            }
        }
        kinds_[static_cast<size_t>(d)] = kind;
        if (d == 1) {
            members_ = kind != Kind::Other;
            update_filter();
        }
    }

    void end_element(int depth) override
    {
        // Nothing matches while `formula_depth_` is -1, so a formula already ended by a child is
        // not added again at its end tag.
        if (depth == formula_depth_) end_formula();
    }

    void text(int depth, std::string_view t) override
    {
        // Text may come in several pieces, which are joined until the formula ends. Text after a
        // child is ignored, as the depth has been reset by then.
        if (formula_depth_ >= 0 && depth == formula_depth_ + 1) formula_text_ += t;
    }

    void comment(int depth) override { other_child(depth); }
    void processing_instruction(int depth, std::string_view) override { other_child(depth); }
    void entity_reference(int depth) override
    {
        // An entity reference ends the formula text as a comment does, but is not added to the
        // children of the validations.
        if (formula_depth_ >= 0 && depth == formula_depth_ + 1) end_formula();
    }

    const XmlNodeFilter* filter() const override { return &filter_; }

    void finish() override
    {
        // Clears only what the pass itself needed; `emit` reads the gathered lists afterwards.
        kinds_ = {};
        formula_text_ = {};
    }

    // Gives findings out grouped by check, not by their place in the sheet: formulas, validation
    // count, validation ranges, hyperlinks, conditional formats, and relationship ids last, since
    // that step can return early.
    void emit(Package& zf, const NameSet& names, const std::string& part, std::vector<Finding>& out) const
    {
        for (const std::string& formula : formulas_)
            out.push_back(sheet_warning("SUSPICIOUS_FORMULA", "Podejrzana formuła: " + formula, part, false));
        if (validations_.seen)
            if (const auto mismatch = count_mismatch(validations_.count, validations_.children))
                out.push_back(
                    sheet_warning("VALIDATION_COUNT_MISMATCH",
                                  "dataValidations count=" + plain_count_text(mismatch->count_text) +
                                      ", faktycznie=" + std::to_string(mismatch->actual) + ".",
                                  part));
        for (const std::string& m : validation_ranges_)
            out.push_back(sheet_warning("INVALID_VALIDATION_RANGE", m, part));
        for (const std::string& m : hyperlinks_)
            out.push_back(sheet_warning("INVALID_HYPERLINK_REF", m, part));
        for (const std::string& m : formats_) out.push_back(sheet_warning("INVALID_CF_RANGE", m, part));
        // Relationship ids are looked at only when the sheet has a relationship part that parses.
        const std::string rels = sheet_rels_part(part);
        if (rids_.empty() || !names.count(rels)) return;
        const auto ids = relationship_ids_of(zf, rels);
        if (!ids) return;
        for (const std::string& rid : rids_)
            if (!ids->count(rid))
                out.push_back(sheet_warning("MISSING_SHEET_REL_ID",
                                            "Arkusz używa brakującej relacji " + rid + ".", part));
    }

  private:
    enum class Kind : unsigned char { Other, Validations, Hyperlinks };

    // A comment or processing instruction ends the text of an open formula and counts as a
    // child of the data validations.
    void other_child(int depth)
    {
        if (formula_depth_ >= 0 && depth == formula_depth_ + 1) end_formula();
        if (depth == 2 && kinds_.size() > 1 && kinds_[1] == Kind::Validations) ++validations_.children;
    }

    void end_formula()
    {
        add_formula_texts(formula_text_, formulas_, kMaxFormulaFindings);
        formula_depth_ = -1;
        update_filter();
    }

    // What the scan is handed: the root's children, the members of the validations and the
    // hyperlinks, formulas, tags that may carry a relationship id, and while a formula is
    // open, what ends its text.
    void update_filter()
    {
        const bool open = formula_depth_ >= 0;
        const int members = members_ ? 2 : 1;
        filter_.start_depth = open ? std::max(members, formula_depth_ + 1) : members;
        filter_.end_depth = open ? formula_depth_ : -1;
        filter_.text_depth = open ? formula_depth_ + 1 : -1;
    }
    static XmlNodeFilter scanned()
    {
        XmlNodeFilter f;
        f.start_depth = 1;
        f.names = {"f"};
        f.namespaced = true;
        return f;
    }
    XmlNodeFilter filter_ = scanned();
    bool members_ = false;  // the open child of the root is the validations or the hyperlinks

    std::vector<Kind> kinds_;
    int formula_depth_ = -1;  // depth of the formula whose text is being read
    std::string formula_text_;
    std::vector<std::string> formulas_;
    CollectionCount validations_;
    std::vector<std::string> validation_ranges_;
    std::vector<std::string> hyperlinks_;
    std::vector<std::string> formats_;
    std::vector<std::string> rids_;
};

}  // namespace

// Appends the same cut text once for each failed test: "SUM(#REF!" is both unbalanced and broken
// and is added twice. The cap is checked before each append, so with 24 of 25 places taken only
// the first copy goes in.
void add_formula_texts(std::string_view leading, std::vector<std::string>& out, size_t cap)
{
    if (out.size() >= cap) return;
    // Trimming the ends changes neither test, so only a suspicious formula is trimmed and cut.
    const FormulaTests quick = test_formula(leading);
    if (!quick.unbalanced && !quick.broken) return;
    const std::string text = strip_ws(leading);
    if (text.empty()) return;
    const std::string cut = first_code_points(text, kFormulaCut);
    if (quick.unbalanced && out.size() < cap) out.push_back(cut);
    if (quick.broken && out.size() < cap) out.push_back(cut);
}

std::unique_ptr<PartCollector> make_sheet_content_collector()
{
    return std::make_unique<SheetContentCollector>();
}

void _scan_excel_sheet_extended(Package& zf, const NameSet& names, RepairReport& report)
{
    for (const std::string& part : names) {
        if (!is_worksheet_part(part)) continue;
        // A sheet for which no collector comes back is skipped without a finding.
        if (const auto* sheet = zf.collected<SheetContentCollector>(part, PartCheck::SheetContent))
            sheet->emit(zf, names, part, report.findings);
    }
}

}  // namespace ostrevo
