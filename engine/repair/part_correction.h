// How a rule corrects one part: it follows a strict pass over the part and says what it changes
// there (an edit plan and its actions); one rewriter writes the part with the plan. A part still
// in the source is read in pieces, so that one the rule leaves as it is stays unread; a part a
// pass cannot read as the tree would is read through the tree, and the rule runs over the bytes
// the tree writes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/actions.h"
#include "engine/report.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// True when the part lies in the source archive unread, so that a tree of it would first
// read it whole.
bool in_source(const PartMap& parts, const std::string& name);

// What a rule over one part corrects there: the edits, and the actions in the rule's order.
struct PartCorrections
{
    EditPlan plan;
    std::vector<Action> actions;

    // False when the rule leaves the part as it is: no edit and no action.
    bool changes() const { return !plan.empty() || !actions.empty(); }
};

// A rule run over a part's bytes: nullopt when they do not pass strictly or hold what the pass
// cannot read as the tree would. Its part changes only where it has actions.
using PartRule = std::function<std::optional<PartCorrections>(XmlByteSource&)>;

// The same, told whether the bytes are those of a part's tree (tree_bytes), which a pass always
// reads as the tree would, even where they look as if it might not (an opening of a document
// type declaration inside a comment): such a rule passes them with `rule_passes`.
using TreeAwareRule = std::function<std::optional<PartCorrections>(XmlByteSource&, bool of_tree)>;

// Runs `handler`'s strict pass over `source` for a TreeAwareRule: true when it ended well and,
// unless the bytes are a tree's, saw all that the tree would hold (passes_whole). Any exception
// of the pass or the handler gives false.
bool rule_passes(XmlByteSource& source, bool of_tree, XmlStreamHandler& handler);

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
std::optional<CorrectedPart> correct_part(PartMap& parts, const std::string& name, const TreeAwareRule& rule,
                                          const std::function<bool(const std::string&)>& worth = {});
std::optional<CorrectedPart> correct_part(PartMap& parts, const std::string& name, const PartRule& rule,
                                          const std::function<bool(const std::string&)>& worth = {});

// Puts a part that a rule corrected back into the map, adds its actions to the report and logs
// the step's `line` for it.
void store_correction(PartMap& parts, const std::string& name, CorrectedPart fixed, RepairReport& report,
                      const LogCallback& log, const std::string& line);

}  // namespace ostrevo
