// Placeholder until the Excel checks land.
#include "engine/excel_checks.h"

#include "engine/repair_engine.h"

namespace ostrevo {
bool is_worksheet_part(std::string_view) { return false; }
bool is_table_part(std::string_view) { return false; }
bool suspicious_filter(std::string_view, SheetBounds) { return false; }
bool bad_pane(const xmlNode*) { return false; }
std::string expected_dimension(SheetBounds) { return "A1"; }
void remember_excel_part_findings(Package&, const NameSet&, const std::string&, xmlNode*) {}
void OfficeRepairEngine::_analyze_excel(Package&, const NameSet&, RepairReport&) const {}
void _scan_excel_styles(Package&, const NameSet&, RepairReport&) {}
void _scan_excel_tables(Package&, const NameSet&, RepairReport&) {}
void _scan_excel_workbook(Package&, const NameSet&, RepairReport&) {}
void _scan_excel_sheet_extended(Package&, const NameSet&, RepairReport&) {}
void _scan_excel_pivots(Package&, const NameSet&, RepairReport&) {}
void _scan_excel_drawings(Package&, const NameSet&, RepairReport&) {}
}  // namespace ostrevo
