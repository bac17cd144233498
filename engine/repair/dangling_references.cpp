// References through relationships that a part's relationship part does not hold, removed by one
// rule over the part's pass.
#include "engine/repair/dangling_references.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/repair/part_correction.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_rewrite.h"

namespace ostrevo {

namespace {

// Elements that are nothing but a pointer through a relationship: without it they go whole.
// Any other attribute in the relationships namespace that names no relationship is dropped
// from its element, which stays.
bool is_pointer_element(const XmlStartTag& t)
{
    static const std::set<std::string_view> sheet = {"drawing",   "legacyDrawing", "legacyDrawingHF",
                                                     "picture",   "tablePart",     "externalReference",
                                                     "pivotCache"};
    static const std::set<std::string_view> word = {"headerReference", "footerReference"};
    if (t.in(NS_MAIN_XLSX)) return sheet.count(t.local) != 0;
    if (t.in(NS_MAIN_WORD)) return word.count(t.local) != 0;
    return false;
}

// The removal of references through relationships that a part's relationship part does not
// hold, as a rule over a pass. Each such attribute goes from its element; a pointer element goes
// whole, a collection it leaves without members goes too, and one that keeps some counts them
// anew. The ids are asked for once a reference is met, so that the relationship part is read
// only for a part that refers through one.
class DanglingReferences : public XmlStreamHandler
{
  public:
    DanglingReferences(std::string part, RelationshipIds ids) : part_(std::move(part)), ids_(std::move(ids))
    {
    }

    void start_element(const XmlStartTag& t) override
    {
        const size_t at = next_++;
        if (!open_.empty()) ++open_.back().children;
        open_.push_back(Open{at, t.attr("count").has_value(), !open_.empty() && open_.back().gone});
        // A workbook's sheet entry is the sheet-list rule's (sheet_list.h): without its id it
        // would be no sheet at all.
        if (part_ == "xl/workbook.xml" && t.depth == 2 && t.is(NS_MAIN_XLSX, "sheet")) return;
        // The root is no pointer: a reference there goes alone (a pivot cache's to its records).
        const bool pointer = t.depth > 0 && is_pointer_element(t);
        for (int i = 0; i < t.attribute_count(); ++i) {
            if (t.attribute_uri(i) != NS_DOC_REL) continue;
            // No relationship is read with an empty id: an empty value names none.
            const std::string_view value = t.attribute_value(i, scratch_);
            if (!value.empty() && ids_().count(std::string(value))) continue;
            if (!pointer) {
                singles_.push_back(describe(t.local, value));
                plan_.remove_in(at, NS_DOC_REL, std::string(t.attribute_local(i)));
                continue;
            }
            // One inside a pointer element that goes whole goes with it.
            if (!open_.back().gone) go_whole(t, at);
            return;
        }
    }
    void end_element(int) override
    {
        const Open closed = open_.back();
        open_.pop_back();
        if (closed.removed == 0) return;
        const long long left = closed.children - closed.gone_at_last;
        if (!open_.empty() && left == 0) {
            plan_.drop(closed.at);
            ++open_.back().emptied;
        } else if (closed.counted) {
            plan_.set(closed.at, "count", std::to_string(left));
        }
    }
    void comment(int) override { ++open_.back().children; }
    void processing_instruction(int, std::string_view) override { ++open_.back().children; }

    // The edits and the actions, once the pass has ended well: the attributes that go alone,
    // then the pointer elements, each in document order.
    EditPlan& plan() { return plan_; }
    std::vector<Action> actions() const
    {
        std::vector<Action> out = singles_;
        out.insert(out.end(), wholes_.begin(), wholes_.end());
        return out;
    }

  private:
    struct Open
    {
        size_t at = 0;
        bool counted = false;    // carries a count
        bool gone = false;       // goes whole, or stands in an element that does
        long long children = 0;  // elements, comments and instructions
        long long removed = 0;   // pointer elements that go
        // The pointer elements go in document order, and each time the element is counted anew,
        // or goes once it holds nothing: members it loses that way count only when one of its
        // own pointer elements goes after them.
        long long emptied = 0;       // members that went for holding nothing more
        long long gone_at_last = 0;  // members gone when its last pointer element went
    };

    Action describe(std::string_view element, std::string_view id) const
    {
        return {ActionType::missing_part_reference_removed, part_, {std::string(element), std::string(id)}};
    }

    // The action names the element's first reference, whichever it is.
    void go_whole(const XmlStartTag& t, size_t at)
    {
        for (int i = 0; i < t.attribute_count(); ++i)
            if (t.attribute_uri(i) == NS_DOC_REL) {
                wholes_.push_back(describe(t.local, t.attribute_value(i, scratch_)));
                break;
            }
        plan_.drop(at);
        open_.back().gone = true;
        Open& parent = open_[open_.size() - 2];
        ++parent.removed;
        parent.gone_at_last = parent.removed + parent.emptied;
    }

    std::string part_;
    RelationshipIds ids_;
    std::vector<Open> open_;
    size_t next_ = 0;
    std::string scratch_;
    EditPlan plan_;
    std::vector<Action> singles_;
    std::vector<Action> wholes_;
};

}  // namespace

std::set<std::string> held_relationship_ids(const PartMap& parts, const std::string& part)
{
    // Read from its tree: the ids are asked for in the middle of the pass over the part, where
    // no second pass can run.
    const std::string rels = rels_part_of(part);
    if (!parts.contains(rels)) return {};
    try {
        return _relationship_ids(_safe_xml(parts.get(rels)).root);
    } catch (const XmlParseError&) {
        return {};
    }
}

void drop_dangling_references_among(PartMap& parts, RepairReport& report, const LogCallback& log,
                                    const std::function<bool(const std::string&)>& among)
{
    for (const std::string& name : parts.names()) {
        if (!_is_xml_part(name) || !refers_through_relationships(name)) continue;
        if (among && !among(name)) continue;
        std::optional<std::set<std::string>> held;
        const RelationshipIds ids = [&]() -> const std::set<std::string>& {
            if (!held) held = held_relationship_ids(parts, name);
            return *held;
        };
        const PartRule rule = [&](XmlByteSource& bytes) -> std::optional<PartCorrections> {
            DanglingReferences refs(name, ids);
            if (!passes_whole(bytes, refs)) return std::nullopt;
            return PartCorrections{std::move(refs.plan()), refs.actions()};
        };
        // Only a part that declares the relationships namespace can refer through one.
        const auto refers = [](const std::string& bytes) {
            return bytes.find(NS_DOC_REL) != std::string::npos;
        };
        if (std::optional<CorrectedPart> fixed = correct_part(parts, name, rule, refers))
            store_correction(parts, name, std::move(*fixed), report, log,
                             "Usunięto odwołania do brakujących części: " + name);
    }
}

void drop_dangling_references(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    drop_dangling_references_among(parts, report, log, {});
}

namespace {

// The part whose relationships a relationship part "{folder}/_rels/{file name}.rels" holds.
std::optional<std::string> owner_of(const std::string& rels_part)
{
    const std::string tail = ".rels";
    const size_t folder = rels_part.rfind("_rels/");
    if (!is_relationship_part(rels_part) || folder == std::string::npos ||
        (folder > 0 && rels_part[folder - 1] != '/'))
        return std::nullopt;
    const std::string file = rels_part.substr(folder + 6, rels_part.size() - folder - 6 - tail.size());
    if (file.empty() || file.find('/') != std::string::npos) return std::nullopt;
    return rels_part.substr(0, folder) + file;
}

}  // namespace

void drop_lost_relationship_references(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    std::set<std::string> among;
    for (const Finding& f : report.findings)
        if (f.code == "DANGLING_RELATIONSHIP_ID" || f.code == "MISSING_SHEET_REL_ID") among.insert(f.part);
    for (const Action& a : report.actions) {
        // A part whose XML the repair recovered or cut to its sound beginning, or whose
        // relationship part it did so with, was not judged in the source.
        const bool recovered = a.type == ActionType::xml_recovered || a.type == ActionType::large_part_start_kept;
        if (recovered) among.insert(a.part);
        if (recovered || a.type == ActionType::orphan_relationship_removed ||
            a.type == ActionType::unreadable_part_skipped || a.type == ActionType::large_part_left_out)
            if (const std::optional<std::string> owner = owner_of(a.part)) among.insert(*owner);
    }
    if (among.empty()) return;
    drop_dangling_references_among(parts, report, log,
                                   [&](const std::string& name) { return among.count(name) > 0; });
}

}  // namespace ostrevo
