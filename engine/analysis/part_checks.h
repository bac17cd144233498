// Which check gathers what from which part during the package's pass: the registry of the
// analysis, handed to every Package the analysis opens.
#pragma once

#include <string>

#include "engine/analysis/package.h"

namespace ostrevo {

// The collectors of the checks that look inside a part of that name, one for each check.
PartCollectors collectors_for(const std::string& part);

}  // namespace ostrevo
