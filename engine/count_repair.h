// Rewrites collection count attributes that disagree with the members present.
#pragma once

#include "engine/part_map.h"
#include "engine/report.h"

namespace ostrevo {

void _repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log);

}  // namespace ostrevo
