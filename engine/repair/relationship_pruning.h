// The relationship pruning of the repair.
#pragma once

#include "engine/report.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// Removes the empty relationships and those whose target reaches no part, with the action
// "Usunięto osieroconą relację: {part} -> {target}" for each of the latter, and logs
// "Oczyszczono relacje: {part}" for every relationship part it writes back.
void _repair_relationships(PartMap& parts, RepairReport& report, const LogCallback& log);

}  // namespace ostrevo
