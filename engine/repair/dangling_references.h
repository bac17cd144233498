// The removal of references through relationships that a part's relationship part does not
// hold: the standard repair runs it over the parts it may have left so, the salvage over every
// part, once the relationships to parts that are gone have been pruned.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "engine/report.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// The ids of a part's relationships, asked for once a pass meets a reference through one.
using RelationshipIds = std::function<const std::set<std::string>&()>;

// The ids of the relationships of `part`: none when its relationship part is absent or cannot
// be read.
std::set<std::string> held_relationship_ids(const PartMap& parts, const std::string& part);

// In every XML part but the relationship parts and the content types (among those `among`
// accepts, when given), references through relationships its relationship part does not hold
// go: a pointer element such as a sheet's drawing or a header reference whole, with the
// collection it leaves empty or counted anew, any other such attribute alone (but a workbook's
// sheet entries, which the sheet-list rule corrects, keep theirs); each with the
// action missing_part_reference_removed and the log line "Usunięto odwołania do brakujących
// części: {part}".
void drop_dangling_references_among(PartMap& parts, RepairReport& report, const LogCallback& log,
                                    const std::function<bool(const std::string&)>& among);
void drop_dangling_references(PartMap& parts, RepairReport& report, const LogCallback& log);

// The standard repair's step: the removal over the parts the analysis of the source found
// referring through relationships they lack, those whose XML it recovered, and those whose
// relationship part it has recovered, changed or left out.
void drop_lost_relationship_references(PartMap& parts, RepairReport& report, const LogCallback& log);

}  // namespace ostrevo
