// Rewrites collection count attributes that disagree with the members present.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/part_map.h"
#include "engine/report.h"
#include "engine/xml_policy.h"

namespace ostrevo {

class PartTreeCache;

void _repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log);

// The same step, using what `cache` holds for parts whose bytes are unchanged: a result the
// worksheet step computed ahead (see count_collections) or a parsed tree.
void repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log,
                             PartTreeCache* cache);

// What the count repair does to one parsed part: its actions in document order and, when a
// count was set, the part's new content. Changes the tree.
struct CountResult
{
    std::vector<std::string> actions;
    std::optional<std::string> content;
};
CountResult count_collections(const std::string& part, const ParsedXml& parsed);

}  // namespace ostrevo
