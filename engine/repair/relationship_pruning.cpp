// The relationship pruning of the repair: removes from every relationship part the
// relationships that are empty or lead to no part of the package.
#include "engine/repair/relationship_pruning.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/repair/part_correction.h"

namespace ostrevo {

namespace {

// The pruning's rule over one relationship part: among the root's children, every element,
// comment and processing instruction is a relationship, and one the pruning judges empty or
// dangling goes with the text after it, a dangling one with its action.
class PruningRule : public XmlStreamHandler
{
  public:
    PruningRule(const std::string& part, const std::set<std::string>& names,
                std::optional<std::set<std::string>>& folded)
        : part_(part), names_(names), folded_(folded)
    {
    }

    void start_element(const XmlStartTag& tag) override
    {
        const size_t at = next_++;
        if (tag.depth == 1 && judge(relationship_of(tag))) out_.plan.drop(at);
    }
    void end_element(int) override {}
    void comment(int depth) override
    {
        const size_t at = next_other_++;
        if (depth == 1 && judge({})) out_.plan.drop_other(at);
    }
    void processing_instruction(int depth, std::string_view data) override
    {
        const size_t at = next_other_++;
        if (depth == 1 && judge(relationship_of_instruction(data))) out_.plan.drop_other(at);
    }

    // The edits and the actions, once the pass has ended well.
    PartCorrections corrections() { return std::move(out_); }

  private:
    // True when the relationship goes; one that has a target is told of.
    bool judge(const RelationshipFields& rel)
    {
        if (!pruned(part_, rel, names_, folded_)) return false;
        if (rel.target && !rel.target->empty())
            out_.actions.push_back({ActionType::orphan_relationship_removed, part_, {*rel.target}});
        return true;
    }

    const std::string& part_;
    const std::set<std::string>& names_;
    std::optional<std::set<std::string>>& folded_;
    size_t next_ = 0;        // the place of the next start tag
    size_t next_other_ = 0;  // the place of the next comment or processing instruction
    PartCorrections out_;
};

}  // namespace

void _repair_relationships(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    const std::vector<std::string> order = parts.names();
    const std::set<std::string> names(order.begin(), order.end());
    std::optional<std::set<std::string>> folded;
    for (const auto& name : order) {
        if (!is_relationship_part(name)) continue;
        const TreeAwareRule rule = [&](XmlByteSource& bytes, bool of_tree) -> std::optional<PartCorrections> {
            PruningRule pruning(name, names, folded);
            if (!rule_passes(bytes, of_tree, pruning)) return std::nullopt;
            return pruning.corrections();
        };
        if (std::optional<CorrectedPart> fixed = correct_part(parts, name, rule))
            store_correction(parts, name, std::move(*fixed), report, log, "Oczyszczono relacje: " + name);
    }
}

}  // namespace ostrevo
