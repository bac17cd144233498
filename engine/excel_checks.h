// Excel checks of the analysis: worksheet structure, workbook-level scans and worksheet
// content scans, plus the sheet rules that the worksheet repairs reuse.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// Called by the analysis with the tree of every worksheet part it has parsed, so that the
// sheet checks below need not parse it again.
void remember_excel_part_findings(Package& zf, const NameSet& names, const std::string& part, xmlNode* root);

void _scan_excel_styles(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_tables(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_workbook(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_sheet_extended(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_pivots(Package& zf, const NameSet& names, RepairReport& report);
void _scan_excel_drawings(Package& zf, const NameSet& names, RepairReport& report);

}  // namespace ostrevo
