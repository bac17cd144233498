// The salvage's passes over parts. Its steps correct parts with rules (correct_part,
// part_correction.h); asked of a part still in the source, a rule tells whether the part can stay
// there, unread, as it is. One pass over a worksheet serves the steps that read every sheet.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/repair/part_correction.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// True when the part is in the source and `quiet` proves it over the part's bytes read in
// pieces; false also when they cannot be read.
bool proven_in_source(const PartMap& parts, const std::string& name,
                      const std::function<bool(XmlByteSource&)>& quiet);

// One pass over a worksheet for the steps of the salvage that read every sheet: whether the
// bytes pass (parse strictly, streamable), whether the check of a worksheet whose data are not
// suspect finds nothing to correct (SheetCheck), and the worksheet and count repairs'
// plans (plan_sheet), where the pass gave them.
struct SheetPass
{
    bool passed = false;
    bool quiet = false;
    std::optional<SheetPlans> plans;
};
SheetPass sheet_pass(const std::string& part, XmlByteSource& source);

// What sheet_pass told of the worksheets still in the source, by name: the revision of the
// content it read, and whether the worksheet check finds nothing to correct there.
using QuietSheets = std::unordered_map<std::string, std::pair<uint64_t, bool>>;

// The verdict `known` holds for the part's current content, if any.
std::optional<bool> known_quiet(const QuietSheets* known, const PartMap& parts, const std::string& name);

// The references of one kind in Word's stories: the elements of Word's namespace that refer
// by their w:id, and the ids of what the part they refer into holds.
struct NoteReferences
{
    std::vector<const char*> elements;
    std::set<std::string> ids;

    bool names(std::string_view local) const;
    // Whether a reference with this id (nullopt for one without) names something held.
    bool holds(const std::optional<std::string>& id) const { return ids.count(id.value_or("")) != 0; }
};

}  // namespace ostrevo
