// The standard repair: analyses the source, backs it up beside itself, rebuilds the package (what
// no step changes stays in the source until it is copied), writes it under a new name and
// analyses the copy, all through the repair driver. May include the analysis, the ZIP and XML
// layers and the platform seam; knows nothing of the salvage or the front ends.
#pragma once

#include <string>

#include "engine/report.h"

namespace ostrevo {

// Writes a backup and a separate repaired copy (`output`, or a free name beside the source)
// and analyses the copy. The source is only read; no existing file is replaced.
RepairReport repair_document(const std::string& source, const std::string& output, const LogCallback& log);

}  // namespace ostrevo
