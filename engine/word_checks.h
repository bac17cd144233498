// Word checks of the analysis.
#pragma once

#include "engine/package.h"
#include "engine/report.h"

namespace ostrevo {

// Called by the analysis with the tree of every Word part it has parsed, so that the Word
// checks need not parse it again.
void remember_word_part_findings(Package& zf, const NameSet& names, const std::string& part, xmlNode* root);

void _scan_word_extended(Package& zf, const NameSet& names, RepairReport& report);

}  // namespace ostrevo
