// The salvage's correction of the workbook's sheet list: the repair's rule (repair/sheet_list.h),
// with a workbook left without a sheet keeping one, bound to a worksheet.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/repair/part_correction.h"
#include "engine/repair/sheet_list.h"
#include "engine/salvage/scaffolding_internal.h"

namespace ostrevo::scaffolding_detail {

namespace {

constexpr const char* WORKBOOK = WORKBOOK_PART;
constexpr const char* WORKBOOK_RELS = WORKBOOK_RELS_PART;

// The binding of an entry with relationship `entry_id`: a relationship the workbook has to the
// part serves; otherwise one is added, under the entry's own id when that is free.
SheetBinding bind_to_worksheet(const PartMap& parts, const std::optional<std::string>& entry_id,
                               const std::map<std::string, std::string>& targets)
{
    SheetBinding b;
    const std::vector<std::string> present = numbered_parts(parts, "xl/worksheets/sheet", ".xml");
    b.make_part = present.empty();
    b.part = present.empty() ? "xl/worksheets/sheet1.xml" : present.front();
    for (const auto& [rid, target] : targets)
        if (target == b.part) b.id = rid;
    if (!b.id.empty()) return b;
    std::optional<ParsedXml> rels = parse_part(parts, WORKBOOK_RELS);
    if (!rels) {
        b.failed = true;
        return b;
    }
    IdSource ids(_relationship_ids(rels->root));
    b.id = entry_id.value_or("");
    if (b.id.empty() || targets.count(b.id)) b.id = ids.next();
    b.add_relationship = true;
    return b;
}

}  // namespace

void drop_missing_sheets(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    if (!parts.contains(WORKBOOK) || !parts.contains(WORKBOOK_RELS)) return;
    const std::map<std::string, std::string> targets =
        relationship_targets_by_id(parts, WORKBOOK_RELS).value_or(std::map<std::string, std::string>{});
    SheetBinding binding;  // of the pass whose corrections count
    const BindFirstSheet bind = [&](const std::optional<std::string>& entry_id) {
        return bind_to_worksheet(parts, entry_id, targets);
    };
    std::optional<CorrectedPart> fixed = correct_sheet_list(parts, targets, bind, binding);
    // The worksheet is made even when the relationship part cannot take the binding.
    if (binding.make_part && (fixed || binding.failed))
        parts.set(binding.part,
                  std::string(DECL) + "<worksheet xmlns=\"" + NS_MAIN_XLSX + "\"><sheetData/></worksheet>");
    if (!fixed) return;
    if (binding.add_relationship && !append_relationships(parts, WORKBOOK_RELS,
                                                          {{binding.id, std::string(REL) + "worksheet",
                                                            target_from("xl", binding.part)}}))
        return;
    parts.set(WORKBOOK, std::move(fixed->bytes));
    add_actions(report, std::move(fixed->actions));
    if (binding.add_relationship) _log(log, "Odbudowano relacje: " + std::string(WORKBOOK_RELS));
    _log(log, std::string("Usunięto odwołania do brakujących arkuszy: ") + WORKBOOK);
}

}  // namespace ostrevo::scaffolding_detail
