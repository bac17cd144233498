// Rewrites collection count attributes that disagree with the members present.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/repair/part_tree_cache.h"
#include "engine/report.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_stream.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

void _repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log);

// The same step, using what `cache` holds for parts whose content is unchanged: a plan, a result
// the worksheet step computed ahead (see count_collections) or a parsed tree. A part that a pass
// can take is planned and, when a count is set, written again by a second pass (sheet_rewrite.h);
// only the others are parsed into a tree.
void repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log,
                             PartTreeCache* cache);

// What the count repair does to one parsed part: its actions in document order and, when a
// count was set, the part's new content. Changes the tree.
using CountResult = PartEdit;
// `size_hint` is the size of the part as it was read.
CountResult count_collections(const std::string& part, const ParsedXml& parsed, size_t size_hint = 0);

// The same for the bytes of a part in passes, without a tree; nullopt when a pass cannot take
// the bytes. Where both apply it gives what count_collections gives for their tree.
std::optional<CountResult> count_collections_in_passes(const std::string& part, std::string_view bytes);

}  // namespace ostrevo
