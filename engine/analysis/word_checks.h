// Word checks of the analysis.
#pragma once

#include <memory>

#include "engine/analysis/package.h"
#include "engine/report.h"

namespace ostrevo {

// What the tracked-change count gathers during the pass over the main part.
std::unique_ptr<PartCollector> make_track_changes_collector();

// The check for the optional core parts of a document.
void _analyze_word(Package& zf, const NameSet& names, RepairReport& report);

void _scan_word_extended(Package& zf, const NameSet& names, RepairReport& report);

}  // namespace ostrevo
