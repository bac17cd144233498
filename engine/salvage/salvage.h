// The salvage: a second, opt-in repair for packages the standard repair cannot rebuild or
// rebuilds into a copy that applications still refuse. It backs up the source and names the
// copy as the standard repair does, reads the entries from their local headers when the
// directory is lost or damaged, keeps the data of entries whose only fault is a wrong
// checksum and the readable prefix of cut ones, rebuilds missing package scaffolding, drops
// references to parts that are gone, and verifies the copy with the standard analysis.
// Nothing it writes is document content that the source did not hold; every loss and every
// rebuilt part is an action of the report.
#pragma once

#include <string>

#include "engine/report.h"

namespace ostrevo {

RepairReport salvage(const std::string& source, const std::string& output = "",
                     const LogCallback& log = nullptr);

}  // namespace ostrevo
