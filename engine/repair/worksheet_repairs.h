// The worksheet repairs: calculation chain, filter ranges, panes, merges and dimensions.
#pragma once

#include <optional>
#include <string_view>

#include "engine/repair/part_tree_cache.h"
#include "engine/report.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// The worksheet repairs of every sheet, reusing the tree that `cache` holds for a
// sheet whose bytes are unchanged and leaving there the count repair's result for each sheet
// it read and did not change.
void repair_excel_parts(PartMap& parts, RepairReport& report, const LogCallback& log, PartTreeCache* cache);

// One streaming pass over the bytes of a worksheet: whether the worksheet repair would correct
// the sheet and whether the count repair would set a count in it as it is. nullopt when the
// bytes are not streamable or the pass fails: the tree then decides.
std::optional<RepairScan> scan_sheet(std::string_view bytes);

}  // namespace ostrevo
