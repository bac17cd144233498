// The relationship parts the salvage rebuilds when they are gone: the package's, which points
// to the main part and the document properties, and the main part's, from the parts present.
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/repair/part_correction.h"
#include "engine/salvage/scaffolding.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo::scaffolding_detail {

namespace {

// What binding a part reads of a relationship part: whether an internal relationship element
// among the root's children leads to the part, the ids its relationships hold, and the prefix of
// the root, whose namespace a new relationship takes.
class Binding : public XmlStreamHandler
{
  public:
    Binding(const std::string& rels_part, const std::string& part) : rels_part_(rels_part), part_(part) {}

    void start_element(const XmlStartTag& tag) override
    {
        if (tag.depth == 0) {
            prefix_ = tag.prefix;
            return;
        }
        if (tag.depth != 1) return;
        const RelationshipFields rel = relationship_of(tag);
        note_id(rel);
        bound_ = bound_ || (rel.target && rel.target_mode != "External" &&
                            _normalize_rel_target(rels_part_, *rel.target) == part_);
    }
    void end_element(int) override {}
    void processing_instruction(int depth, std::string_view data) override
    {
        if (depth == 1) note_id(relationship_of_instruction(data));
    }

    bool bound() const { return bound_; }
    // An id no relationship of the part holds.
    std::string fresh_id() { return IdSource(ids_).next(); }
    // `local` with the root's prefix.
    std::string qualified(const char* local) const { return prefix_.empty() ? local : prefix_ + ":" + local; }

  private:
    void note_id(const RelationshipFields& rel)
    {
        if (rel.id && !rel.id->empty()) ids_.insert(*rel.id);
    }

    const std::string& rels_part_;
    const std::string& part_;
    std::string prefix_;
    std::set<std::string> ids_;
    bool bound_ = false;
};

}  // namespace

void rebuild_package_rels(PartMap& parts, const std::string& main, RepairReport& report,
                          const LogCallback& log)
{
    if (parts.contains(PACKAGE_RELS_PART) || !parts.contains(main)) return;
    parts.set(PACKAGE_RELS_PART, package_relationships_for(parts, main));
    log_and_act(report, log, {ActionType::missing_part_rebuilt, PACKAGE_RELS_PART, {}},
                std::string("Odbudowano relacje pakietu: ") + PACKAGE_RELS_PART);
}

void rebuild_main_rels(PartMap& parts, const std::string& kind, const std::string& main, RepairReport& report,
                       const LogCallback& log)
{
    const std::string rels_part = rels_part_of(main);
    if (parts.contains(rels_part)) return;
    std::optional<std::string> rels = main_relationships_for(parts, kind, main);
    if (!rels) return;
    parts.set(rels_part, std::move(*rels));
    log_and_act(report, log, {ActionType::missing_part_rebuilt, rels_part, {}},
                "Odbudowano relacje: " + rels_part);
}

void bind_kept_parts(PartMap& parts, const std::string& kind, const std::string& main, RepairReport& report,
                     const LogCallback& log)
{
    std::vector<std::pair<std::string, std::string>> needed;  // (part, relationship type)
    needed.emplace_back(main, std::string(REL) + "officeDocument");
    if (kind == "EXCEL")
        for (const char* type : {"styles", "sharedStrings"})
            needed.emplace_back(std::string("xl/") + type + ".xml", std::string(REL) + type);
    for (const auto& entry : needed) {
        // Named copies: a lambda below takes them, which structured bindings cannot give it
        // on every compiler the engine is built with.
        const std::string& part = entry.first;
        const std::string& type = entry.second;
        const std::string rels_part = part == main ? std::string(PACKAGE_RELS_PART) : rels_part_of(main);
        if (!parts.contains(part) || !parts.contains(rels_part)) continue;
        const std::string target = part == main ? part : target_from("xl", part);
        const TreeAwareRule rule = [&](XmlByteSource& bytes, bool of_tree) -> std::optional<PartCorrections> {
            Binding binding(rels_part, part);
            if (!rule_passes(bytes, of_tree, binding)) return std::nullopt;
            PartCorrections out;
            if (binding.bound()) return out;
            const std::string id = binding.fresh_id();
            out.plan.append(0, empty_element(binding.qualified("Relationship"),
                                             {{"Id", id}, {"Type", type}, {"Target", target}}));
            out.actions.push_back({ActionType::relationship_added, rels_part, {part}});
            return out;
        };
        std::optional<CorrectedPart> fixed = correct_part(parts, rels_part, rule);
        if (!fixed) continue;
        parts.set(rels_part, std::move(fixed->bytes));
        for (Action& action : fixed->actions)
            log_and_act(report, log, std::move(action), "Odbudowano relacje: " + rels_part);
    }
}

}  // namespace ostrevo::scaffolding_detail
