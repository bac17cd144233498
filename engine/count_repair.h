// Rewrites collection count attributes that disagree with the members present.
#pragma once

#include "engine/part_map.h"
#include "engine/report.h"

namespace ostrevo {

class PartTreeCache;

void _repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log);

// The same step, reusing the tree that `cache` holds for a part whose bytes are unchanged.
void repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log, PartTreeCache* cache);

}  // namespace ostrevo
