// The relationship pruning of the repair: removes from every relationship part the
// relationships that are empty or lead to no part of the package.
#include "engine/repair/relationship_pruning.h"

#include <optional>
#include <set>

#include "engine/analysis/relationships.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {

void _repair_relationships(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    const std::vector<std::string> order = parts.names();
    const std::set<std::string> names(order.begin(), order.end());
    std::optional<std::set<std::string>> folded;
    for (const auto& name : order) {
        if (!is_relationship_part(name)) continue;
        ParsedXml parsed;
        try {
            parsed = _safe_xml(parts.get(name));
        } catch (const XmlParseError&) {
            continue;
        }
        const auto dangling = dangling_relationships(name, parsed.root, names, folded);
        for (const auto& rel : dangling) {
            if (rel.target)
                add_action(report, {ActionType::orphan_relationship_removed, name, {*rel.target}});
            remove_with_following_text(rel.node);
        }
        if (!dangling.empty()) {
            parts.set(name, serialize_part(parsed));
            _log(log, "Oczyszczono relacje: " + name);
        }
    }
}

}  // namespace ostrevo
