// The conformance check: a workbook or Word document whose main part is written in the Strict
// namespaces, which the other checks do not read, says so, so that it never passes for one the
// checks found sound.
#pragma once

#include <memory>
#include <string>

#include "engine/analysis/package.h"
#include "engine/report.h"

namespace ostrevo {

// The main namespaces of SpreadsheetML and WordprocessingML documents saved as Strict.
inline constexpr const char* NS_STRICT_XLSX = "http://purl.oclc.org/ooxml/spreadsheetml/main";
inline constexpr const char* NS_STRICT_WORD = "http://purl.oclc.org/ooxml/wordprocessingml/main";

// What the conformance check gathers during the pass over a main part: its root's namespace.
std::unique_ptr<PartCollector> make_conformance_collector();

// An INFO finding on `main_part` when its root is in the Strict namespace of the document's
// kind ("EXCEL" or "WORD"); nothing for a part that is absent or does not parse.
void _check_conformance(Package& zf, const NameSet& names, const std::string& kind,
                        const std::string& main_part, RepairReport& report);

}  // namespace ostrevo
