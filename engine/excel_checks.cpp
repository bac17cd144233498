// What the Excel checks share: the part-name patterns, text cutting, and the hook through
// which the analysis hands each parsed worksheet to the sheet checks.
#include "engine/excel_checks.h"

#include "engine/repair_engine.h"
#include "engine/xml_policy.h"

namespace ostrevo {

bool is_worksheet_part(std::string_view name)
{
    return is_numbered_part(name, "xl/worksheets/sheet", ".xml");
}

bool is_table_part(std::string_view name) { return is_numbered_part(name, "xl/tables/table", ".xml"); }

// The text is cut only where a code point starts, so a multi-byte character is never split: with n
// = 1, the bytes 61 C5 BC stop at index 1 and give "a". With n = 0 the first starting byte already
// ends the scan.
std::string first_code_points(std::string_view text, size_t n)
{
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Every byte that is not a continuation byte starts a code point.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen == n) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

// Works on the text rather than on a parsed integer, so a number too long for any integer type
// cannot overflow: "-007" loses its sign, then its zeros, and comes back as "-7".
std::string plain_count_text(std::string_view count)
{
    const std::string text = strip_ws(count);
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    // Zero drops its sign, so "-0" gives "0".
    if (digits.empty() || digits == "0") return "0";
    return (negative ? "-" : "") + std::string(digits);
}

std::optional<CountMismatch> count_mismatch(const xmlNode* element)
{
    const auto count = attr(element, "count");
    if (!count) return std::nullopt;
    const auto declared = read_declared_count(*count);
    const long long actual = child_count(element);
    // An unreadable count is no mismatch here, whereas repair_collection rewrites it.
    if (!declared || *declared == actual) return std::nullopt;
    return CountMismatch{*count, actual};
}

std::string sheet_rels_part(const std::string& sheet_part)
{
    std::string out;
    const std::string from = "worksheets/";
    size_t at = 0;
    // The search resumes after the matched text in the source, so the inserted folder is never
    // matched again.
    for (size_t hit; (hit = sheet_part.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(sheet_part, at, hit - at);
        out += "worksheets/_rels/";
    }
    out.append(sheet_part, at, std::string::npos);
    return out + ".rels";
}

void remember_excel_part_findings(Package& zf, const NameSet& names, const std::string& part, xmlNode* root)
{
    if (!root || !is_worksheet_part(part)) return;
    std::vector<Finding> structure;
    sheet_structure_findings(part, root, structure);
    // Stored even when empty: the entry itself tells part_findings that the sheet was checked and
    // needs no second parse.
    zf.remember(part, PartCheck::SheetStructure, std::move(structure));
    std::vector<Finding> content;
    sheet_content_findings(zf, names, part, root, content);
    zf.remember(part, PartCheck::SheetContent, std::move(content));
}

// The checks share one `zf`, so findings remembered before this call can be taken from its memo.
void run_excel_checks(const OfficeRepairEngine& engine, Package& zf, const NameSet& names,
                      RepairReport& report)
{
    engine._analyze_excel(zf, names, report);
    _scan_excel_styles(zf, names, report);
    _scan_excel_tables(zf, names, report);
    _scan_excel_workbook(zf, names, report);
    _scan_excel_sheet_extended(zf, names, report);
    _scan_excel_pivots(zf, names, report);
    _scan_excel_drawings(zf, names, report);
}

}  // namespace ostrevo
