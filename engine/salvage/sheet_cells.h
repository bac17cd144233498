// The salvage's check of what the worksheets it keeps hold: cells and rows that are not what a
// sheet can hold, and references to ranges that strict readers refuse.
#pragma once

#include <set>
#include <string>

#include "engine/report.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// In every worksheet: a row or cell whose reference is not a valid one, that stands out of
// order or outside its row, or whose value does not fit its type goes, each counted in an
// action. In a worksheet of `suspect` (its data may hold damage) the first such item marks
// where the damage begins: it goes with everything behind it. Then merges, data validations,
// conditional formats, hyperlinks and selections that name no valid range lose what is
// invalid, a merge of several ranges is split, and a merge that overlaps an earlier one goes.
// `known`, when given, holds what a pass over sheets still in the source found, which this
// check then need not find again.
void validate_worksheets(PartMap& parts, const std::set<std::string>& suspect, RepairReport& report,
                         const LogCallback& log, const QuietSheets* known = nullptr);

}  // namespace ostrevo
