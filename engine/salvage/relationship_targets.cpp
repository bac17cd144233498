// Relationship targets that only a lenient reader follows: one that names a part in another
// letter case or percent-encoded, which the pruning keeps as reachable, is rewritten to the
// part's exact name, so that readers that look entries up exactly find it too.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/repair/part_correction.h"
#include "engine/salvage/scaffolding.h"
#include "engine/salvage/scaffolding_internal.h"

namespace ostrevo {

using namespace scaffolding_detail;

namespace {

// A target with a URI scheme ("https:", "mailto:") lies outside the package.
bool has_scheme(const std::string& target)
{
    const size_t colon = target.find(':');
    const size_t slash = target.find('/');
    return colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash);
}

std::vector<std::string> steps_of(const std::string& path)
{
    std::vector<std::string> steps;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string step =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!step.empty()) steps.push_back(step);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return steps;
}

// The target that leads from the relationship part `rels` to `part`, relative as the source
// folder's relationships are written.
std::string relative_target(const std::string& rels, const std::string& part)
{
    std::vector<std::string> base = steps_of(rels);
    base.resize(base.size() >= 2 ? base.size() - 2 : 0);
    const std::vector<std::string> to = steps_of(part);
    size_t common = 0;
    while (common < base.size() && common + 1 < to.size() && base[common] == to[common]) ++common;
    std::string out;
    for (size_t i = common; i < base.size(); ++i) out += "../";
    for (size_t i = common; i < to.size(); ++i) out += (i > common ? "/" : "") + to[i];
    return out;
}

// The part names as a lenient reader matches them (percent-decoded, ASCII letters folded),
// each with the one part it names; a folded name that several parts share names none.
std::map<std::string, std::optional<std::string>> lenient_names(const PartMap& parts)
{
    std::map<std::string, std::optional<std::string>> out;
    for (const std::string& name : parts.names()) {
        if (is_folder_entry(name)) continue;
        const std::string key = ascii_lower(percent_decoded(name));
        const auto [it, fresh] = out.emplace(key, name);
        if (!fresh) it->second.reset();
    }
    return out;
}

// The rule over one relationship part: the target of an internal relationship element among the
// root's children that names no part exactly, but one part as a lenient reader resolves it,
// becomes that part's exact name, absolute where it was written so.
class ExactTargets : public XmlStreamHandler
{
  public:
    using Lenient = std::optional<std::map<std::string, std::optional<std::string>>>;

    ExactTargets(const PartMap& parts, const std::string& rels, Lenient& lenient)
        : parts_(parts), rels_(rels), lenient_(lenient)
    {
    }

    void start_element(const XmlStartTag& tag) override
    {
        const size_t at = next_++;
        if (tag.depth != 1 || tag.attr("TargetMode") == "External") return;
        const auto target = tag.attr("Target");
        if (!target || target->empty() || has_scheme(*target)) return;
        if (parts_.contains(_normalize_rel_target(rels_, *target))) return;
        const bool absolute = target->find_first_not_of('/') != 0;
        const std::string resolved = resolved_leniently(rels_, *target);
        if (!lenient_) lenient_ = lenient_names(parts_);
        const auto it = lenient_->find(ascii_lower(percent_decoded(resolved)));
        if (it == lenient_->end() || !it->second) return;
        const std::string exact = absolute ? "/" + *it->second : relative_target(rels_, *it->second);
        out_.plan.set(at, "Target", exact);
        out_.actions.push_back({ActionType::relationship_target_exact, rels_, {*target, exact}});
    }
    void end_element(int) override {}

    // The edits and the actions, once the pass has ended well.
    PartCorrections corrections() { return std::move(out_); }

  private:
    const PartMap& parts_;
    const std::string& rels_;
    Lenient& lenient_;
    size_t next_ = 0;  // the place of the next start tag
    PartCorrections out_;
};

}  // namespace

void use_exact_relationship_targets(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    ExactTargets::Lenient lenient;
    for (const std::string& rels : parts.names()) {
        if (!is_relationship_part(rels)) continue;
        const TreeAwareRule rule = [&](XmlByteSource& bytes, bool of_tree) -> std::optional<PartCorrections> {
            ExactTargets targets(parts, rels, lenient);
            if (!rule_passes(bytes, of_tree, targets)) return std::nullopt;
            return targets.corrections();
        };
        if (std::optional<CorrectedPart> fixed = correct_part(parts, rels, rule))
            store_correction(parts, rels, std::move(*fixed), report, log, "Poprawiono cele relacji: " + rels);
    }
}

}  // namespace ostrevo
