// Workbook-level scans: declared sizes of the style collections, table parts, the workbook
// part with its sheets and defined names, and what the entry names reveal (external links,
// macros, data connections, pivot tables, drawings).
#include <set>

#include "engine/excel_checks.h"
#include "engine/xml_policy.h"

namespace ostrevo {

namespace {

// Appends findings about an Excel package to the caller's RepairReport and edits no XML tree. The
// styles, tables and workbook scans look parts up in the name set, parse them through Package and
// walk the root's children, while the pivot and drawing scans judge by entry names alone. A part
// that yields no tree is passed over without a finding. No scan reads what another one reported,
// so their order decides only the order of the findings.
constexpr size_t kDefinedNameCut = 180;

// Looks at direct children only, so a match nested deeper is not found. The parent must not be
// null, and the returned pointer belongs to the parsed tree, so the caller has to keep that tree
// alive while using it.
const xmlNode* first_child_element(const xmlNode* parent, const char* local)
{
    for (const xmlNode* child = parent->children; child; child = child->next)
        if (is_element(child, NS_MAIN_XLSX, local)) return child;
    return nullptr;
}

bool contains(std::string_view text, std::string_view what)
{
    return text.find(what) != std::string_view::npos;
}

}  // namespace

void _scan_excel_styles(Package& zf, const NameSet& names, RepairReport& report)
{
    const std::string part = "xl/styles.xml";
    // Absence is itself a finding here, whereas the workbook scan returns silently when its part
    // is missing.
    if (!names.count(part)) {
        report.findings.push_back(Finding{"WARNING", "MISSING_STYLES", "Brak xl/styles.xml.", part, false});
        return;
    }
    const auto parsed = zf.parse(part);
    if (!parsed) return;
    // Each collection is checked on its own: a missing cellXfs does not keep cellStyleXfs from
    // being compared.
    for (const char* collection : {"cellXfs", "cellStyleXfs"}) {
        const xmlNode* element = first_child_element(parsed->root, collection);
        if (!element) continue;
        if (const auto mismatch = count_mismatch(element))
            report.findings.push_back(Finding{"WARNING", "STYLE_COUNT_MISMATCH",
                                              std::string(collection) +
                                                  ": count=" + plain_count_text(mismatch->count_text) +
                                                  ", faktycznie=" + std::to_string(mismatch->actual) + ".",
                                              part, true});
    }
}

void _scan_excel_tables(Package& zf, const NameSet& names, RepairReport& report)
{
    for (const std::string& part : names) {
        if (!is_table_part(part)) continue;
        const auto parsed = zf.parse(part);
        if (!parsed) continue;
        // A missing or empty ref gives no finding; the order of the conditions also keeps an
        // absent value from being dereferenced. This check comes before the column check because a
        // table without tableColumns leaves the loop there.
        if (const auto ref = attr(parsed->root, "ref"); ref && !ref->empty() && !_valid_excel_ref(*ref))
            report.findings.push_back(
                Finding{"WARNING", "INVALID_TABLE_REF", "Nieprawidłowy zakres tabeli: " + *ref, part, true});
        const xmlNode* columns = first_child_element(parsed->root, "tableColumns");
        if (!columns) continue;
        if (const auto mismatch = count_mismatch(columns))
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
    const auto parsed = zf.parse(part);
    if (!parsed) return;
    auto& findings = report.findings;

    // Declared outside the loop so that names are compared across all sheets elements, should the
    // part hold more than one.
    std::set<std::string> seen;
    for (const xmlNode* sheets = parsed->root->children; sheets; sheets = sheets->next) {
        if (!is_element(sheets, NS_MAIN_XLSX, "sheets")) continue;
        for (const xmlNode* sheet = sheets->children; sheet; sheet = sheet->next) {
            if (!is_element(sheet, NS_MAIN_XLSX, "sheet")) continue;
            const std::string name = attr(sheet, "name").value_or("");
            // The first use of a name is silent and each repeat is reported, so three sheets with
            // one name give two findings. A sheet without a name counts as the empty name, so two
            // such sheets are duplicates as well.
            if (!seen.insert(name).second)
                findings.push_back(Finding{"WARNING", "DUPLICATE_SHEET_NAME",
                                           "Zduplikowana nazwa arkusza: " + name, part, false});
            // An absent state compares unequal to the literal, so it needs no separate test.
            if (attr(sheet, "state") == "veryHidden")
                findings.push_back(Finding{"INFO", "VERY_HIDDEN_SHEET",
                                           "Arkusz '" + name + "' ma stan veryHidden.", part, false});
        }
    }

    for (const xmlNode* defined = parsed->root->children; defined; defined = defined->next) {
        if (!is_element(defined, NS_MAIN_XLSX, "definedNames")) continue;
        for (const xmlNode* entry = defined->children; entry; entry = entry->next) {
            if (!is_element(entry, NS_MAIN_XLSX, "definedName")) continue;
            // Only the text before the first child that is neither text nor CDATA is read.
            // Stripping it first keeps padding from using up the quoted excerpt.
            const std::string text = strip_ws(leading_text(entry));
            // The whole text is searched before it is cut for the message, so a #REF! that starts
            // at code point 200 is still reported although the 180 quoted ones do not show it.
            if (!contains(text, "#REF!")) continue;
            findings.push_back(Finding{"WARNING", "BROKEN_DEFINED_NAME",
                                       "Nazwany zakres '" + attr(entry, "name").value_or("") +
                                           "' zawiera #REF!: " + first_code_points(text, kDefinedNameCut),
                                       part, true});
        }
    }

    if (count_names(names, "xl/externalLinks/") > 0)
        findings.push_back(Finding{"INFO", "EXTERNAL_LINKS", "Skoroszyt zawiera linki zewnętrzne.",
                                   "xl/externalLinks", false});
    if (names.count("xl/vbaProject.bin"))
        findings.push_back(Finding{"INFO", "VBA_PROJECT", "Skoroszyt zawiera projekt VBA/makra.",
                                   "xl/vbaProject.bin", false});
    for (const std::string& name : names) {
        // The connections part must match exactly, the other two anywhere in the name, so
        // customXml/item1.xml counts although it lies outside xl/.
        if (name == "xl/connections.xml" || contains(name, "queryTables") || contains(name, "customXml")) {
            findings.push_back(Finding{"INFO", "DATA_CONNECTIONS",
                                       "Wykryto połączenia danych / QueryTable / niestandardowe XML. Naprawa "
                                       "zachowuje te części.",
                                       "xl", false});
            // One finding stands for the whole package, however many entries match.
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
    // Reached only when pivot tables were counted, so a cache without tables is not reported.
    if (count_names(names, "xl/pivotCache/", ".xml") == 0)
        report.findings.push_back(Finding{"WARNING", "PIVOT_CACHE_MISSING",
                                          "Wykryto tabelę przestawną bez części cache.", "xl/pivotCache",
                                          false});
}

void _scan_excel_drawings(Package&, const NameSet& names, RepairReport& report)
{
    const size_t drawings = count_names(names, "xl/drawings/", ".xml");
    const size_t charts = count_names(names, "xl/charts/", ".xml");
    // Counted without the .xml filter, since media entries are usually image files.
    const size_t media = count_names(names, "xl/media/");
    // Silent only when all three counts are zero; otherwise zeros are printed too, as in
    // drawings=1, charts=0, media=3.
    if (drawings + charts + media == 0) return;
    report.findings.push_back(Finding{"INFO", "DRAWING_CONTENT",
                                      "Grafika/wykresy: drawings=" + std::to_string(drawings) + ", charts=" +
                                          std::to_string(charts) + ", media=" + std::to_string(media) + ".",
                                      "xl", false});
}

}  // namespace ostrevo
