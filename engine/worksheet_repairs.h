// The worksheet repairs: calculation chain, filter ranges, panes, merges and dimensions.
#pragma once

#include "engine/part_map.h"
#include "engine/report.h"

namespace ostrevo {

class PartTreeCache;

// What OfficeRepairEngine::_repair_excel_parts does, reusing the tree that `cache` holds for a
// sheet whose bytes are unchanged and leaving there the count repair's result for each sheet
// it read and did not change.
void repair_excel_parts(PartMap& parts, RepairReport& report, const LogCallback& log, PartTreeCache* cache);

}  // namespace ostrevo
