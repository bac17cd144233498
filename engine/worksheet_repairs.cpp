// Placeholder until the worksheet repairs land.
#include "engine/repair_engine.h"

namespace ostrevo {
void OfficeRepairEngine::_repair_excel_parts(PartMap&, RepairReport&, const LogCallback&) const {}
}  // namespace ostrevo
