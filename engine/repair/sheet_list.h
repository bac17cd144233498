// The workbook's sheet list, corrected by one rule over the workbook's pass: entries whose
// relationship or part is gone leave it with their defined names. Both repairs run it; the
// salvage also keeps a last sheet, bound to a worksheet, where none would stay.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "engine/repair/part_correction.h"
#include "engine/report.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

inline constexpr const char* WORKBOOK_PART = "xl/workbook.xml";
inline constexpr const char* WORKBOOK_RELS_PART = "xl/_rels/workbook.xml.rels";

// The relationships of a relationship part that have an id and a target: id -> resolved target,
// "" for an external one. Nullopt when the part is absent or does not pass.
std::optional<std::map<std::string, std::string>> relationship_targets_by_id(const PartMap& parts,
                                                                             const std::string& rels_part);

// The worksheet the sheet a workbook keeps is bound to, and the relationship that binds it.
struct SheetBinding
{
    std::string part;               // the first worksheet part present, or the one made
    bool make_part = false;         // an empty worksheet is made
    std::string id;                 // the workbook's relationship to the part
    bool add_relationship = false;  // the relationship is added to the relationship part
    bool failed = false;            // the relationship part does not parse: the workbook stays
};

// Binds the first entry of a sheet list none of whose entries would stay, given the entry's
// relationship id.
using BindFirstSheet = std::function<SheetBinding(const std::optional<std::string>& entry_id)>;

// The correction of the workbook's sheet list, given the workbook's relationships (`targets`):
// entries whose relationship or part is gone leave it; the defined names of the sheets removed,
// or whose formula names one, go, the others' sheet index follows the sheets that stay, and
// views beyond them point to the first. When none would stay, `bind` keeps the first, bound as
// it says (and a workbook without a list or with an empty one first gets an entry "Arkusz1");
// without `bind` such a workbook stays as it is. `binding` receives the binding of the pass
// whose corrections count. Nullopt when nothing changes or the workbook does not parse.
std::optional<CorrectedPart> correct_sheet_list(PartMap& parts, const std::map<std::string, std::string>& targets,
                                                const BindFirstSheet& bind, SheetBinding& binding);

// The standard repair's step: a workbook's sheet entries whose relationship or part is gone
// leave it with their defined names, each with its action, as long as one entry stays; logs
// "Usunięto odwołania do brakujących arkuszy: xl/workbook.xml". A workbook whose relationship
// part is absent or does not pass stays as it is.
void drop_sheets_without_part(PartMap& parts, RepairReport& report, const LogCallback& log);

}  // namespace ostrevo
