// The worksheet repairs: calculation chain, filter ranges, panes, merges, dimensions and cell
// formats past the styles part's list.
#pragma once

#include "engine/repair/part_plan_cache.h"
#include "engine/report.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// The worksheet repairs of every sheet, by the rule of sheet_rewrite.h: the calculation chain
// and its content-type declaration go, and each sheet the rule corrects is written with its
// plan. A sheet that a pass cannot take as it is gets planned and written from its tree's
// bytes; when the rule leaves such a sheet as it is, the count repair's result for it is left
// in `cache`, so that the count repair need not parse it again. Plans in `cache` of a sheet's
// current content are used instead of a pass; the plans of the passes made here are left there.
//
// Cell format indexes past the list of the styles part are reset (SheetPlanner) unless
// `formats` says to leave them: the salvage does, as it completes a cut list first and takes
// from the sheets only what the list then still lacks, as a loss.
enum class PastFormats { reset, leave };
void repair_excel_parts(PartMap& parts, RepairReport& report, const LogCallback& log, PartPlanCache* cache,
                        PastFormats formats = PastFormats::reset);

}  // namespace ostrevo
