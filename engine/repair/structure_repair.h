// The repair of the parts that hold the package together, which both repairs run before they
// prune relationships: a content-types or relationship part that holds another kind of data is
// rebuilt from the parts present; the elements such a part may not hold go; the package's
// relationship to the main part gets back the type or the target it lacks.
#pragma once

#include "engine/report.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// Rebuilds "[Content_Types].xml", "_rels/.rels" and the main part's relationship part when
// their root is of another kind (another relationship part becomes an empty list), each with
// the action that says its data were left out; a relationship part whose root is right but for
// its namespace keeps its relationships in the right one; removes from the content types and every
// relationship part the elements they may not hold; restores the type or target of the package
// relationship to the main part. A part that does not parse is left as it is.
void repair_structural_parts(PartMap& parts, RepairReport& report, const LogCallback& log);

}  // namespace ostrevo
