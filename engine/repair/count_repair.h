// Rewrites collection count attributes that disagree with the members present.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/repair/part_bytes.h"
#include "engine/repair/part_plan_cache.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/report.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// The count repair of every worksheet, table and the styles part, by the rule of
// sheet_rewrite.h, using what `cache` holds for parts whose content is unchanged: a plan or a
// result the worksheet step computed ahead. A part that a pass cannot take as it is gets planned
// and written from its tree's bytes. `cache` may be null.
void repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log,
                             PartPlanCache* cache);

// The count repair of one part whose current content `view` gives, with `known` the plans of a
// pass over exactly that content when one was made: nullopt when the part does not parse.
std::optional<PartEdit> count_part(const std::string& part, const PartView& view, const PartPlans* known);

// The analysis' pass over `content`, a part deflated as `packed`, as the analysis of the copy
// takes it (KnownScan): nullopt when it does not end well.
std::optional<KnownScan> written_scan(const std::string& part, const std::string& content, const PackedPart& packed);

// What the count repair makes of `bytes`, the tree's bytes of `part`, with `plan` made over them.
PartEdit counted_from(const std::string& part, std::string_view bytes, const CountPlan& plan);

}  // namespace ostrevo
