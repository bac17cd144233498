// Word checks of the analysis.
#pragma once

#include <memory>

#include "engine/package.h"
#include "engine/report.h"

namespace ostrevo {

// What the tracked-change count gathers during the pass over the main part.
std::unique_ptr<PartCollector> make_track_changes_collector();

void _scan_word_extended(Package& zf, const NameSet& names, RepairReport& report);

}  // namespace ostrevo
