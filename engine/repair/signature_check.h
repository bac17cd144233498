// Whether the copy a repair is about to write still holds the source's digital signature.
#pragma once

#include <string>

#include "engine/report.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// For a source that the analysis found signed (DIGITAL_SIGNATURE): adds the action
// signature_invalidated, naming the first part concerned, when the package the steps left
// changes or lacks a part that a signature of the source covers (the parts its manifests name,
// and the signature parts themselves). A signature part that cannot be read or parsed covers
// every part; a source whose directory cannot be read counts as changed.
void note_broken_signature(const std::string& source, const PartMap& parts, RepairReport& report);

}  // namespace ostrevo
