// Generic texts the front ends show instead of engine details: the stage text for a log
// line and the area and assessment of a finding.
#pragma once

#include <string>
#include <utility>

#include "engine/report.h"

namespace ostrevo {

// Stage text for an engine log line; the mode "analyze" uses the analysis table, any other
// mode the repair table.
std::string safe_stage(const std::string& raw, const std::string& mode);

// (area, assessment) of a finding, from its code and severity alone.
std::pair<std::string, std::string> public_assessment(const Finding& finding);

}  // namespace ostrevo
