// Collection count repair: every `count` of a merge, validation, table-column or cell-format
// collection is made to agree with the members the collection holds.
#include "engine/repair/count_repair.h"

#include <string>
#include <vector>

#include "engine/analysis/analysis.h"
#include "engine/analysis/excel_checks.h"
#include "engine/repair/part_bytes.h"
#include "engine/repair/part_plan_cache.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/zip/zip_format.h"

namespace ostrevo {

std::optional<PartEdit> count_part(const std::string& part, const PartView& view, const PartPlans* known)
{
    std::optional<CountPlan> plan = known ? std::optional<CountPlan>(known->counts) : plan_counts(*view.open());
    if (plan) {
        if (plan->fixes.empty()) return PartEdit{};
        if (std::optional<std::string> content = rewritten(view, plan->edits()))
            return PartEdit{plan->actions(part), std::move(content), std::nullopt, std::nullopt};
    }
    // A pass cannot take the part as it is: the rule reads its tree's bytes.
    const std::optional<std::string> tree = tree_bytes(view.bytes());
    if (!tree) return std::nullopt;
    plan = plan_counts_of_tree(*tree);
    if (!plan) return std::nullopt;
    return counted_from(part, *tree, *plan);
}

std::optional<KnownScan> written_scan(const std::string& part, const std::string& content, const PackedPart& packed)
{
    try {
        PartScan scan = analysis_scan(part, content);
        if (!scan.ok()) return std::nullopt;
        return KnownScan{zip_format::crc32_of(packed.deflated), std::move(scan)};
    } catch (...) {
        // A check that fails on the part fails in the copy's own analysis, where it is met.
        return std::nullopt;
    }
}

PartEdit counted_from(const std::string& part, std::string_view bytes, const CountPlan& plan)
{
    PartEdit result;
    if (plan.fixes.empty()) return result;
    result.actions = plan.actions(part);
    XmlMemorySource source(bytes);
    result.content = apply_plan(source, plan.edits(), bytes.size());
    return result;
}

void repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log,
                             PartPlanCache* cache)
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
        std::optional<PartEdit> result;
        if (cache) result = cache->take_counted(part, parts.revision(part));
        if (!result) result = count_part(part, MapPartView(parts, part), cache ? cache->plans_of(parts, part) : nullptr);
        if (!result) continue;  // broken XML was reported by the analysis
        add_actions(report, std::move(result->actions));
        if (result->content) {
            store_part(parts, part, std::move(*result->content), cache);
            _log(log, "Naprawiono liczniki kolekcji: " + part);
        }
        // No later step reads the part: a corrected one need not stay whole in memory.
        if (cache && cache->pack_when_final && parts.holds_bytes(part) && !parts.source_of(part)) {
            if (!result->packed) {
                result->packed = pack_part(parts.get(part));
                if (cache->scan_when_packed) result->scan = written_scan(part, parts.get(part), *result->packed);
            }
            parts.pack(part, std::move(*result->packed));
            if (result->scan) cache->written.insert_or_assign(part, std::move(*result->scan));
        }
    }
}

}  // namespace ostrevo
