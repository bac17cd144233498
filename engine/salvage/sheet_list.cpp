// The workbook's sheet list after the salvage: entries whose relationship or part is gone
// leave it with their defined names, and a workbook left without a sheet keeps one.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/salvage/scaffolding_internal.h"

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

}  // namespace

void drop_missing_sheets(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    std::optional<ParsedXml> wb = parse_part(parts, WORKBOOK);
    if (!wb || !parts.contains(WORKBOOK_RELS)) return;
    const std::map<std::string, std::string> targets = relationship_targets(parts, WORKBOOK_RELS);
    if (!is_element(wb->root, NS_MAIN_XLSX, "workbook")) return;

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

}  // namespace ostrevo::scaffolding_detail
