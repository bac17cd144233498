// The driver of both repairs, the standard one and the salvage: it analyses the source, stops
// where there is nothing it may rebuild, backs the source up and names the copy, has the package
// read and runs the steps over it in order, tests that the core parts survived, writes the copy
// and analyses it. A failure on the way becomes the report's finding, and an attempt that wrote
// no copy takes its backup away again. What differs between the two repairs comes in a
// RepairRun; the source is only read, and no existing file is ever replaced.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/analysis/package.h"
#include "engine/report.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// True when the report holds a finding with that code.
bool has_finding(const RepairReport& report, const std::string& code);

// One step over the package in memory: it changes parts and adds its actions, findings and log
// lines to the report.
using RepairStep = std::function<void(PartMap& parts, RepairReport& report, const LogCallback& log)>;

// The step that frees what the steps before it read of the parts still in the source and left
// unchanged, so that the next steps do not hold it too.
void unload_unchanged_parts(PartMap& parts, RepairReport& report, const LogCallback& log);

// What one kind of repair brings to the driver.
struct RepairRun
{
    // The analysis of the source, whose report the repair goes on with.
    std::function<RepairReport(const std::string& source, const LogCallback& log)> analyse;
    // Asked once the source is known to be a readable document of a known kind, before anything
    // is written: whether there is a package to rebuild. Without one the driver logs
    // "Nie można automatycznie naprawić: {why}" and returns the report.
    std::function<bool(const std::string& source, const RepairReport& report)> has_package;
    // The `why` of that line for the report; when not set, or when it gives nothing, the line
    // says that the file is no OOXML ZIP.
    std::function<std::string(const RepairReport& report)> why_no_package;
    // Reads the package from the source once the backup exists.
    std::function<PartMap(const std::string& source, RepairReport& report, const LogCallback& log)> read;
    // The steps over the package, in their order.
    std::vector<RepairStep> steps;
    // Once the copy is written: the passes of the source's analysis over the XML parts that the
    // copy holds as the source's stored bytes, `copied` (write_copy), so that the copy's analysis
    // does not read them again; may be empty.
    std::function<KnownScans(const PartMap& parts, const KnownStreams& copied)> known_scans;
    // Frees what the reading and the steps hold beside the package once the copy is written,
    // before the copy is analysed; may be empty.
    std::function<void()> release;
    // The closing log line for a copy written under the file name `name` whose analysis,
    // `check`, found no error.
    std::function<std::string(const std::string& name, const RepairReport& check)> saved_line;
};

// Runs `run` on `source`: writes a backup and a separate repaired copy (`output`, or a free name
// beside the source) and analyses the copy. The report is the source's analysis with the
// repair's actions and findings, `copy_findings` what the analysis of the copy found, and
// `success` says that this analysis found no ERROR.
RepairReport run_repair(const std::string& source, const std::string& output, const LogCallback& log,
                        const RepairRun& run);

}  // namespace ostrevo
