// The salvage: a second, opt-in repair for packages the standard repair cannot rebuild or
// rebuilds into a copy that applications still refuse. It backs up the source and names the
// copy as the standard repair does, reads the entries from their local headers when the
// directory is lost or damaged, keeps the data of entries whose only fault is a wrong
// checksum (unconfirmed, when no better copy exists) and of cut or damaged ones what lies
// before the damage, in whole records; checks the worksheets it keeps, rebuilds missing
// package scaffolding, drops references to parts that are gone, and verifies the copy with
// the standard analysis. Nothing it writes is document content that the source did not hold;
// every loss, every unconfirmed part and every rebuilt part is an action of the report.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "engine/report.h"
#include "engine/zip/part_map.h"
#include "engine/zip/zip_scan.h"

namespace ostrevo {

// `held_budget` bounds what the scan holds of entries that do not read whole.
RepairReport salvage(const std::string& source, const std::string& output = "",
                     const LogCallback& log = nullptr, uint64_t held_budget = kScanHeldBudget);

// The salvage's reading of a scanned package: of each name the best entry it found, the data
// of cut or damaged ones kept up to their damage in whole records (named in `cut`); entries
// with nothing usable are left out. What it kept and lost goes to `report` as the salvage
// reports it.
struct ScannedParts
{
    PartMap parts;
    std::set<std::string> cut;
};
ScannedParts read_scanned_parts(ZipScan& scan, RepairReport& report, const LogCallback& log);

}  // namespace ostrevo
