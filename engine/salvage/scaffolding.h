// The package scaffolding that the salvage rebuilds from the parts present: content types,
// the package relationships, the main part's relationships and a minimal styles part, and
// the removal of references to parts that are gone. Nothing here writes document content:
// every part made is structure that points to parts already present, named in an action.
#pragma once

#include <set>
#include <string>

#include "engine/repair/package_scaffolding.h"
#include "engine/report.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// Takes a content-types or relationship part whose name differs from the standard one only in
// letter case under the standard name, when the standard name is free.
void adopt_case_shifted_parts(PartMap& parts, RepairReport& report, const LogCallback& log);

// Rebuilds a main part that is gone: a workbook whose sheet list holds the worksheets present
// (under the ids the workbook's relationship part gives them, or new ones), or, for a Word
// document whose main part was in the source (`source_names`), a document with an empty body.
void rebuild_main_part(PartMap& parts, const std::string& kind, const std::set<std::string>& source_names,
                       RepairReport& report, const LogCallback& log);

// Puts a minimal styles part in place of one that was in the source (`source_names`) and is
// gone, completes a workbook's styles part that lacks what its formats point to (padding the
// cell formats of one kept as a prefix, named in `cut`, to what the worksheets use), and
// rebuilds a missing "_rels/.rels" and a missing relationship part of the main part.
void rebuild_scaffolding(PartMap& parts, const std::string& kind, const std::set<std::string>& source_names,
                         const std::set<std::string>& cut, RepairReport& report, const LogCallback& log);

// Word: removes from the document, its headers, footers and notes the references to comments,
// footnotes and endnotes that their part does not hold (or that are gone with it), which
// readers refuse to load.
void drop_lost_note_references(PartMap& parts, RepairReport& report, const LogCallback& log);

// Removes the pivot tables whose cache definition is gone or that the workbook's pivot caches
// do not name, which readers refuse; their relationship parts go with them.
void drop_pivot_tables_without_cache(PartMap& parts, RepairReport& report, const LogCallback& log);

// Gives a part kept as a prefix (named in `cut`) the elements readers require of it that the
// cut took: a worksheet its sheet data, a comments part its author and comment lists.
void complete_cut_parts(PartMap& parts, const std::set<std::string>& cut, RepairReport& report,
                        const LogCallback& log);

// Rewrites every relationship target that names a part only in another letter case or
// percent-encoded to the part's exact name, so that readers that look names up exactly
// follow it too.
void use_exact_relationship_targets(PartMap& parts, RepairReport& report, const LogCallback& log);

// Removes what points to parts that are gone: a workbook's sheet entries whose part is absent
// (keeping at least one sheet) with their defined names, and in every part the references
// through relationships its relationship part does not hold (pointer elements such as a
// sheet's drawing or a header reference whole, other attributes alone); takes from cells the
// shared-string values and format indexes beyond what those parts hold; gives a document
// without a body an empty one. `known`, when given, holds what a pass over sheets still in the
// source found, which spares reading those it shows need nothing.
void drop_references_to_missing_parts(PartMap& parts, const std::string& kind, RepairReport& report,
                                      const LogCallback& log);
void drop_references_to_missing_parts(PartMap& parts, const std::string& kind, RepairReport& report,
                                      const LogCallback& log, const KnownSheets* known);

// Rebuilds a missing "[Content_Types].xml" from the parts present, or completes one that
// parses: overrides of absent parts go, and parts without a content type get one. `suffix` is
// the lower-cased suffix of the document, which decides the main part's content type.
void settle_content_types(PartMap& parts, const std::string& kind, const std::string& suffix,
                          RepairReport& report, const LogCallback& log);

}  // namespace ostrevo
