// How the salvage runs the rules of its steps over parts. A rule follows a strict pass over a
// part and says what it corrects there (an edit plan and its actions); asked of a part still in
// the source, the same rule tells whether the part can stay there, unread, as it is. A part a
// pass cannot read as the tree would is read through the tree, and the rule runs over the bytes
// the tree writes.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/repair/sheet_rewrite.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// True when the part lies in the source archive unread, so that a tree of it would first
// read it whole.
bool in_source(const PartMap& parts, const std::string& name);

// True when the part is in the source and `quiet` proves it over the part's bytes read in
// pieces; false also when they cannot be read.
bool proven_in_source(const PartMap& parts, const std::string& name,
                      const std::function<bool(XmlByteSource&)>& quiet);

// What a rule over one part corrects there: the edits, and the actions in the rule's order.
struct PartCorrections
{
    EditPlan plan;
    std::vector<Action> actions;
};

// A rule run over a part's bytes: nullopt when they do not pass strictly or hold what the pass
// cannot read as the tree would.
using PartRule = std::function<std::optional<PartCorrections>(XmlByteSource&)>;

// The part as a rule corrects it: the bytes and the actions.
struct CorrectedPart
{
    std::string bytes;
    std::vector<Action> actions;
};

// Runs `rule` over a part: over its entry in the source, read in pieces, while it is still
// there, so that a part the rule leaves as it is stays unread; over its bytes otherwise; and
// where a pass cannot read them as the tree would, over the bytes serialize_part writes for
// its tree. `worth`, when given, is asked of the part's bytes before the rule runs over them
// in memory: false leaves the part as it is. Nullopt when the rule changes nothing or the part
// does not parse.
std::optional<CorrectedPart> correct_part(PartMap& parts, const std::string& name, const PartRule& rule,
                                          const std::function<bool(const std::string&)>& worth = {});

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

// The ids of a part's relationships, asked for once the pass meets a reference through one.
using RelationshipIds = std::function<const std::set<std::string>&()>;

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
