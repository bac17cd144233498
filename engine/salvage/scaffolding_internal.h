// What the files that rebuild the salvage's package scaffolding share: the helpers of the
// repair's scaffolding (the markup they write with, part lookups, fresh relationship ids), and
// the steps each file offers scaffolding.cpp.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/repair/package_scaffolding.h"
#include "engine/report.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/part_map.h"

namespace ostrevo::scaffolding_detail {

using namespace ostrevo::scaffolding;

// Records `action` in the report and logs `line`.
void log_and_act(RepairReport& report, const LogCallback& log, Action action, const std::string& line);

// Appends `added` to the root of the relationship part `rels_part`, each a Relationship element
// in the root's namespace with its id, type and target, as the last children. False when the
// part is absent or does not parse.
bool append_relationships(PartMap& parts, const std::string& rels_part, const std::vector<Relationship>& added);

// styles.cpp: puts a minimal styles part in place of one that was in the source and is gone;
// completes a workbook's styles part that lacks collections, pads the cell formats of one that
// was cut (named in `cut`) to what the worksheets use, and points format attributes past the
// end of their collection at its first member.
void settle_styles(PartMap& parts, const std::string& kind, const std::set<std::string>& source_names,
                   const std::set<std::string>& cut, RepairReport& report, const LogCallback& log);

// styles.cpp: Excel: when the workbook part `main` was rebuilt, its setting of the day dates are
// counted from went with it; when a sheet holds a number in a cell whose format shows a date,
// the report says so.
void note_date_system(PartMap& parts, const std::string& main, RepairReport& report, const LogCallback& log);

// package_relationships.cpp: rebuilds a missing "_rels/.rels" from the main part and the
// document properties present.
void rebuild_package_rels(PartMap& parts, const std::string& main, RepairReport& report,
                          const LogCallback& log);

// package_relationships.cpp: rebuilds a missing relationship part of the main part from the
// parts present.
void rebuild_main_rels(PartMap& parts, const std::string& kind, const std::string& main, RepairReport& report,
                       const LogCallback& log);

// package_relationships.cpp: binds kept parts that strict readers reach only through a
// relationship and that lack one: the main part from "_rels/.rels", a workbook's styles and
// shared strings from the workbook's relationship part.
void bind_kept_parts(PartMap& parts, const std::string& kind, const std::string& main, RepairReport& report,
                     const LogCallback& log);

// sheet_list.cpp: Excel: sheet entries whose relationship or part is gone leave the workbook
// (at least one stays, bound to a worksheet), with the defined names of those sheets.
void drop_missing_sheets(PartMap& parts, RepairReport& report, const LogCallback& log);

// cell_references.cpp: Excel: cells, rows and columns lose the shared-string values and format
// indexes beyond what the shared-string and styles parts hold. `known`, when given, holds what a
// pass over sheets still in the source found, which spares reading those it shows lose nothing.
void drop_lost_cell_references(PartMap& parts, RepairReport& report, const LogCallback& log);
void drop_lost_cell_references(PartMap& parts, RepairReport& report, const LogCallback& log,
                               const KnownSheets* known);

}  // namespace ostrevo::scaffolding_detail
