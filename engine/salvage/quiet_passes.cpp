// The passes that prove a part needs nothing from a salvage step. Each follows the tree code's
// walk over the same nodes with the same rules, and ends early, answering false, at the first
// thing the step would correct or that the pass cannot judge as the tree would.
#include "engine/salvage/quiet_passes.h"

#include <algorithm>
#include <exception>
#include <string>

#include "engine/repair/part_bytes.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/report.h"
#include "engine/salvage/sheet_cells.h"

namespace ostrevo {

namespace {

// Thrown by a handler to end its pass at what it cannot prove quiet.
struct Unproven : std::exception
{
};

// Follows the removal of references through relationships a part's relationship part does not
// hold, which reads the elements below the root.
class ReferencesHeld : public XmlStreamHandler
{
  public:
    explicit ReferencesHeld(const RelationshipIds& ids) : ids_(ids) {}

    void start_element(const XmlStartTag& t) override
    {
        if (t.depth == 0) return;
        for (int i = 0; i < t.attribute_count(); ++i) {
            if (t.attribute_uri(i) != NS_DOC_REL) continue;
            // No relationship is read with an empty id: an empty value names none.
            const std::string_view value = t.attribute_value(i, scratch_);
            if (value.empty() || !ids_().count(std::string(value))) throw Unproven{};
        }
    }
    void end_element(int) override {}

  private:
    const RelationshipIds& ids_;
    std::string scratch_;
};

// Follows the removal of references to lost notes and comments, which reads the elements
// below the root.
class NotesHeld : public XmlStreamHandler
{
  public:
    explicit NotesHeld(const std::vector<NoteReferences>& kinds) : kinds_(kinds) {}

    void start_element(const XmlStartTag& t) override
    {
        if (t.depth == 0 || !t.in(NS_MAIN_WORD)) return;
        for (const NoteReferences& kind : kinds_)
            if (kind.names(t.local) && !kind.holds(t.attr_ns("id", NS_MAIN_WORD))) throw Unproven{};
    }
    void end_element(int) override {}

  private:
    const std::vector<NoteReferences>& kinds_;
};

}  // namespace

bool in_source(const PartMap& parts, const std::string& name)
{
    return parts.contains(name) && parts.source_of(name) && !parts.holds_bytes(name);
}

bool proven_in_source(const PartMap& parts, const std::string& name,
                      const std::function<bool(XmlByteSource&)>& quiet)
{
    if (!in_source(parts, name)) return false;
    try {
        PartBytes bytes(parts, name);
        return quiet(bytes);
    } catch (const std::exception&) {
        return false;
    }
}

SheetPass sheet_pass(const std::string& part, XmlByteSource& source)
{
    SheetCheck check(part, false);
    SheetPlanner planner(part);
    XmlFanOut both({&check, &planner}, true);
    SheetPass out;
    out.passed = passes_whole(source, both);
    if (!out.passed) return out;
    out.quiet = !both.failed(0) && !check.corrections().changes();
    if (!both.failed(1)) out.plans = SheetPlans{planner.sheet_plan(), planner.count_plan()};
    return out;
}

std::optional<bool> known_quiet(const QuietSheets* known, const PartMap& parts, const std::string& name)
{
    if (!known) return std::nullopt;
    const auto it = known->find(name);
    if (it == known->end() || it->second.first != parts.revision(name)) return std::nullopt;
    return it->second.second;
}

bool references_held(XmlByteSource& source, const RelationshipIds& ids)
{
    ReferencesHeld pass(ids);
    return passes_whole(source, pass);
}

bool NoteReferences::names(std::string_view local) const
{
    return std::any_of(elements.begin(), elements.end(), [&](const char* e) { return local == e; });
}

bool note_references_held(XmlByteSource& source, const std::vector<NoteReferences>& kinds)
{
    NotesHeld pass(kinds);
    return passes_whole(source, pass);
}

}  // namespace ostrevo
