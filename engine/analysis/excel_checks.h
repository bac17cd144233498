// Excel checks of the analysis: worksheet structure, workbook-level scans and worksheet
// content scans, plus the sheet rules that the worksheet repairs reuse.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/cell_refs.h"
#include "engine/analysis/package.h"
#include "engine/report.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {

// True for "xl/worksheets/sheet{digits}.xml" exactly.
bool is_worksheet_part(std::string_view name);
// True for "xl/tables/table{digits}.xml" exactly.
bool is_table_part(std::string_view name);

// The suspicious-filter rule for a filter `ref` on a sheet with used bounds `b`.
bool suspicious_filter(std::string_view ref, SheetBounds b);
// The bad-pane rule for a `pane` element, and for the values of its `topLeftCell`, `ySplit`
// and `xSplit` attributes.
bool bad_pane(const xmlNode* pane);
bool bad_pane(const std::optional<std::string>& top_left, const std::optional<std::string>& y_split,
              const std::optional<std::string>& x_split);
// "A1" for a sheet without cells, otherwise "A1:{col}{row}".
std::string expected_dimension(SheetBounds b);

// A pane split read as a decimal floating-point number: white space around it, a sign, a
// fraction, an exponent, and inf, infinity or nan in any letter case. nullopt for any other
// text (hexadecimal numbers and "nan(...)" included).
std::optional<double> read_pane_number(std::string_view text);

// The first `n` code points of a UTF-8 text (all of it when it is shorter).
std::string first_code_points(std::string_view text, size_t n);

// A count text that read_declared_count accepts, written in plain decimal: no white space,
// no plus sign, no leading zeros, a minus sign when negative, and every digit kept however
// long the number is.
std::string plain_count_text(std::string_view count);

// A collection whose `count` attribute can be read and differs from its child count: the
// attribute as written and the child count. Absent, empty and unreadable counts give nullopt.
struct CountMismatch
{
    std::string count_text;
    long long actual = 0;
};
std::optional<CountMismatch> count_mismatch(const std::optional<std::string>& count, long long children);

// The `count` attribute and the child count of one collection element, gathered during a pass.
struct CollectionCount
{
    bool seen = false;
    std::optional<std::string> count;
    long long children = 0;
};

// The relationship part of a worksheet part: xl/worksheets/sheet3.xml gives
// xl/worksheets/_rels/sheet3.xml.rels.
std::string sheet_rels_part(const std::string& sheet_part);

// Adds the suspicious texts of one formula, given the text its `f` element holds before any
// child node, to `out`, up to `cap` texts in all.
void add_formula_texts(std::string_view leading_text, std::vector<std::string>& out, size_t cap);

// A cell format index as a worksheet element carries it: the `s` of a SpreadsheetML cell or
// row, the `style` of a column. `index` is nullopt for a value that is no non-negative decimal
// number.
struct FormatIndex
{
    const char* key = nullptr;
    std::optional<long long> index;
};
// The cell format index `t` carries, or nullopt for an element that carries none. Asked of
// every element of a sheet, so kept here for the callers to inline.
inline std::optional<FormatIndex> format_index_of(const XmlStartTag& t)
{
    const char* key = t.local == "c" || t.local == "row" ? "s" : t.local == "col" ? "style" : nullptr;
    if (!key || !t.in(NS_MAIN_XLSX)) return std::nullopt;
    std::string scratch;
    std::string_view value;
    if (!t.attr_view(key, scratch, value)) return std::nullopt;
    std::optional<long long> index = read_declared_count(value);
    if (index && *index < 0) index.reset();
    return FormatIndex{key, index};
}

// The rule for a cell format index: it stands when it reads as a number below the size of the
// styles part's list of `formats` cell formats. Format 0 always stands: a list without formats
// gets a default one, and an element without an index takes format 0 anyway.
bool format_listed(const std::optional<long long>& index, long long formats);

// Keeps in `largest` the larger of it and `format`, an unreadable index counting as the
// largest and the first of equals staying; true when `format` took its place.
bool keep_largest(std::optional<FormatIndex>& largest, const FormatIndex& format);

// Counts, during a pass over a styles part, the cell formats it lists: the SpreadsheetML `xf`
// members of the root's first SpreadsheetML `cellXfs`.
class CellFormatCounter : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag& t) override;
    void end_element(int depth) override
    {
        if (depth == 1) open_ = false;
    }
    // The number of cell formats, or nullopt when the part has no list of them.
    std::optional<long long> formats() const
    {
        return seen_ ? std::optional<long long>(count_) : std::nullopt;
    }

  private:
    bool seen_ = false;
    bool open_ = false;
    long long count_ = 0;
};

// The number of cell formats xl/styles.xml lists, or nullopt when the package has no such
// part, it cannot be read or parsed, or it lists none.
std::optional<long long> listed_cell_formats(Package& zf, const NameSet& names);

// What the Excel checks gather during the pass over a worksheet, styles, table or workbook part.
std::unique_ptr<PartCollector> make_sheet_structure_collector();
std::unique_ptr<PartCollector> make_sheet_content_collector();
std::unique_ptr<PartCollector> make_styles_collector();
std::unique_ptr<PartCollector> make_table_collector();
std::unique_ptr<PartCollector> make_workbook_collector();

// Every Excel check of the analysis, in the analysis' order.
void run_excel_checks(Package& zf, const NameSet& names, RepairReport& report);

// The worksheet structure check: the calculation chain and what each sheet's pass gathered.
void _analyze_excel(Package& zf, const NameSet& names, RepairReport& report);

void _scan_excel_styles(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_tables(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_workbook(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_sheet_extended(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_pivots(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_drawings(Package& zf, const NameSet& names, RepairReport& report);

}  // namespace ostrevo
