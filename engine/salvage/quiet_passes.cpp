// The salvage's passes over parts: whether a part still in the source can stay there unread, and
// the one pass over a worksheet that the steps reading every sheet share.
#include "engine/salvage/quiet_passes.h"

#include <algorithm>
#include <exception>
#include <string>

#include "engine/repair/dangling_references.h"
#include "engine/repair/part_bytes.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/report.h"
#include "engine/salvage/cell_references.h"
#include "engine/salvage/sheet_cells.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_rewrite.h"

namespace ostrevo {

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

namespace {

// Gathers the values of the attributes in the relationships namespace: the ids a part refers
// through.
class RelationshipIdsSeen : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag& t) override
    {
        for (int i = 0; i < t.attribute_count(); ++i)
            if (t.attribute_uri(i) == NS_DOC_REL) ids.emplace(t.attribute_value(i, scratch_));
    }
    void end_element(int) override {}

    std::set<std::string> ids;

  private:
    std::string scratch_;
};

}  // namespace

SheetPass sheet_pass(const std::string& part, XmlByteSource& source)
{
    SheetCheck check(part, false);
    SheetPlanner planner(part);
    scaffolding_detail::CellReachTaker reach;
    RelationshipIdsSeen ids;
    XmlFanOut all({&check, &planner, &reach, &ids}, true);
    SheetPass out;
    out.passed = passes_whole(source, all);
    if (!out.passed) return out;
    out.quiet = !all.failed(0) && !check.corrections().changes();
    if (!all.failed(1)) out.plans = SheetPlans{planner.sheet_plan(), planner.count_plan()};
    if (!all.failed(2)) out.cells = reach.reach();
    if (!all.failed(3)) out.relationship_ids = std::move(ids.ids);
    return out;
}

const SheetFacts* known_facts(const KnownSheets* known, const PartMap& parts, const std::string& name)
{
    if (!known || !parts.contains(name)) return nullptr;
    const auto it = known->find(name);
    if (it == known->end() || it->second.revision != parts.revision(name)) return nullptr;
    return &it->second;
}

std::optional<bool> known_quiet(const KnownSheets* known, const PartMap& parts, const std::string& name)
{
    const SheetFacts* facts = known_facts(known, parts, name);
    if (!facts) return std::nullopt;
    return facts->quiet;
}

bool refers_only_to_held(const KnownSheets* known, const PartMap& parts, const std::string& name)
{
    const SheetFacts* facts = known_facts(known, parts, name);
    if (!facts || !facts->relationship_ids) return false;
    if (facts->relationship_ids->empty()) return true;
    // No relationship is read with an empty id: an empty value names none.
    const std::set<std::string> held = held_relationship_ids(parts, name);
    return std::all_of(facts->relationship_ids->begin(), facts->relationship_ids->end(),
                       [&](const std::string& id) { return !id.empty() && held.count(id); });
}

bool NoteReferences::names(std::string_view local) const
{
    return std::any_of(elements.begin(), elements.end(), [&](const char* e) { return local == e; });
}

}  // namespace ostrevo
