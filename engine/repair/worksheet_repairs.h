// The worksheet repairs: calculation chain, filter ranges, panes, merges and dimensions.
#pragma once

#include <optional>
#include <string_view>

#include "engine/repair/part_tree_cache.h"
#include "engine/report.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// The worksheet repairs of every sheet. A sheet that a pass can take is planned and, when a
// correction applies, written again by a second pass (sheet_rewrite.h), with its plans left in
// `cache` for the count repair; the others are corrected in a tree, reusing the one `cache` holds
// for a sheet whose bytes are unchanged and leaving there the count repair's result for each
// sheet it read and did not change.
void repair_excel_parts(PartMap& parts, RepairReport& report, const LogCallback& log, PartTreeCache* cache);

// The worksheet repair of one sheet `part` of content `bytes`, both ways the step can make it:
// in the sheet's tree (which throws XmlParseError when the bytes do not parse), and in passes
// (nullopt when a pass cannot take the bytes). Either gives the actions and, when the sheet is
// corrected, its new content; where both apply they give the same.
PartEdit sheet_repair_in_tree(const std::string& part, std::string_view bytes);
std::optional<PartEdit> sheet_repair_in_passes(const std::string& part, std::string_view bytes);

}  // namespace ostrevo
