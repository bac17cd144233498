// What the Excel checks share: the part-name patterns, text cutting and count comparison.
#include "engine/analysis/excel_checks.h"

#include <algorithm>

#include "engine/xml/xml_policy.h"

namespace ostrevo {

bool is_worksheet_part(std::string_view name)
{
    return is_numbered_part(name, "xl/worksheets/sheet", ".xml");
}

bool is_table_part(std::string_view name) { return is_numbered_part(name, "xl/tables/table", ".xml"); }

std::string first_code_points(std::string_view text, size_t n)
{
    // Cuts only where a code point starts, so no multi-byte sequence is split: "ąb" with n = 1 is
    // cut at byte 2, after both bytes of "ą".
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Every byte that is not a continuation byte starts a code point.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen == n) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

std::string plain_count_text(std::string_view count)
{
    // Edits the text instead of converting it, so a number too long for a long long keeps its
    // digits. "+007" gives "7" and "-012" gives "-12".
    const std::string text = strip_ws(count);
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    // Zero loses its sign here, so "-0" gives "0".
    if (digits.empty() || digits == "0") return "0";
    return (negative ? "-" : "") + std::string(digits);
}

std::optional<CountMismatch> count_mismatch(const std::optional<std::string>& count, long long children)
{
    if (!count) return std::nullopt;
    const auto declared = read_declared_count(*count);
    if (!declared || *declared == children) return std::nullopt;
    return CountMismatch{*count, children};
}

std::string sheet_rels_part(const std::string& sheet_part)
{
    std::string out;
    const std::string from = "worksheets/";
    size_t at = 0;
    // The search resumes behind each hit in the source name, so inserted text is never matched
    // again. A name without "worksheets/" only gains ".rels".
    for (size_t hit; (hit = sheet_part.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(sheet_part, at, hit - at);
        out += "worksheets/_rels/";
    }
    out.append(sheet_part, at, std::string::npos);
    return out + ".rels";
}

bool format_listed(const std::optional<long long>& index, long long formats)
{
    // With formats = 0 the limit becomes 1, so index 0 stands and index 1 does not. Negative
    // indexes are not caught here; format_index_of has already dropped them.
    return index && *index < std::max<long long>(formats, 1);
}

bool keep_largest(std::optional<FormatIndex>& largest, const FormatIndex& format)
{
    // Once an unreadable index is held, nothing replaces it. The sequence 3, 7, 7, unreadable, 9
    // returns true, true, false, true, false.
    if (largest && (!largest->index || (format.index && *format.index <= *largest->index))) return false;
    largest = format;
    return true;
}

void CellFormatCounter::start_element(const XmlStartTag& t)
{
    if (t.depth == 1) {
        // open_ must be set before seen_ is updated, or the first cellXfs would shut itself out. A
        // second cellXfs leaves open_ false, so its xf members are not counted.
        open_ = !seen_ && t.is(NS_MAIN_XLSX, "cellXfs");
        seen_ = seen_ || open_;
    } else if (t.depth == 2 && open_ && t.is(NS_MAIN_XLSX, "xf")) {
        ++count_;
    }
}

void run_excel_checks(Package& zf, const NameSet& names, RepairReport& report)
{
    // The checks write to one report in turn, so swapping calls can reorder its findings.
    _analyze_excel(zf, names, report);
    _scan_excel_styles(zf, names, report);
    _scan_excel_tables(zf, names, report);
    _scan_excel_workbook(zf, names, report);
    _scan_excel_sheet_extended(zf, names, report);
    _scan_excel_pivots(zf, names, report);
    _scan_excel_drawings(zf, names, report);
}

}  // namespace ostrevo
