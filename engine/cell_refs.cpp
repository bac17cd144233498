// Placeholder until the cell reference grammar lands.
#include "engine/cell_refs.h"

namespace ostrevo {
bool _valid_excel_ref(std::string_view) { return false; }
bool _valid_cell(std::string_view) { return false; }
long long _col_to_num(std::string_view) { return 0; }
std::string _num_to_col(long long) { return "A"; }
SheetBounds _sheet_used_bounds(xmlNode*) { return {}; }
}  // namespace ostrevo
