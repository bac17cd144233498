// Worksheet content scans: broken-looking formulas, data validations, hyperlinks, conditional
// formats, and relationship ids that the sheet's relationship part does not define.
#include <algorithm>
#include <set>

#include "engine/excel_checks.h"
#include "engine/relationships.h"
#include "engine/xml_policy.h"

namespace ostrevo {

namespace {

// Checks a worksheet's XML tree and turns what it finds into warnings. One walk over all elements
// gathers suspicious formula texts and the relationship ids in use that the sheet's relationship
// part lacks; a second, shallow loop over the root's children checks validations, hyperlinks and
// conditional formats. The report scan passes the per-sheet check to the package as a callback and
// appends the results part by part. The formula sanity entry point shares the walk but asks for
// formulas alone, without a limit.
constexpr size_t kFormulaCut = 160;
// Counts collected texts per sheet, not formulas: one formula that fails both tests takes two
// places.
constexpr size_t kMaxFormulaFindings = 25;

struct FormulaTests
{
    bool unbalanced = false;
    bool broken = false;
};

// Compares totals only, without parsing: "SUM(A1" has 1 opening against 0 closing and is
// unbalanced, while the order of the parentheses plays no part. The error markers match anywhere
// in the text, in this exact case.
FormulaTests test_formula(std::string_view text)
{
    const auto opens = std::count(text.begin(), text.end(), '(');
    const auto closes = std::count(text.begin(), text.end(), ')');
    return {opens != closes,
            text.find("#REF!") != std::string_view::npos || text.find("#NAME?") != std::string_view::npos};
}

// Adds the suspicious texts of one `f` element to `out`, up to `cap` texts in all.
void add_formula_texts(const xmlNode* f, std::vector<std::string>& out, size_t cap)
{
    // Once the list is full, later formulas cost no text extraction, though the walk itself goes
    // on for the relationship ids.
    if (out.size() >= cap) return;
    // Trimming the ends changes neither test, so the common case of one text node is tested
    // in place and only a suspicious formula is copied.
    const xmlNode* only = f->children;
    // Content split over several nodes, or held in another node type, skips the shortcut and is
    // tested on the text that leading_text gathers.
    if (only && !only->next && only->type == XML_TEXT_NODE) {
        const FormulaTests quick =
            test_formula(only->content ? reinterpret_cast<const char*>(only->content) : "");
        if (!quick.unbalanced && !quick.broken) return;
    }
    const std::string text = strip_ws(leading_text(f));
    const FormulaTests tests = test_formula(text);
    if (text.empty() || (!tests.unbalanced && !tests.broken)) return;
    // The cut comes after the tests, since cutting a long formula could drop its closing
    // parentheses and make it look unbalanced.
    const std::string cut = first_code_points(text, kFormulaCut);
    // "SUM(#REF!" fails both tests and is added twice. With 24 texts already there and a cap of
    // 25, only the first copy fits, hence the size check on each line.
    if (tests.unbalanced && out.size() < cap) out.push_back(cut);
    if (tests.broken && out.size() < cap) out.push_back(cut);
}

bool is_formula(const xmlNode* el)
{
    // Compare the one-letter name before the namespace: the walk meets every cell.
    return el->name[0] == 'f' && el->name[1] == '\0' && is_element(el, NS_MAIN_XLSX, "f");
}

// One walk over the sheet for both the formula texts (at most `cap`) and, when `ids` is given,
// the relationship ids in use that `ids` lacks.
void walk_sheet(xmlNode* root, std::vector<std::string>& formulas, size_t cap,
                const std::set<std::string>* ids, std::vector<std::string>& missing_ids)
{
    for_each_descendant_element(root, [&](xmlNode* el) {
        if (is_formula(el)) add_formula_texts(el, formulas, cap);
        // A null `ids` means the ids in use cannot be judged, which differs from an empty set,
        // against which every non-empty id counts as missing.
        if (!ids) return;
        const auto rid = attr_ns(el, "id", NS_DOC_REL);
        // Repeats are kept, so an id used by three elements is reported three times.
        if (rid && !rid->empty() && !ids->count(*rid)) missing_ids.push_back(*rid);
    });
}

Finding sheet_warning(const char* code, std::string message, const std::string& part, bool repairable = true)
{
    return Finding{"WARNING", code, std::move(message), part, repairable};
}

}  // namespace

std::vector<std::string> _excel_formula_sanity(xmlNode* root)
{
    std::vector<std::string> formulas;
    std::vector<std::string> unused;
    // The cast of -1 gives the largest size_t, so the cap is never reached; with null `ids` the
    // last list stays empty.
    walk_sheet(root, formulas, static_cast<size_t>(-1), nullptr, unused);
    return formulas;
}

void sheet_content_findings(Package& zf, const NameSet& names, const std::string& part, xmlNode* root,
                            std::vector<Finding>& out)
{
    // Relationship ids are looked at only when the sheet has a relationship part that parses.
    std::optional<std::set<std::string>> ids;
    const std::string rels = sheet_rels_part(part);
    if (names.count(rels))
        if (auto parsed = zf.parse(rels)) ids = _relationship_ids(parsed->root);

    std::vector<std::string> formulas;
    std::vector<std::string> missing_ids;
    walk_sheet(root, formulas, kMaxFormulaFindings, ids ? &*ids : nullptr, missing_ids);
    for (const std::string& formula : formulas)
        out.push_back(sheet_warning("SUSPICIOUS_FORMULA", "Podejrzana formuła: " + formula, part, false));

    // Held back so that the findings come out grouped as validations, hyperlinks, conditional
    // formats and missing ids, whatever order the elements have in the sheet.
    std::vector<Finding> hyperlinks;
    std::vector<Finding> formats;
    bool validations_seen = false;
    for (xmlNode* child = root->children; child; child = child->next) {
        // Only the first dataValidations element is examined; a further one matches none of the
        // branches.
        if (!validations_seen && is_element(child, NS_MAIN_XLSX, "dataValidations")) {
            validations_seen = true;
            if (const auto mismatch = count_mismatch(child))
                out.push_back(
                    sheet_warning("VALIDATION_COUNT_MISMATCH",
                                  "dataValidations count=" + plain_count_text(mismatch->count_text) +
                                      ", faktycznie=" + std::to_string(mismatch->actual) + ".",
                                  part));
            for (xmlNode* validation = child->children; validation; validation = validation->next) {
                if (validation->type != XML_ELEMENT_NODE) continue;
                const auto sqref = attr(validation, "sqref");
                if (sqref && !sqref->empty() && !_valid_excel_ref(*sqref))
                    out.push_back(sheet_warning("INVALID_VALIDATION_RANGE",
                                                "Nieprawidłowy zakres walidacji: " + *sqref, part));
            }
        } else if (is_element(child, NS_MAIN_XLSX, "hyperlinks")) {
            for (xmlNode* link = child->children; link; link = link->next) {
                if (!is_element(link, NS_MAIN_XLSX, "hyperlink")) continue;
                const auto ref = attr(link, "ref");
                // Unlike the sqref checks, this skips only an absent attribute: an empty ref still
                // goes to the range check.
                if (ref && !_valid_excel_ref(*ref))
                    hyperlinks.push_back(sheet_warning("INVALID_HYPERLINK_REF",
                                                       "Nieprawidłowy zakres hiperłącza: " + *ref, part));
            }
        } else if (is_element(child, NS_MAIN_XLSX, "conditionalFormatting")) {
            const auto sqref = attr(child, "sqref");
            if (sqref && !sqref->empty() && !_valid_excel_ref(*sqref))
                formats.push_back(sheet_warning(
                    "INVALID_CF_RANGE", "Nieprawidłowy zakres formatowania warunkowego: " + *sqref, part));
        }
    }
    out.insert(out.end(), hyperlinks.begin(), hyperlinks.end());
    out.insert(out.end(), formats.begin(), formats.end());
    for (const std::string& rid : missing_ids)
        out.push_back(
            sheet_warning("MISSING_SHEET_REL_ID", "Arkusz używa brakującej relacji " + rid + ".", part));
}

void _scan_excel_sheet_extended(Package& zf, const NameSet& names, RepairReport& report)
{
    const PartFindingsFn compute = [&zf, &names](const std::string& part, xmlNode* root,
                                                 std::vector<Finding>& out) {
        sheet_content_findings(zf, names, part, root, out);
    };
    for (const std::string& part : names) {
        if (!is_worksheet_part(part)) continue;
        // A result that tests false adds nothing for this part, and the scan moves on to the next
        // name.
        const auto findings = zf.part_findings(part, PartCheck::SheetContent, compute);
        if (findings) report.findings.insert(report.findings.end(), findings->begin(), findings->end());
    }
}

}  // namespace ostrevo
