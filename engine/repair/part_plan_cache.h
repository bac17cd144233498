// What the steps of a repair hand on to later steps so that a worksheet, table or styles part is
// read no more often than the work needs: the plans that a pass over each of them made (what the
// worksheet and count repairs correct in it), and the count repair's results for sheets that
// the worksheet step read from their tree's bytes and left unchanged, which spares the count
// repair a second parse of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/analysis/package.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// What a repair step does to one part: its actions in document order and, when it changes the
// part, the part's new content. A step that computes it ahead for a later step leaves it in the
// cache.
struct PartEdit
{
    std::vector<Action> actions;
    std::optional<std::string> content;
    // The part's content after the step (`content`, or the one it had when the step changes
    // nothing) deflated ahead, when the step was computed where the deflate could be spread.
    std::optional<PackedPart> packed;
    // The analysis' pass over that content, made beside the deflate, with the CRC-32 of
    // `packed`'s stream, for the analysis of the copy (KnownScans).
    std::optional<KnownScan> scan;
};

// What a planning pass over one content of a part decided: for a worksheet what the worksheet
// repair corrects in it, for every target of the count repair the counts it sets, and for the
// styles part the cell formats that the worksheet repair judges the sheets' format indexes by.
struct PartPlans
{
    std::optional<SheetPlan> sheet;
    CountPlan counts;
    // For the styles part, the cell formats it lists.
    std::optional<StylesFormats> styles;
};

class PartPlanCache
{
  public:
    // Keeps the count repair's result for the content of `name` that has `revision` (PartMap).
    void put_counted(const std::string& name, uint64_t revision, PartEdit result)
    {
        counted_[name] = Counted{revision, std::move(result)};
    }

    // Hands over the count result of `name` when it was computed from the content it has now,
    // of `revision`.
    std::optional<PartEdit> take_counted(const std::string& name, uint64_t revision)
    {
        auto it = counted_.find(name);
        if (it == counted_.end()) return std::nullopt;
        std::optional<PartEdit> out;
        if (it->second.revision == revision) out = std::move(it->second.result);
        counted_.erase(it);
        return out;
    }

    // Keeps the plans of a pass over the content of `name` that has `revision` (PartMap).
    void put_plans(const std::string& name, uint64_t revision, PartPlans plans)
    {
        plans_[name] = Planned{revision, std::move(plans)};
    }

    // The plans of a pass over exactly the content `name` has now, if one was made.
    const PartPlans* plans_of(const PartMap& parts, const std::string& name) const
    {
        auto it = plans_.find(name);
        if (it == plans_.end() || it->second.revision != parts.revision(name)) return nullptr;
        return &it->second.plans;
    }

    // When set, the count repair deflates every target part it has seen as soon as no step
    // reads it again, so that the corrected parts are not all held at once.
    bool pack_when_final = false;
    // When set as well, a part deflated so is also read by the analysis' pass while its content
    // is at hand, and the pass is kept in `written` under the part's name.
    bool scan_when_packed = false;
    KnownScans written;

    // Forgets what was kept for `name`; callers do this whenever they give it new content.
    void invalidate(const std::string& name)
    {
        counted_.erase(name);
        plans_.erase(name);
    }

  private:
    struct Counted
    {
        uint64_t revision;
        PartEdit result;
    };

    struct Planned
    {
        uint64_t revision;
        PartPlans plans;
    };

    std::unordered_map<std::string, Counted> counted_;
    std::unordered_map<std::string, Planned> plans_;
};

// Gives `name` new content and forgets what was kept of the old one.
inline void store_part(PartMap& parts, const std::string& name, std::string content, PartPlanCache* cache)
{
    if (cache) cache->invalidate(name);
    parts.set(name, std::move(content));
}

}  // namespace ostrevo
