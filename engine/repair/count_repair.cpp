// Collection count repair: every `count` of a merge, validation, table-column or cell-format
// collection is made to agree with the members the collection holds.
#include "engine/repair/count_repair.h"

#include <exception>
#include <string>
#include <vector>

#include "engine/analysis/excel_checks.h"
#include "engine/repair/part_bytes.h"
#include "engine/repair/part_tree_cache.h"
#include "engine/repair/sheet_rewrite.h"

namespace ostrevo {

namespace {

// Corrects one collection element; true when its `count` was set.
bool repair_collection(xmlNode* element, const std::string& part, std::vector<Action>& actions)
{
    if (!element->name || !is_collection_name(reinterpret_cast<const char*>(element->name))) return false;
    const auto count = attr(element, "count");
    if (!count) return false;
    const long long actual = child_count(element);
    const auto declared = read_declared_count(*count);
    if (declared && *declared == actual) return false;
    set_attr(element, "count", std::to_string(actual));
    const std::string local = reinterpret_cast<const char*>(element->name);
    actions.push_back({declared ? ActionType::count_corrected : ActionType::count_rebuilt,
                       part,
                       {local, std::to_string(actual)}});
    return true;
}

// The count repair of a part done in passes: nullopt when a pass cannot take the part, and the
// tree has to do it; otherwise the result, without content when no count is set.
std::optional<CountResult> count_in_passes(PartMap& parts, const std::string& part, PartTreeCache* cache)
{
    std::optional<CountPlan> plan;
    if (const PartPlans* known = cache ? cache->plans_of(parts, part) : nullptr) {
        plan = known->counts;
    } else {
        PartBytes bytes(parts, part);
        plan = plan_counts(bytes);
    }
    if (!plan) return std::nullopt;
    if (plan->fixes.empty()) return CountResult{};
    try {
        PartBytes bytes(parts, part);
        std::string content = rewrite_counts(bytes, *plan, bytes.size());
        return CountResult{plan->actions(part), std::move(content)};
    } catch (const std::exception&) {
        return std::nullopt;  // the tree decides
    }
}

}  // namespace

CountResult count_collections(const std::string& part, const ParsedXml& parsed, size_t size_hint)
{
    CountResult result;
    bool changed = repair_collection(parsed.root, part, result.actions);
    for_each_descendant_element(parsed.root, [&](xmlNode* element) {
        if (repair_collection(element, part, result.actions)) changed = true;
    });
    if (changed) result.content = serialize_part(parsed, size_hint);
    return result;
}

std::optional<CountResult> count_collections_in_passes(const std::string& part, std::string_view bytes)
{
    XmlMemorySource planned(bytes);
    const std::optional<CountPlan> plan = plan_counts(planned);
    if (!plan) return std::nullopt;
    CountResult result;
    if (plan->fixes.empty()) return result;
    result.actions = plan->actions(part);
    XmlMemorySource rewritten(bytes);
    result.content = rewrite_counts(rewritten, *plan, bytes.size());
    return result;
}

void repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log,
                             PartTreeCache* cache)
{
    // Worksheets, then tables, each in map order, then the styles part.
    std::vector<std::string> targets;
    for (const auto& [name, content] : parts.items())
        if (is_worksheet_part(name)) targets.push_back(name);
    for (const auto& [name, content] : parts.items())
        if (is_table_part(name)) targets.push_back(name);
    if (parts.contains("xl/styles.xml")) targets.push_back("xl/styles.xml");

    for (const std::string& part : targets) {
        if (parts.is_packed(part)) continue;  // packed because no step changes it
        std::optional<CountResult> result;
        if (cache && parts.holds_bytes(part)) result = cache->take_counted(part, parts.get(part));
        if (!result && !(cache && parts.holds_bytes(part) && cache->holds_tree(part, parts.get(part))))
            result = count_in_passes(parts, part, cache);
        if (!result) {
            try {
                const ParsedXml parsed = parse_part(parts, part, cache);
                const BytesAside aside(parts, part);
                result = count_collections(part, parsed, aside.size());
            } catch (const XmlParseError&) {
                continue;  // broken XML was reported by the analysis
            }
        }
        add_actions(report, std::move(result->actions));
        if (result->content) {
            store_part(parts, part, std::move(*result->content), cache);
            _log(log, "Naprawiono liczniki kolekcji: " + part);
        }
        // No later step reads the part: a corrected one need not stay whole in memory.
        if (cache && cache->pack_when_final && parts.holds_bytes(part) && !parts.source_of(part))
            parts.pack(part, pack_part(parts.get(part)));
    }
}

void _repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    repair_count_attributes(parts, report, log, nullptr);
}

}  // namespace ostrevo
