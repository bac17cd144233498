// The workbook's sheet list corrected by one rule over the workbook's pass: entries whose
// relationship or part is gone leave it with their defined names.
#include "engine/repair/sheet_list.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/repair/part_bytes.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo {

namespace {

// The relationships among the root's children that have an id and a target.
class TargetsReader : public XmlStreamHandler
{
  public:
    explicit TargetsReader(const std::string& rels_part) : rels_part_(rels_part) {}

    void start_element(const XmlStartTag& tag) override
    {
        if (tag.depth != 1) return;
        const RelationshipFields rel = relationship_of(tag);
        if (!rel.id || !rel.target || rel.target->empty()) return;
        targets[*rel.id] = rel.target_mode == "External" ? "" : _normalize_rel_target(rels_part_, *rel.target);
    }
    void end_element(int) override {}

    std::map<std::string, std::string> targets;

  private:
    const std::string& rels_part_;
};

// Whether a formula names one of the removed sheets, quoted or not.
bool refers_to_removed(const std::string& formula, const std::vector<std::string>& removed)
{
    for (const std::string& sheet : removed) {
        if (sheet.empty()) continue;
        std::string quoted = "'";
        for (char c : sheet) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        if (formula.find(quoted + "'!") != std::string::npos ||
            formula.find(sheet + "!") != std::string::npos)
            return true;
    }
    return false;
}

// The namespaces one open element brings into scope, for the search of the prefix that names
// the relationships namespace.
struct Scope
{
    std::vector<std::pair<std::string, std::string>> declared;  // (prefix, "" for the default; URI)
    std::optional<std::string> own;  // the element's prefix, when its own namespace is that one
};

Scope scope_of(const XmlStartTag& t)
{
    Scope s;
    for (int i = 0; i < t.namespace_count(); ++i)
        s.declared.emplace_back(std::string(t.namespace_prefix(i)), std::string(t.namespace_uri(i)));
    if (t.in(NS_DOC_REL)) s.own = std::string(t.prefix);
    return s;
}

// The prefix of the relationships namespace in scope at an element, whose scopes from the
// element itself out to the root are `chain`, as xmlSearchNsByHref finds it: going outwards,
// at each element its declarations in their order, then (but for the element itself) its own
// namespace; the first that names the namespace under a prefix no element nearer declares
// again. An empty prefix is the default namespace's. Nullopt when there is none.
std::optional<std::string> relationships_prefix(const std::vector<const Scope*>& chain)
{
    const auto declared_nearer = [&](size_t k, const std::string& prefix) {
        for (size_t j = 0; j < k; ++j)
            for (const auto& [p, uri] : chain[j]->declared)
                if (p == prefix) return true;
        return false;
    };
    for (size_t k = 0; k < chain.size(); ++k) {
        for (const auto& [prefix, uri] : chain[k]->declared)
            if (uri == NS_DOC_REL && !declared_nearer(k, prefix)) return prefix;
        if (k > 0 && chain[k]->own && !declared_nearer(k, *chain[k]->own)) return chain[k]->own;
    }
    return std::nullopt;
}

// What a pass over the workbook reads for its sheet list: the last list and its entries, the
// elements a missing list goes after, the defined names and the views, each element by its
// place among the start tags; and the prefixes in scope where an entry is bound.
class WorkbookReader : public XmlStreamHandler
{
  public:
    struct Entry
    {
        size_t at = EditPlan::kNone;  // kNone for an entry the rule adds
        std::string name;
        std::optional<std::string> id;  // the entry's relationship
        // The prefix of the relationships namespace in scope at the entry (for the first one).
        std::optional<std::string> relationships;
    };
    struct DefinedName
    {
        size_t at;
        std::string name;
        std::optional<std::string> local_sheet;
        std::string formula;  // the text before its first child that is no text
    };
    struct View
    {
        size_t at;
        std::optional<std::string> active_tab;
        std::optional<std::string> first_sheet;
    };

    void start_element(const XmlStartTag& t) override
    {
        const size_t at = next_++;
        formula_open_ = false;
        if (t.depth <= 2) {
            scopes_.resize(static_cast<size_t>(t.depth));
            scopes_.push_back(scope_of(t));
        }
        if (t.depth == 0) {
            workbook = t.is(NS_MAIN_XLSX, "workbook");
            root_prefix = std::string(t.prefix);
            for (const auto& [prefix, uri] : scopes_[0].declared)
                if (prefix == "r") root_declares_r = true;
            // An entry in a list the rule adds finds what the root declares.
            const Scope none;
            new_list_entry = relationships_prefix({&none, &scopes_[0]});
        } else if (t.depth == 1) {
            root_has_children = true;
            holder_ = Holder::other;
            if (!t.in(NS_MAIN_XLSX)) return;
            if (t.local == "sheets") {
                holder_ = Holder::sheets;
                list = at;
                entries.clear();
                const Scope none;
                new_entry = relationships_prefix({&none, &scopes_[1], &scopes_[0]});
            } else if (t.local == "definedNames") {
                holder_ = Holder::names;
            } else if (t.local == "bookViews") {
                holder_ = Holder::views;
            }
            for (const char* name :
                 {"fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews"})
                if (t.local == name) list_after = at;
        } else if (t.depth == 2) {
            if (holder_ == Holder::sheets && t.is(NS_MAIN_XLSX, "sheet")) {
                Entry e{at, t.attr("name").value_or(""), t.attr_ns("id", NS_DOC_REL), std::nullopt};
                if (entries.empty())
                    e.relationships = relationships_prefix({&scopes_[2], &scopes_[1], &scopes_[0]});
                entries.push_back(std::move(e));
            } else if (holder_ == Holder::names && t.is(NS_MAIN_XLSX, "definedName")) {
                names.push_back({at, t.attr("name").value_or(""), t.attr("localSheetId"), ""});
                formula_open_ = true;
            } else if (holder_ == Holder::views && t.is(NS_MAIN_XLSX, "workbookView")) {
                views.push_back({at, t.attr("activeTab"), t.attr("firstSheet")});
            }
        }
    }
    void end_element(int) override { formula_open_ = false; }
    void text(int depth, std::string_view piece) override
    {
        other_node(depth, false);
        if (formula_open_ && depth == 3) names.back().formula += piece;
    }
    void comment(int depth) override { other_node(depth, true); }
    void processing_instruction(int depth, std::string_view) override { other_node(depth, true); }
    void entity_reference(int depth) override { other_node(depth, true); }

    bool workbook = false;
    std::string root_prefix;
    bool root_declares_r = false;
    bool root_has_children = false;
    size_t list = EditPlan::kNone;              // the last sheet list
    size_t list_after = EditPlan::kNone;        // the last element a missing list goes after
    std::vector<Entry> entries;                 // those of the last list
    std::optional<std::string> new_entry;       // the prefix an entry added to the last list finds
    std::optional<std::string> new_list_entry;  // the same for an entry of a list added
    std::vector<DefinedName> names;
    std::vector<View> views;

  private:
    // A node that is no element: a child of the root, and the end of a formula when no text.
    void other_node(int depth, bool ends_formula)
    {
        if (depth == 1) root_has_children = true;
        if (ends_formula) formula_open_ = false;
    }

    enum class Holder { other, sheets, names, views };
    Holder holder_ = Holder::other;
    bool formula_open_ = false;
    size_t next_ = 0;
    std::vector<Scope> scopes_;  // of the open elements down to depth 2
};

// The correction of the sheet list read by `wb`, as correct_sheet_list tells.
PartCorrections sheet_list_corrections(const PartMap& parts, const WorkbookReader& wb,
                                       const std::map<std::string, std::string>& targets,
                                       const BindFirstSheet& bind, SheetBinding& binding)
{
    PartCorrections out;
    if (!wb.workbook) return out;
    std::vector<WorkbookReader::Entry> entries = wb.entries;
    const bool added = entries.empty();
    if (added) {
        entries.push_back({EditPlan::kNone, "Arkusz1", std::nullopt,
                           wb.list != EditPlan::kNone ? wb.new_entry : wb.new_list_entry});
        out.actions.push_back({ActionType::sheet_entry_added, WORKBOOK_PART, {"Arkusz1"}});
    }
    std::vector<bool> gone(entries.size(), false);
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto it = entries[i].id ? targets.find(*entries[i].id) : targets.end();
        gone[i] = it == targets.end() || it->second.empty() || !parts.contains(it->second);
    }
    const size_t kept = static_cast<size_t>(std::count(gone.begin(), gone.end(), false));
    if (kept == entries.size()) return {};

    const std::string p = wb.root_prefix.empty() ? "" : wb.root_prefix + ":";
    std::vector<std::pair<std::string, std::string>> added_attributes = {{"name", "Arkusz1"},
                                                                         {"sheetId", "1"}};
    if (kept == 0) {
        if (!bind) return {};
        WorkbookReader::Entry& first = entries[0];
        binding = bind(first.id);
        if (binding.failed) return {};
        if (binding.make_part)
            out.actions.push_back({ActionType::empty_sheet_created, binding.part, {}});
        else
            out.actions.push_back({ActionType::sheet_bound, binding.part, {first.name}});
        // The id takes the prefix in scope; without one the root declares r, unless it holds r
        // for another namespace: then the id goes without namespace.
        std::optional<std::string> prefix = first.relationships;
        if (!prefix && !wb.root_declares_r) {
            out.plan.declare(0, "r", NS_DOC_REL);
            prefix = "r";
        }
        if (added)
            added_attributes.emplace_back(prefix && !prefix->empty() ? *prefix + ":id" : "id", binding.id);
        else if (prefix)
            out.plan.set_in(first.at, NS_DOC_REL, *prefix, "id", binding.id);
        else
            out.plan.set(first.at, "id", binding.id);
        gone[0] = false;
    }
    if (added) {
        const std::string entry = empty_element(p + "sheet", added_attributes);
        if (wb.list != EditPlan::kNone)
            out.plan.append(wb.list, entry);
        else if (const std::string list = "<" + p + "sheets>" + entry + "</" + p + "sheets>";
                 wb.list_after != EditPlan::kNone)
            out.plan.insert_after(wb.list_after, list);
        else if (wb.root_has_children)
            out.plan.prepend(0, list);
        else
            out.plan.append(0, list);
    }

    std::vector<std::string> removed;
    std::vector<long long> new_index(entries.size(), -1);
    long long remaining = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!gone[i]) {
            new_index[i] = remaining++;
            continue;
        }
        removed.push_back(entries[i].name);
        out.actions.push_back({ActionType::sheet_without_part_removed, WORKBOOK_PART, {entries[i].name}});
        out.plan.drop(entries[i].at);
    }
    for (const WorkbookReader::DefinedName& d : wb.names) {
        bool drop = refers_to_removed(d.formula, removed);
        if (d.local_sheet) {
            const auto index = read_declared_count(*d.local_sheet);
            if (index && *index >= 0 && static_cast<size_t>(*index) < new_index.size()) {
                if (new_index[*index] < 0)
                    drop = true;
                else
                    out.plan.set(d.at, "localSheetId", std::to_string(new_index[*index]));
            }
        }
        if (!drop) continue;
        out.actions.push_back({ActionType::defined_name_removed, WORKBOOK_PART, {d.name}});
        out.plan.drop(d.at);
    }
    for (const WorkbookReader::View& v : wb.views)
        for (const auto& [key, value] :
             {std::pair{"activeTab", &v.active_tab}, std::pair{"firstSheet", &v.first_sheet}}) {
            if (!*value) continue;
            const auto index = read_declared_count(**value);
            if (!index || *index >= remaining) out.plan.set(v.at, key, "0");
        }
    return out;
}

}  // namespace

std::optional<std::map<std::string, std::string>> relationship_targets_by_id(const PartMap& parts,
                                                                             const std::string& rels_part)
{
    if (!parts.contains(rels_part)) return std::nullopt;
    try {
        TargetsReader reader(rels_part);
        PartBytes bytes(parts, rels_part);
        if (passes_whole(bytes, reader)) return std::move(reader.targets);
        // One that a pass cannot read as the tree would (another encoding, a document type) is
        // read from its tree's bytes.
        const std::string tree = serialize_part(_safe_xml(parts.get(rels_part)));
        TargetsReader again(rels_part);
        if (tree_passes(tree, again)) return std::move(again.targets);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<CorrectedPart> correct_sheet_list(PartMap& parts, const std::map<std::string, std::string>& targets,
                                                const BindFirstSheet& bind, SheetBinding& binding)
{
    const TreeAwareRule rule = [&](XmlByteSource& bytes, bool of_tree) -> std::optional<PartCorrections> {
        binding = {};
        WorkbookReader wb;
        if (!rule_passes(bytes, of_tree, wb)) return std::nullopt;
        return sheet_list_corrections(parts, wb, targets, bind, binding);
    };
    return correct_part(parts, WORKBOOK_PART, rule);
}

void drop_sheets_without_part(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    if (!parts.contains(WORKBOOK_PART)) return;
    const auto targets = relationship_targets_by_id(parts, WORKBOOK_RELS_PART);
    if (!targets) return;
    SheetBinding binding;
    if (std::optional<CorrectedPart> fixed = correct_sheet_list(parts, *targets, {}, binding))
        store_correction(parts, WORKBOOK_PART, std::move(*fixed), report, log,
                         std::string("Usunięto odwołania do brakujących arkuszy: ") + WORKBOOK_PART);
}

}  // namespace ostrevo
