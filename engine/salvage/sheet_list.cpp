// The workbook's sheet list after the salvage: entries whose relationship or part is gone
// leave it with their defined names, and a workbook left without a sheet keeps one.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo::scaffolding_detail {

namespace {

constexpr const char* WORKBOOK = "xl/workbook.xml";
constexpr const char* WORKBOOK_RELS = "xl/_rels/workbook.xml.rels";

// What the steps of the pruning report: actions for the report, lines for the log.
struct Notes
{
    std::vector<Action> actions;
    std::vector<std::string> lines;
};

// The internal relationships of a relationship part: id -> resolved target, "" for an
// external one.
std::map<std::string, std::string> relationship_targets(const PartMap& parts, const std::string& rels_part)
{
    std::map<std::string, std::string> out;
    std::optional<ParsedXml> rels = parse_part(parts, rels_part);
    if (!rels) return out;
    for (xmlNode* r = rels->root->children; r; r = r->next) {
        if (r->type != XML_ELEMENT_NODE) continue;
        const auto id = attr(r, "Id");
        const auto target = attr(r, "Target");
        if (!id || !target || target->empty()) continue;
        if (attr(r, "TargetMode") == "External") {
            out[*id] = "";
            continue;
        }
        out[*id] = _normalize_rel_target(rels_part, *target);
    }
    return out;
}

// The workbook's sheet list. A workbook cut before its sheet list gets one, where the list
// stands in a workbook.
xmlNode* sheet_list_of(ParsedXml& wb)
{
    xmlNode* sheets = nullptr;
    for (xmlNode* s = wb.root->children; s; s = s->next)
        if (is_element(s, NS_MAIN_XLSX, "sheets")) sheets = s;
    if (sheets) return sheets;
    xmlNode* after = nullptr;
    for (xmlNode* c = wb.root->children; c; c = c->next)
        for (const char* name :
             {"fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews"})
            if (is_element(c, NS_MAIN_XLSX, name)) after = c;
    sheets = xmlNewDocNode(wb.doc.get(), wb.root->ns, X("sheets"), nullptr);
    if (after)
        xmlAddNextSibling(after, sheets);
    else if (wb.root->children)
        xmlAddPrevSibling(wb.root->children, sheets);
    else
        xmlAddChild(wb.root, sheets);
    return sheets;
}

// The sheet entries of the list. An empty list gets an entry without a relationship, which
// the binding of the first sheet ties to a worksheet.
std::vector<xmlNode*> sheet_entries(ParsedXml& wb, xmlNode* sheets, Notes& notes)
{
    std::vector<xmlNode*> entries;
    for (xmlNode* e = sheets->children; e; e = e->next)
        if (is_element(e, NS_MAIN_XLSX, "sheet")) entries.push_back(e);
    if (entries.empty()) {
        xmlNode* entry = xmlNewChild(sheets, wb.root->ns, X("sheet"), nullptr);
        xmlNewProp(entry, X("name"), X("Arkusz1"));
        xmlNewProp(entry, X("sheetId"), X("1"));
        entries.push_back(entry);
        notes.actions.push_back({ActionType::sheet_entry_added, WORKBOOK, {"Arkusz1"}});
    }
    return entries;
}

// For each entry, whether its relationship or the part it leads to is gone.
std::vector<bool> entries_without_part(const PartMap& parts, const std::vector<xmlNode*>& entries,
                                       const std::map<std::string, std::string>& targets)
{
    std::vector<bool> gone(entries.size(), false);
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto id = attr_ns(entries[i], "id", NS_DOC_REL);
        const auto it = id ? targets.find(*id) : targets.end();
        gone[i] = it == targets.end() || it->second.empty() || !parts.contains(it->second);
    }
    return gone;
}

// The worksheet the sheet a workbook keeps is bound to: the first worksheet part present, or
// a new empty worksheet.
std::string worksheet_to_keep(PartMap& parts, xmlNode* entry, Notes& notes)
{
    const std::vector<std::string> present = numbered_parts(parts, "xl/worksheets/sheet", ".xml");
    if (!present.empty()) {
        notes.actions.push_back(
            {ActionType::sheet_bound, present.front(), {attr(entry, "name").value_or("")}});
        return present.front();
    }
    const std::string part = "xl/worksheets/sheet1.xml";
    parts.set(part, std::string(DECL) + "<worksheet xmlns=\"" + NS_MAIN_XLSX + "\"><sheetData/></worksheet>");
    notes.actions.push_back({ActionType::empty_sheet_created, part, {}});
    return part;
}

// The id of the workbook's relationship to `part`: one it already has serves; otherwise one
// is added, under the entry's own id when that is free. Nullopt when the workbook's
// relationship part does not parse.
std::optional<std::string> relationship_to(PartMap& parts, xmlNode* entry, const std::string& part,
                                           const std::map<std::string, std::string>& targets, Notes& notes)
{
    std::string id;
    for (const auto& [rid, target] : targets)
        if (target == part) id = rid;
    if (!id.empty()) return id;
    std::optional<ParsedXml> rels = parse_part(parts, WORKBOOK_RELS);
    if (!rels) return std::nullopt;
    IdSource ids(_relationship_ids(rels->root));
    id = attr_ns(entry, "id", NS_DOC_REL).value_or("");
    if (id.empty() || targets.count(id)) id = ids.next();
    if (!append_relationships(parts, WORKBOOK_RELS,
                              {{id, std::string(REL) + "worksheet", target_from("xl", part)}}))
        return std::nullopt;
    notes.lines.push_back("Odbudowano relacje: " + std::string(WORKBOOK_RELS));
    return id;
}

// A workbook needs a sheet: the first entry stays, bound to a worksheet. False when the
// workbook's relationship part cannot take the binding.
bool bind_first_sheet(PartMap& parts, ParsedXml& wb, xmlNode* entry,
                      const std::map<std::string, std::string>& targets, Notes& notes)
{
    const std::string part = worksheet_to_keep(parts, entry, notes);
    const std::optional<std::string> id = relationship_to(parts, entry, part, targets, notes);
    if (!id) return false;
    xmlNs* r_ns = xmlSearchNsByHref(wb.doc.get(), entry, X(NS_DOC_REL));
    if (!r_ns) r_ns = xmlNewNs(wb.root, X(NS_DOC_REL), X("r"));
    xmlSetNsProp(entry, r_ns, X("id"), X(id->c_str()));
    return true;
}

// The sheets removed from the list, and the new position of each entry (-1 for a removed one).
struct Removal
{
    std::vector<std::string> names;
    std::vector<long long> new_index;
    long long remaining = 0;
};

Removal remove_entries(const std::vector<xmlNode*>& entries, const std::vector<bool>& gone, Notes& notes)
{
    Removal removal;
    removal.new_index.assign(entries.size(), -1);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!gone[i]) {
            removal.new_index[i] = removal.remaining++;
            continue;
        }
        const std::string name = attr(entries[i], "name").value_or("");
        removal.names.push_back(name);
        notes.actions.push_back({ActionType::sheet_without_part_removed, WORKBOOK, {name}});
        remove_with_following_text(entries[i]);
    }
    return removal;
}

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

// Defined names of a removed sheet, or whose formula refers to one, go; the sheet index of
// the others follows the remaining sheets.
void drop_names_of_removed_sheets(xmlNode* workbook, const Removal& removal, Notes& notes)
{
    for (xmlNode* s = workbook->children; s; s = s->next) {
        if (!is_element(s, NS_MAIN_XLSX, "definedNames")) continue;
        std::vector<xmlNode*> names;
        for (xmlNode* d = s->children; d; d = d->next)
            if (is_element(d, NS_MAIN_XLSX, "definedName")) names.push_back(d);
        for (xmlNode* d : names) {
            bool drop = refers_to_removed(leading_text(d), removal.names);
            if (const auto local = attr(d, "localSheetId")) {
                const auto index = read_declared_count(*local);
                if (index && *index >= 0 && static_cast<size_t>(*index) < removal.new_index.size()) {
                    if (removal.new_index[*index] < 0)
                        drop = true;
                    else
                        set_attr(d, "localSheetId", std::to_string(removal.new_index[*index]));
                }
            }
            if (!drop) continue;
            notes.actions.push_back(
                {ActionType::defined_name_removed, WORKBOOK, {attr(d, "name").value_or("")}});
            remove_with_following_text(d);
        }
    }
}

// The views name sheets by position; one beyond the remaining sheets points to the first.
void point_views_at_remaining_sheets(xmlNode* workbook, long long remaining)
{
    for (xmlNode* v = workbook->children; v; v = v->next) {
        if (!is_element(v, NS_MAIN_XLSX, "bookViews")) continue;
        for (xmlNode* w = v->children; w; w = w->next) {
            if (!is_element(w, NS_MAIN_XLSX, "workbookView")) continue;
            for (const char* key : {"activeTab", "firstSheet"}) {
                const auto value = attr(w, key);
                if (!value) continue;
                const auto index = read_declared_count(*value);
                if (!index || *index >= remaining) set_attr(w, key, "0");
            }
        }
    }
}

// The sheet list in a tree, for a workbook whose pass cannot say what it needs: one without a
// sheet list or without a sheet that stays, whose first entry is bound to a worksheet (an
// attribute in the relationships namespace, perhaps with its declaration), or one the pass
// cannot read as it is.
void drop_missing_sheets_in_tree(PartMap& parts, const std::map<std::string, std::string>& targets,
                                 RepairReport& report, const LogCallback& log)
{
    std::optional<ParsedXml> wb = parse_part(parts, WORKBOOK);
    if (!wb || !is_element(wb->root, NS_MAIN_XLSX, "workbook")) return;

    Notes notes;
    const std::vector<xmlNode*> entries = sheet_entries(*wb, sheet_list_of(*wb), notes);
    std::vector<bool> gone = entries_without_part(parts, entries, targets);
    const size_t kept = static_cast<size_t>(std::count(gone.begin(), gone.end(), false));
    if (kept == entries.size()) return;
    if (kept == 0 && !entries.empty()) {
        if (!bind_first_sheet(parts, *wb, entries[0], targets, notes)) return;
        gone[0] = false;
    }

    const Removal removal = remove_entries(entries, gone, notes);
    drop_names_of_removed_sheets(wb->root, removal, notes);
    point_views_at_remaining_sheets(wb->root, removal.remaining);
    parts.set(WORKBOOK, serialize_part(*wb));
    add_actions(report, std::move(notes.actions));
    for (const std::string& l : notes.lines) _log(log, l);
    _log(log, std::string("Usunięto odwołania do brakujących arkuszy: ") + WORKBOOK);
}

// What a pass over the workbook reads of its sheet list (the last one), its defined names and
// its views, each element by its place among the start tags.
class SheetListReader : public XmlStreamHandler
{
  public:
    struct Entry
    {
        size_t at;
        std::string name;
        std::optional<std::string> id;  // the entry's relationship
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
        if (t.depth == 0) {
            workbook = t.is(NS_MAIN_XLSX, "workbook");
        } else if (t.depth == 1) {
            holder_ = Holder::other;
            if (t.is(NS_MAIN_XLSX, "sheets")) {
                holder_ = Holder::sheets;
                has_list = true;
                entries.clear();
            } else if (t.is(NS_MAIN_XLSX, "definedNames")) {
                holder_ = Holder::names;
            } else if (t.is(NS_MAIN_XLSX, "bookViews")) {
                holder_ = Holder::views;
            }
        } else if (t.depth == 2) {
            if (holder_ == Holder::sheets && t.is(NS_MAIN_XLSX, "sheet")) {
                entries.push_back({at, t.attr("name").value_or(""), t.attr_ns("id", NS_DOC_REL)});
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
        if (formula_open_ && depth == 3) names.back().formula += piece;
    }
    void comment(int) override { formula_open_ = false; }
    void processing_instruction(int, std::string_view) override { formula_open_ = false; }
    void entity_reference(int) override { formula_open_ = false; }

    bool workbook = false;
    bool has_list = false;
    std::vector<Entry> entries;
    std::vector<DefinedName> names;
    std::vector<View> views;

  private:
    enum class Holder { other, sheets, names, views };
    Holder holder_ = Holder::other;
    bool formula_open_ = false;
    size_t next_ = 0;
};

// The removal of the sheet entries whose part is gone, as a rule over the workbook's pass, for
// a workbook in which a sheet stays: the entries go, then the defined names of the sheets they
// were or whose formula names one, the others' sheet index following the sheets that stay, and
// views beyond the sheets left point to the first. Nullopt when the workbook needs the tree.
std::optional<PartCorrections> sheet_list_corrections(const PartMap& parts, const SheetListReader& wb,
                                                      const std::map<std::string, std::string>& targets)
{
    PartCorrections out;
    if (!wb.workbook) return out;
    if (!wb.has_list || wb.entries.empty()) return std::nullopt;
    Removal removal;
    removal.new_index.assign(wb.entries.size(), -1);
    for (size_t i = 0; i < wb.entries.size(); ++i) {
        const auto& id = wb.entries[i].id;
        const auto it = id ? targets.find(*id) : targets.end();
        if (it != targets.end() && !it->second.empty() && parts.contains(it->second))
            removal.new_index[i] = removal.remaining++;
    }
    if (removal.remaining == static_cast<long long>(wb.entries.size())) return out;
    if (removal.remaining == 0) return std::nullopt;
    for (size_t i = 0; i < wb.entries.size(); ++i) {
        if (removal.new_index[i] >= 0) continue;
        removal.names.push_back(wb.entries[i].name);
        out.actions.push_back({ActionType::sheet_without_part_removed, WORKBOOK, {wb.entries[i].name}});
        out.plan.drop(wb.entries[i].at);
    }
    for (const SheetListReader::DefinedName& d : wb.names) {
        bool drop = refers_to_removed(d.formula, removal.names);
        if (d.local_sheet) {
            const auto index = read_declared_count(*d.local_sheet);
            if (index && *index >= 0 && static_cast<size_t>(*index) < removal.new_index.size()) {
                if (removal.new_index[*index] < 0)
                    drop = true;
                else
                    out.plan.set(d.at, "localSheetId", std::to_string(removal.new_index[*index]));
            }
        }
        if (!drop) continue;
        out.actions.push_back({ActionType::defined_name_removed, WORKBOOK, {d.name}});
        out.plan.drop(d.at);
    }
    for (const SheetListReader::View& v : wb.views)
        for (const auto& [key, value] :
             {std::pair{"activeTab", &v.active_tab}, std::pair{"firstSheet", &v.first_sheet}}) {
            if (!*value) continue;
            const auto index = read_declared_count(**value);
            if (!index || *index >= removal.remaining) out.plan.set(v.at, key, "0");
        }
    return out;
}

}  // namespace

void drop_missing_sheets(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    if (!parts.contains(WORKBOOK) || !parts.contains(WORKBOOK_RELS)) return;
    const std::map<std::string, std::string> targets = relationship_targets(parts, WORKBOOK_RELS);
    // Once the workbook's pass cannot say what it needs, the tree does all of it.
    bool tree = false;
    const PartRule rule = [&](XmlByteSource& bytes) -> std::optional<PartCorrections> {
        if (tree) return std::nullopt;
        SheetListReader wb;
        std::optional<PartCorrections> out;
        if (passes_whole(bytes, wb)) out = sheet_list_corrections(parts, wb, targets);
        tree = !out;
        return out;
    };
    std::optional<CorrectedPart> fixed = correct_part(parts, WORKBOOK, rule);
    if (!fixed) {
        if (tree) drop_missing_sheets_in_tree(parts, targets, report, log);
        return;
    }
    parts.set(WORKBOOK, std::move(fixed->bytes));
    add_actions(report, std::move(fixed->actions));
    _log(log, std::string("Usunięto odwołania do brakujących arkuszy: ") + WORKBOOK);
}

}  // namespace ostrevo::scaffolding_detail
