// Excel checks of the analysis: worksheet structure, workbook-level scans and worksheet
// content scans, plus the sheet rules that the worksheet repairs reuse.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cell_refs.h"
#include "engine/package.h"
#include "engine/report.h"

namespace ostrevo {

// True for "xl/worksheets/sheet{digits}.xml" exactly.
bool is_worksheet_part(std::string_view name);
// True for "xl/tables/table{digits}.xml" exactly.
bool is_table_part(std::string_view name);

// The suspicious-filter rule for a filter `ref` on a sheet with used bounds `b`.
bool suspicious_filter(std::string_view ref, SheetBounds b);
// The bad-pane rule for a `pane` element.
bool bad_pane(const xmlNode* pane);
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
std::optional<CountMismatch> count_mismatch(const xmlNode* element);

// The relationship part of a worksheet part: xl/worksheets/sheet3.xml gives
// xl/worksheets/_rels/sheet3.xml.rels.
std::string sheet_rels_part(const std::string& sheet_part);

// The suspicious formula texts of a parsed worksheet in document order, each cut to its first
// 160 code points; a formula that fails both tests appears twice.
std::vector<std::string> _excel_formula_sanity(xmlNode* root);

// The findings of one parsed worksheet: those `_analyze_excel` reports for it, and those
// `_scan_excel_sheet_extended` reports for it. These are the functions the memo of the open
// package is filled with, so a direct call gives what the checks report.
void sheet_structure_findings(const std::string& part, xmlNode* root, std::vector<Finding>& out);
void sheet_content_findings(Package& zf, const NameSet& names, const std::string& part, xmlNode* root,
                            std::vector<Finding>& out);

// Called by the analysis with the tree of every worksheet part it has parsed, so that the
// sheet checks below need not parse it again.
void remember_excel_part_findings(Package& zf, const NameSet& names, const std::string& part, xmlNode* root);

class OfficeRepairEngine;

// Every Excel check of the analysis, in the analysis' order.
void run_excel_checks(const OfficeRepairEngine& engine, Package& zf, const NameSet& names,
                      RepairReport& report);

void _scan_excel_styles(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_tables(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_workbook(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_sheet_extended(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_pivots(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_drawings(Package& zf, const NameSet& names, RepairReport& report);

}  // namespace ostrevo
