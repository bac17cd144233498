// Workbook-level scans: declared sizes of the style collections, table parts, the workbook
// part with its sheets and defined names, and what the entry names reveal (external links,
// macros, data connections, pivot tables, drawings).
#include <set>

#include "engine/analysis/excel_checks.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {

namespace {

// Limits only the text shown in a finding. The search for "#REF!" runs on the full text, so a hit
// beyond this length is still reported though the excerpt may not show it.
constexpr size_t kDefinedNameCut = 180;

bool contains(std::string_view text, std::string_view what)
{
    return text.find(what) != std::string_view::npos;
}

// Counts the children (elements, comments and processing instructions) of the collection
// open at depth 1, if any.
class ChildCounter
{
  public:
    // Keeps a pointer to the caller's count, which must stay in place while the collection is
    // open. Both collectors below pass a field of their own.
    void open(CollectionCount& c) { open_ = &c; }
    void start(int depth)
    {
        // A new element at depth 1 ends the collection before it, even without an end tag. Callers
        // must therefore call `start` before `open`; the other way round, the collection just
        // opened would be closed at once.
        if (depth == 1) open_ = nullptr;
        if (depth == 2) child(depth);
    }
    void end(int depth)
    {
        if (depth == 1) open_ = nullptr;
    }
    void child(int depth)
    {
        // Only direct children count: the collection stands at depth 1, so they stand at depth 2,
        // and what they hold lies deeper.
        if (depth == 2 && open_) ++open_->children;
    }

  private:
    CollectionCount* open_ = nullptr;
};

// The first `cellXfs` and `cellStyleXfs` below the root of the styles part, and the cell
// formats the first lists.
class StylesCollector : public PartCollector
{
  public:
    // Filled in the order of `kNames`; `_scan_excel_styles` uses the same index for both, so the
    // two must change together.
    CollectionCount collections[2];  // cellXfs, cellStyleXfs
    CellFormatCounter cell_formats;

    void start_element(const XmlStartTag& t) override
    {
        // Gets every start tag, ahead of the depth test, because the cell format count follows the
        // part on its own.
        cell_formats.start_element(t);
        counter_.start(t.depth);
        if (t.depth != 1) return;
        for (int k = 0; k < 2; ++k) {
            // A second collection of the same name isn't opened, so its children don't add to the
            // count of the first.
            if (collections[k].seen || !t.is(NS_MAIN_XLSX, kNames[k])) continue;
            collections[k].seen = true;
            collections[k].count = t.attr("count");
            counter_.open(collections[k]);
        }
    }
    void end_element(int depth) override
    {
        cell_formats.end_element(depth);
        counter_.end(depth);
    }
    // Comments and processing instructions count like elements: two `xf` and a comment directly in
    // `cellXfs` make three children.
    void comment(int depth) override { counter_.child(depth); }
    void processing_instruction(int depth, std::string_view) override { counter_.child(depth); }

    static constexpr const char* kNames[2] = {"cellXfs", "cellStyleXfs"};

  private:
    ChildCounter counter_;
};

// The `ref` of the root of a table part and its first `tableColumns`.
class TableCollector : public PartCollector
{
  public:
    std::optional<std::string> ref;
    CollectionCount columns;

    void start_element(const XmlStartTag& t) override
    {
        counter_.start(t.depth);
        // Taken from the root whatever its name or namespace; a missing attribute leaves `ref`
        // empty, and the scan then skips the range check.
        if (t.depth == 0) ref = t.attr("ref");
        // Only the first `tableColumns` is compared; a later one finds `seen` set, and its
        // children are not counted.
        if (t.depth == 1 && !columns.seen && t.is(NS_MAIN_XLSX, "tableColumns")) {
            columns.seen = true;
            columns.count = t.attr("count");
            counter_.open(columns);
        }
    }
    void end_element(int depth) override { counter_.end(depth); }
    void comment(int depth) override { counter_.child(depth); }
    void processing_instruction(int depth, std::string_view) override { counter_.child(depth); }

  private:
    ChildCounter counter_;
};

// The sheet and defined-name findings of the workbook part, in document order each.
class WorkbookCollector : public PartCollector
{
  public:
    std::vector<Finding> sheet_findings;
    std::vector<Finding> name_findings;

    void start_element(const XmlStartTag& t) override
    {
        const int d = t.depth;
        // A child element ends the name's text. With the name at depth 2, a tag at depth 3 closes
        // it, so only text before the first child is searched for a broken reference.
        if (name_depth_ >= 0 && d == name_depth_ + 1) end_name();
        if (d == 1) {
            parent_ = t.is(NS_MAIN_XLSX, "sheets")         ? Parent::Sheets
                      : t.is(NS_MAIN_XLSX, "definedNames") ? Parent::DefinedNames
                                                           : Parent::Other;
        } else if (d == 2 && parent_ == Parent::Sheets && t.is(NS_MAIN_XLSX, "sheet")) {
            // A missing name is taken as an empty one, so a second nameless sheet counts as a
            // duplicate.
            const std::string name = t.attr("name").value_or("");
            // Compared exactly, letter case included. Every repeat is reported: three sheets named
            // "Data" give two findings.
            if (!seen_.insert(name).second)
                sheet_findings.push_back(Finding{"WARNING", "DUPLICATE_SHEET_NAME",
                                                 "Zduplikowana nazwa arkusza: " + name, kPart, false});
            if (t.attr("state") == "veryHidden")
                sheet_findings.push_back(Finding{"INFO", "VERY_HIDDEN_SHEET",
                                                 "Arkusz '" + name + "' ma stan veryHidden.", kPart, false});
        } else if (d == 2 && parent_ == Parent::DefinedNames && t.is(NS_MAIN_XLSX, "definedName")) {
            name_depth_ = d;
            name_ = t.attr("name").value_or("");
            // Cleared for each name, or text left from the one before would be searched again.
            name_text_.clear();
        }
    }
    void end_element(int depth) override
    {
        // `name_depth_` is -1 once a child has closed the name, so its end tag doesn't report it a
        // second time.
        if (depth == name_depth_) end_name();
        if (depth == 1) parent_ = Parent::Other;
    }
    void text(int depth, std::string_view t) override
    {
        // Appended, because text may arrive in several pieces and "#REF!" could be split between
        // two of them.
        if (name_depth_ >= 0 && depth == name_depth_ + 1) name_text_ += t;
    }
    void comment(int depth) override { other_child(depth); }
    void processing_instruction(int depth, std::string_view) override { other_child(depth); }
    // An entity reference ends the text like a child element does; what follows it isn't
    // collected.
    void entity_reference(int depth) override { other_child(depth); }

    // Releases what only the pass needed; the two lists of findings remain for
    // `_scan_excel_workbook`.
    void finish() override
    {
        seen_ = {};
        name_text_ = {};
    }

  private:
    enum class Parent { Other, Sheets, DefinedNames };
    static constexpr const char* kPart = "xl/workbook.xml";

    void other_child(int depth)
    {
        if (name_depth_ >= 0 && depth == name_depth_ + 1) end_name();
    }
    void end_name()
    {
        // Reset before the early return, so that a name without a broken reference is closed as
        // well.
        name_depth_ = -1;
        const std::string text = strip_ws(name_text_);
        if (!contains(text, "#REF!")) return;
        name_findings.push_back(Finding{
            "WARNING", "BROKEN_DEFINED_NAME",
            "Nazwany zakres '" + name_ + "' zawiera #REF!: " + first_code_points(text, kDefinedNameCut),
            kPart, true});
    }

    Parent parent_ = Parent::Other;
    std::set<std::string> seen_;
    int name_depth_ = -1;
    std::string name_;
    std::string name_text_;
};

}  // namespace

std::unique_ptr<PartCollector> make_styles_collector() { return std::make_unique<StylesCollector>(); }
std::unique_ptr<PartCollector> make_table_collector() { return std::make_unique<TableCollector>(); }
std::unique_ptr<PartCollector> make_workbook_collector() { return std::make_unique<WorkbookCollector>(); }

// Nullopt when the styles part is absent, when nothing was collected for it, or when the counter
// itself has no number. Callers must not read it as zero formats.
std::optional<long long> listed_cell_formats(Package& zf, const NameSet& names)
{
    const std::string part = "xl/styles.xml";
    if (!names.count(part)) return std::nullopt;
    const auto* styles = zf.collected<StylesCollector>(part, PartCheck::Styles);
    return styles ? styles->cell_formats.formats() : std::nullopt;
}

void _scan_excel_styles(Package& zf, const NameSet& names, RepairReport& report)
{
    const std::string part = "xl/styles.xml";
    // An absent part is a finding of its own, while a part without a collected result is passed
    // over silently below.
    if (!names.count(part)) {
        report.findings.push_back(Finding{"WARNING", "MISSING_STYLES", "Brak xl/styles.xml.", part, false});
        return;
    }
    const auto* styles = zf.collected<StylesCollector>(part, PartCheck::Styles);
    if (!styles) return;
    for (int k = 0; k < 2; ++k) {
        const CollectionCount& c = styles->collections[k];
        // A collection that never appeared is no mismatch; only one that was opened is compared
        // with its children.
        if (!c.seen) continue;
        if (const auto mismatch = count_mismatch(c.count, c.children))
            report.findings.push_back(Finding{"WARNING", "STYLE_COUNT_MISMATCH",
                                              std::string(StylesCollector::kNames[k]) +
                                                  ": count=" + plain_count_text(mismatch->count_text) +
                                                  ", faktycznie=" + std::to_string(mismatch->actual) + ".",
                                              part, true});
    }
}

void _scan_excel_tables(Package& zf, const NameSet& names, RepairReport& report)
{
    for (const std::string& part : names) {
        if (!is_table_part(part)) continue;
        const auto* table = zf.collected<TableCollector>(part, PartCheck::Table);
        if (!table) continue;
        // An absent or empty range is not reported as invalid; only a written range that fails the
        // check is.
        if (table->ref && !table->ref->empty() && !_valid_excel_ref(*table->ref))
            report.findings.push_back(Finding{"WARNING", "INVALID_TABLE_REF",
                                              "Nieprawidłowy zakres tabeli: " + *table->ref, part, true});
        // Must come after the range check, so that a table without `tableColumns` still has its
        // `ref` judged.
        if (!table->columns.seen) continue;
        if (const auto mismatch = count_mismatch(table->columns.count, table->columns.children))
            report.findings.push_back(Finding{"WARNING", "TABLE_COLUMN_COUNT_MISMATCH",
                                              "tableColumns count=" + mismatch->count_text +
                                                  ", faktycznie=" + std::to_string(mismatch->actual) + ".",
                                              part, true});
    }
}

void _scan_excel_workbook(Package& zf, const NameSet& names, RepairReport& report)
{
    const std::string part = "xl/workbook.xml";
    if (!names.count(part)) return;
    const auto* workbook = zf.collected<WorkbookCollector>(part, PartCheck::Workbook);
    if (!workbook) return;
    auto& findings = report.findings;
    // All sheet findings go ahead of all name findings, whichever came first in the part, so the
    // report's order doesn't depend on the order of the collections.
    findings.insert(findings.end(), workbook->sheet_findings.begin(), workbook->sheet_findings.end());
    findings.insert(findings.end(), workbook->name_findings.begin(), workbook->name_findings.end());

    if (count_names(names, "xl/externalLinks/") > 0)
        findings.push_back(Finding{"INFO", "EXTERNAL_LINKS", "Skoroszyt zawiera linki zewnętrzne.",
                                   "xl/externalLinks", false});
    if (names.count("xl/vbaProject.bin"))
        findings.push_back(Finding{"INFO", "VBA_PROJECT", "Skoroszyt zawiera projekt VBA/makra.",
                                   "xl/vbaProject.bin", false});
    for (const std::string& name : names) {
        // The last two are matched anywhere in the entry name, so "customXml/item1.xml" at the
        // package root counts too.
        if (name == "xl/connections.xml" || contains(name, "queryTables") || contains(name, "customXml")) {
            findings.push_back(Finding{"INFO", "DATA_CONNECTIONS",
                                       "Wykryto połączenia danych / QueryTable / niestandardowe XML. Naprawa "
                                       "zachowuje te części.",
                                       "xl", false});
            // One note covers all such parts, so the walk ends at the first match.
            break;
        }
    }
}

void _scan_excel_pivots(Package&, const NameSet& names, RepairReport& report)
{
    const size_t tables = count_names(names, "xl/pivotTables/", ".xml");
    if (tables == 0) return;
    report.findings.push_back(Finding{"INFO", "PIVOT_TABLES",
                                      "Wykryto tabele przestawne: " + std::to_string(tables) + ".",
                                      "xl/pivotTables", false});
    // Asked only once pivot tables were found, so a workbook with neither tables nor cache gets no
    // warning.
    if (count_names(names, "xl/pivotCache/", ".xml") == 0)
        report.findings.push_back(Finding{"WARNING", "PIVOT_CACHE_MISSING",
                                          "Wykryto tabelę przestawną bez części cache.", "xl/pivotCache",
                                          false});
}

void _scan_excel_drawings(Package&, const NameSet& names, RepairReport& report)
{
    const size_t drawings = count_names(names, "xl/drawings/", ".xml");
    const size_t charts = count_names(names, "xl/charts/", ".xml");
    const size_t media = count_names(names, "xl/media/");
    // The sum is zero only if all three counts are; a single picture is enough for the note, which
    // then shows the other two as 0.
    if (drawings + charts + media == 0) return;
    report.findings.push_back(Finding{"INFO", "DRAWING_CONTENT",
                                      "Grafika/wykresy: drawings=" + std::to_string(drawings) + ", charts=" +
                                          std::to_string(charts) + ", media=" + std::to_string(media) + ".",
                                      "xl", false});
}

}  // namespace ostrevo
