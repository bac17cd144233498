// The content types of the salvaged package: rebuilt from the parts present when the part is
// gone (as the repair's scaffolding builds them), completed when it parses: overrides of absent
// parts go, parts without a type get one.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/repair/sheet_rewrite.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/salvage/scaffolding.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo {

using namespace scaffolding_detail;

namespace {


// The completion of a content-types part, as a rule over a pass: overrides of parts that are
// absent go, and every part present without a fitting content type gets one, appended to the
// root in the order of the part names: a default for its extension when its name is not a known
// one, an override otherwise. The root's children are read by their local name alone.
class ContentTypesRule : public XmlStreamHandler
{
  public:
    ContentTypesRule(const PartMap& parts, const std::string& suffix) : parts_(parts), suffix_(suffix)
    {
        for (const std::string& name : parts.names()) present_.insert(ascii_lower(name));
    }

    void start_element(const XmlStartTag& t) override
    {
        const size_t at = next_++;
        if (t.depth == 0) {
            prefix_ = std::string(t.prefix);
            return;
        }
        if (t.depth != 1) return;
        if (t.local == "Default") {
            if (const auto ext = t.attr("Extension"))
                defaults_.emplace(ascii_lower(*ext), t.attr("ContentType").value_or(""));
        } else if (t.local == "Override") {
            const std::string part = t.attr("PartName").value_or("");
            const std::string name = ascii_lower(part.empty() || part[0] != '/' ? part : part.substr(1));
            if (present_.count(name)) {
                overrides_.insert(name);
                return;
            }
            plan_.drop(at);
            actions_.push_back({ActionType::stale_type_removed, CONTENT_TYPES_PART, {part}});
        }
    }
    void end_element(int) override {}

    // Once the pass has ended well: the edits and the actions, the stale overrides first.
    PartCorrections corrections()
    {
        const std::string qualified_default = prefix_.empty() ? "Default" : prefix_ + ":Default";
        const std::string qualified_override = prefix_.empty() ? "Override" : prefix_ + ":Override";
        for (const std::string& name : parts_.names()) {
            if (is_folder_entry(name) || name == CONTENT_TYPES_PART || overrides_.count(ascii_lower(name)))
                continue;
            const std::string ext = extension_of(name);
            const auto type = override_type(name, suffix_);
            const auto by_default = defaults_.find(ext);
            if (!ext.empty() && by_default != defaults_.end() && (!type || by_default->second == *type))
                continue;
            if (!type && !ext.empty()) {
                plan_.append(0, empty_element(qualified_default,
                                              {{"Extension", ext}, {"ContentType", default_type(ext)}}));
                defaults_.emplace(ext, default_type(ext));
                actions_.push_back({ActionType::extension_type_added, CONTENT_TYPES_PART, {ext}});
                continue;
            }
            plan_.append(
                0, empty_element(qualified_override, {{"PartName", "/" + name},
                                                      {"ContentType", type.value_or(default_type(""))}}));
            actions_.push_back({ActionType::part_type_added, CONTENT_TYPES_PART, {name}});
        }
        return PartCorrections{std::move(plan_), std::move(actions_)};
    }

  private:
    const PartMap& parts_;
    const std::string& suffix_;
    std::set<std::string> present_;                // lower-cased part names, as content types compare them
    std::string prefix_;                           // the root's prefix, which the elements added take
    std::map<std::string, std::string> defaults_;  // lower-cased extension -> content type
    std::set<std::string> overrides_;              // lower-cased names of parts present
    size_t next_ = 0;
    EditPlan plan_;
    std::vector<Action> actions_;
};

}  // namespace

void settle_content_types(PartMap& parts, const std::string& kind, const std::string& suffix,
                          RepairReport& report, const LogCallback& log)
{
    if (!parts.contains(CONTENT_TYPES_PART)) {
        if (!parts.contains(main_part_of(kind))) return;
        parts.set(CONTENT_TYPES_PART, content_types_for(parts, suffix));
        log_and_act(report, log, {ActionType::missing_part_rebuilt, CONTENT_TYPES_PART, {}},
                    std::string("Odbudowano typy zawartości: ") + CONTENT_TYPES_PART);
        return;
    }
    const PartRule rule = [&](XmlByteSource& bytes) -> std::optional<PartCorrections> {
        ContentTypesRule types(parts, suffix);
        if (!passes_whole(bytes, types)) return std::nullopt;
        return types.corrections();
    };
    if (std::optional<CorrectedPart> fixed = correct_part(parts, CONTENT_TYPES_PART, rule))
        store_correction(parts, CONTENT_TYPES_PART, std::move(*fixed), report, log,
                         std::string("Uzupełniono typy zawartości: ") + CONTENT_TYPES_PART);
}

}  // namespace ostrevo
