// The check of the worksheets the salvage keeps: their rows and cells against what a sheet can
// hold, and the ranges that merges, data validations, conditional formats, hyperlinks and
// selections name.
#include "engine/salvage/sheet_cells.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/excel_checks.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/salvage/sheet_cells_internal.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {

using namespace scaffolding_detail;
using namespace sheet_cells_detail;

namespace {

bool overlap(const Range& a, const Range& b)
{
    return a.first.col <= b.last.col && b.first.col <= a.last.col && a.first.row <= b.last.row &&
           b.first.row <= a.last.row;
}

bool is_error_value(std::string_view s)
{
    for (const char* e :
         {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA"})
        if (s == e) return true;
    return false;
}

// An ISO 8601 date and time: digits, "-", ":", ".", "T", "Z" and "+", starting with a year.
bool is_iso_date(std::string_view s)
{
    s = trimmed(s);
    if (s.size() < 4 || !all_digits(s.substr(0, 4))) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || std::strchr("-:.TZ+", c); });
}

}  // namespace

namespace sheet_cells_detail {

std::optional<Cell> read_cell(std::string_view s)
{
    Cell c;
    size_t i = 0;
    for (; i < s.size() && i < 4 && ((s[i] | 0x20) >= 'a' && (s[i] | 0x20) <= 'z'); ++i)
        c.col = c.col * 26 + ((s[i] | 0x20) - 'a' + 1);
    if (i == 0 || i > 3 || i == s.size() || s.size() - i > 7) return std::nullopt;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        c.row = c.row * 10 + (s[i] - '0');
    }
    if (c.col > MAX_EXCEL_COL || c.row < 1 || c.row > MAX_EXCEL_ROW) return std::nullopt;
    return c;
}

std::optional<Range> read_range(std::string_view token, bool need_two)
{
    const size_t colon = token.find(':');
    if (colon == std::string_view::npos) {
        if (need_two) return std::nullopt;
        const auto c = read_cell(token);
        if (!c) return std::nullopt;
        return Range{*c, *c};
    }
    const auto a = read_cell(token.substr(0, colon));
    const auto b = read_cell(token.substr(colon + 1));
    if (!a || !b) return std::nullopt;
    return Range{{std::min(a->col, b->col), std::min(a->row, b->row)},
                 {std::max(a->col, b->col), std::max(a->row, b->row)}};
}

std::vector<std::string> tokens_of(std::string_view list)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && is_blank(list[i])) ++i;
        size_t j = i;
        while (j < list.size() && !is_blank(list[j])) ++j;
        if (j > i) out.emplace_back(list.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool all_digits(std::string_view s, size_t max_len)
{
    return !s.empty() && s.size() <= max_len &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number as a sheet stores one: a sign, digits with a fraction, an exponent.
bool is_number(std::string_view s)
{
    s = trimmed(s);
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
        if (exp == 0 || exp > 3) return false;
    }
    return i == s.size();
}

bool is_boolean(std::string_view s)
{
    s = trimmed(s);
    return s == "0" || s == "1" || s == "true" || s == "false";
}

// An empty value is no value: a formula's result not yet computed, as some writers leave it.
bool value_fits(std::string_view type, std::string_view value)
{
    if (trimmed(value).empty()) return true;
    if (type.empty() || type == "n") return is_number(value);
    if (type == "b") return is_boolean(value);
    if (type == "e") return is_error_value(trimmed(value));
    if (type == "s") return all_digits(trimmed(value));
    if (type == "d") return is_iso_date(value);
    return true;  // str, inlineStr
}

bool is_cell_type(std::string_view type)
{
    static const char* const types[] = {"", "n", "b", "e", "s", "str", "inlineStr", "d"};
    return std::any_of(std::begin(types), std::end(types), [&](const char* t) { return type == t; });
}

std::vector<std::string> MergeRanges::keep(std::string_view ref)
{
    constexpr size_t kOverlapLimit = 20000;  // beyond, the pairwise overlap test would take too long
    std::vector<std::string> valid;
    for (const std::string& token : tokens_of(ref)) {
        const auto range = read_range(token, true);
        if (!range) continue;
        if (kept_.size() < kOverlapLimit &&
            std::any_of(kept_.begin(), kept_.end(), [&](const Range& k) { return overlap(k, *range); }))
            continue;
        kept_.push_back(*range);
        valid.push_back(token);
    }
    return valid;
}

RangeList read_range_list(std::string_view sqref)
{
    RangeList list;
    const std::vector<std::string> tokens = tokens_of(sqref);
    for (const std::string& token : tokens)
        if (read_range(token, false)) list.valid.push_back(token);
    list.sound = !list.valid.empty() && list.valid.size() == tokens.size();
    return list;
}

bool bad_selection(const std::optional<std::string>& active_cell, const std::optional<std::string>& sqref)
{
    return (active_cell && !read_cell(*active_cell)) || (sqref && !read_range_list(*sqref).sound);
}

}  // namespace sheet_cells_detail

namespace {

std::string joined(const std::vector<std::string>& tokens)
{
    std::string out;
    for (const std::string& t : tokens) out += (out.empty() ? "" : " ") + t;
    return out;
}

bool is_main(const xmlNode* node, const char* local) { return is_element(node, NS_MAIN_XLSX, local); }

// An element of the tree as the sheet's rules read it.
struct TreeElement
{
    const xmlNode* node;
    bool is(const char* local) const { return is_main(node, local); }
    std::optional<std::string> attr(const char* name) const { return ostrevo::attr(node, name); }
};

std::vector<xmlNode*> element_children(xmlNode* parent)
{
    std::vector<xmlNode*> out;
    for (xmlNode* c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.push_back(c);
    return out;
}

std::string text_of(const xmlNode* node)
{
    xmlChar* t = xmlNodeGetContent(node);
    std::string out = t ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    return out;
}

// The attributes without namespace that the worksheet elements readers map field by field may
// carry. In a sheet whose data may hold damage, any other one is a garbled name.
const std::map<std::string, std::set<std::string>>& known_attributes()
{
    static const std::map<std::string, std::set<std::string>> known = {
        {"sheetPr",
         {"syncHorizontal", "syncVertical", "syncRef", "transitionEvaluation", "transitionEntry", "published",
          "codeName", "filterMode", "enableFormatConditionsCalculation"}},
        {"tabColor", {"auto", "indexed", "rgb", "theme", "tint"}},
        {"outlinePr", {"applyStyles", "summaryBelow", "summaryRight", "showOutlineSymbols"}},
        {"pageSetUpPr", {"autoPageBreaks", "fitToPage"}},
        {"dimension", {"ref"}},
        {"sheetView",
         {"windowProtection", "showFormulas", "showGridLines", "showRowColHeaders", "showZeros",
          "rightToLeft", "tabSelected", "showRuler", "showOutlineSymbols", "defaultGridColor",
          "showWhiteSpace", "view", "topLeftCell", "colorId", "zoomScale", "zoomScaleNormal",
          "zoomScaleSheetLayoutView", "zoomScalePageLayoutView", "workbookViewId"}},
        {"pane", {"xSplit", "ySplit", "topLeftCell", "activePane", "state"}},
        {"selection", {"pane", "activeCell", "activeCellId", "sqref"}},
        {"sheetFormatPr",
         {"baseColWidth", "defaultColWidth", "defaultRowHeight", "customHeight", "zeroHeight", "thickTop",
          "thickBottom", "outlineLevelRow", "outlineLevelCol"}},
        {"col",
         {"min", "max", "width", "style", "hidden", "bestFit", "customWidth", "phonetic", "outlineLevel",
          "collapsed"}},
        {"row",
         {"r", "spans", "s", "customFormat", "ht", "hidden", "customHeight", "outlineLevel", "collapsed",
          "thickTop", "thickBot", "ph"}},
        {"c", {"r", "s", "t", "cm", "vm", "ph"}},
        {"f", {"t", "aca", "ref", "dt2D", "dtr", "del1", "del2", "r1", "r2", "ca", "si", "bx"}},
        {"sheetProtection", {"password",      "algorithmName",     "hashValue",
                             "saltValue",     "spinCount",         "sheet",
                             "objects",       "scenarios",         "formatCells",
                             "formatColumns", "formatRows",        "insertColumns",
                             "insertRows",    "insertHyperlinks",  "deleteColumns",
                             "deleteRows",    "selectLockedCells", "sort",
                             "autoFilter",    "pivotTables",       "selectUnlockedCells"}},
        {"autoFilter", {"ref"}},
        {"mergeCells", {"count"}},
        {"mergeCell", {"ref"}},
        {"conditionalFormatting", {"pivot", "sqref"}},
        {"cfRule",
         {"type", "dxfId", "priority", "stopIfTrue", "aboveAverage", "percent", "bottom", "operator", "text",
          "timePeriod", "rank", "stdDev", "equalAverage"}},
        {"dataValidations", {"disablePrompts", "xWindow", "yWindow", "count"}},
        {"dataValidation",
         {"type", "errorStyle", "imeMode", "operator", "allowBlank", "showDropDown", "showInputMessage",
          "showErrorMessage", "errorTitle", "error", "promptTitle", "prompt", "sqref"}},
        {"hyperlink", {"ref", "location", "tooltip", "display"}},
        {"printOptions", {"horizontalCentered", "verticalCentered", "headings", "gridLines", "gridLinesSet"}},
        {"pageMargins", {"left", "right", "top", "bottom", "header", "footer"}},
        {"pageSetup",
         {"paperSize", "paperHeight", "paperWidth", "scale", "firstPageNumber", "fitToWidth", "fitToHeight",
          "pageOrder", "orientation", "usePrinterDefaults", "blackAndWhite", "draft", "cellComments",
          "useFirstPageNumber", "errors", "horizontalDpi", "verticalDpi", "copies"}},
        {"headerFooter", {"differentOddEven", "differentFirst", "scaleWithDoc", "alignWithMargins"}},
        {"tableParts", {"count"}},
    };
    return known;
}

// An element of the main namespace that carries an attribute without namespace that it cannot
// carry, or names a range that is none. Extension lists are not looked into (first_garbled).
bool garbled(xmlNode* node)
{
    if (!node->ns || !node->ns->href ||
        std::strcmp(reinterpret_cast<const char*>(node->ns->href), NS_MAIN_XLSX) != 0)
        return false;
    const auto& known = known_attributes();
    const auto it = known.find(reinterpret_cast<const char*>(node->name));
    if (it == known.end()) return false;
    for (xmlAttr* a = node->properties; a; a = a->next)
        if (!a->ns && !it->second.count(reinterpret_cast<const char*>(a->name))) return true;
    if (is_main(node, "mergeCell")) return !read_range(attr(node, "ref").value_or(""), true);
    if (is_main(node, "hyperlink")) return !read_range(attr(node, "ref").value_or(""), false);
    if (is_main(node, "dataValidation") || is_main(node, "conditionalFormatting") ||
        is_main(node, "selection")) {
        const auto sqref = attr(node, "sqref");
        if (!sqref) return !is_main(node, "selection");
        return !read_range_list(*sqref).sound;
    }
    return false;
}

// The garbled elements of the subtree of `top`, `top` included, in document order, outside
// extension lists, whose content other namespaces define, and not within each other; at most
// `limit` of them. Walks without recursion.
std::vector<xmlNode*> garbled_in(xmlNode* top, size_t limit)
{
    std::vector<xmlNode*> found;
    xmlNode* node = top;
    while (node && found.size() < limit) {
        const bool element = node->type == XML_ELEMENT_NODE;
        const bool looked_into = element && !is_main(node, "extLst");
        const bool bad = looked_into && garbled(node);
        if (bad) found.push_back(node);
        if (looked_into && !bad && node->children) {
            node = node->children;
            continue;
        }
        while (node != top && !node->next) node = node->parent;
        if (node == top) break;
        node = node->next;
    }
    return found;
}

xmlNode* first_garbled(xmlNode* top)
{
    const std::vector<xmlNode*> found = garbled_in(top, 1);
    return found.empty() ? nullptr : found.front();
}

// The cell's own fault in row `row`, whose last cell so far stands in column `last_col`.
Fault cell_fault(xmlNode* c, long long row, long long& last_col)
{
    std::string type;
    Fault f = cell_tag_fault(TreeElement{c}, row, last_col, type);
    if (!is_main(c, "c")) return f;
    CellChildren children;
    for (xmlNode* k : element_children(c)) {
        children.child(TreeElement{k});
        if (is_main(k, "v")) children.value(type, !element_children(k).empty(), text_of(k));
    }
    if (children.fault()) f.whole = true;
    return f;
}

long long cells_in(xmlNode* node)
{
    long long n = is_main(node, "c") ? 1 : 0;
    for_each_descendant_element(node, [&](xmlNode* d) { n += is_main(d, "c"); });
    return n;
}

// Everything behind `node` in document order within the root: its later siblings and those of
// each ancestor below the root.
std::vector<xmlNode*> everything_behind(xmlNode* node, xmlNode* root)
{
    std::vector<xmlNode*> out;
    for (xmlNode* at = node; at && at != root; at = at->parent)
        for (xmlNode* s = at->next; s; s = s->next)
            if (s->type == XML_ELEMENT_NODE) out.push_back(s);
    return out;
}

// What the check of one sheet's rows and cells did.
struct CellOutcome
{
    long long cells_dropped = 0;
    long long attributes_dropped = 0;
    long long garbled_removed = 0;  // garbled elements ahead of the cells of a suspect sheet
    bool cut = false;               // a suspect sheet lost everything from its first invalid item on
};

CellOutcome check_cells(xmlNode* root, bool suspect)
{
    CellOutcome out;
    xmlNode* data = nullptr;
    for (xmlNode* c : element_children(root))
        if (is_main(c, "sheetData")) data = c;
    if (!data) return out;
    // In a sheet that may hold damage, a garbled element ahead of the cells goes alone: what
    // stands before the cells describes the sheet and holds no data; one behind the cells
    // marks where the damage begins, as an invalid cell does.
    if (suspect) {
        for (xmlNode* top : element_children(root)) {
            if (top == data) break;
            const std::vector<xmlNode*> bad = garbled_in(top, SIZE_MAX);
            out.garbled_removed += static_cast<long long>(bad.size());
            for (auto it = bad.rbegin(); it != bad.rend(); ++it) remove_with_following_text(*it);
        }
    }
    std::vector<xmlNode*> drop;
    auto drop_attributes = [&](xmlNode* node, const Fault& f) {
        for (const char* key : f.attributes) {
            xmlUnsetProp(node, X(key));
            ++out.attributes_dropped;
        }
    };
    xmlNode* first_bad = nullptr;
    long long last_row = 0;
    for (xmlNode* row : element_children(data)) {
        long long number = 0;
        Fault fault = row_fault(TreeElement{row}, last_row, number);
        if (suspect && garbled(row)) fault.whole = true;
        if (fault.any() && suspect) {
            first_bad = row;
            break;
        }
        if (fault.whole) {
            drop.push_back(row);
            continue;
        }
        drop_attributes(row, fault);
        last_row = number;
        long long last_col = 0;
        for (xmlNode* c : element_children(row)) {
            Fault cf = cell_fault(c, number, last_col);
            if (suspect && first_garbled(c)) cf.whole = true;
            if (cf.any() && suspect) {
                first_bad = c;
                break;
            }
            if (cf.whole)
                drop.push_back(c);
            else
                drop_attributes(c, cf);
        }
        if (first_bad) break;
    }
    if (suspect && !first_bad)
        for (xmlNode* s = data->next; s && !first_bad; s = s->next)
            if (s->type == XML_ELEMENT_NODE) first_bad = first_garbled(s);
    if (first_bad) {
        out.cut = true;
        drop = everything_behind(first_bad, root);
        drop.insert(drop.begin(), first_bad);
    }
    for (xmlNode* node : drop) out.cells_dropped += cells_in(node);
    // Later nodes first: an earlier one may hold them.
    for (auto it = drop.rbegin(); it != drop.rend(); ++it) remove_with_following_text(*it);
    // A collection the cut left without members goes too.
    if (out.cut)
        for (xmlNode* c : element_children(root)) {
            if (!element_children(c).empty()) continue;
            for (const char* collection : {"mergeCells", "dataValidations", "hyperlinks",
                                           "conditionalFormatting", "tableParts", "cols"})
                if (is_main(c, collection)) {
                    remove_with_following_text(c);
                    break;
                }
        }
    return out;
}

// Sets or drops a collection's count after its members changed; drops it when none is left.
void recount(xmlNode* collection)
{
    if (element_children(collection).empty()) {
        remove_with_following_text(collection);
        return;
    }
    if (attr(collection, "count"))
        set_attr(collection, "count", std::to_string(element_children(collection).size()));
}

// Merges: each names one range of two cells or more; one of several ranges is split into one
// merge per range; an invalid range goes, and so does one that overlaps a merge before it.
void check_merges(xmlNode* root, const std::string& part, std::vector<Action>& actions)
{
    MergeRanges kept;
    for (xmlNode* merges : element_children(root)) {
        if (!is_main(merges, "mergeCells")) continue;
        bool changed = false;
        for (xmlNode* merge : element_children(merges)) {
            if (!is_main(merge, "mergeCell")) continue;
            const std::string ref = attr(merge, "ref").value_or("");
            const std::vector<std::string> valid = kept.keep(ref);
            if (merge_unchanged(valid, ref)) continue;
            changed = true;
            if (valid.empty()) {
                actions.push_back({ActionType::invalid_merge_removed, part, {ref}});
                remove_with_following_text(merge);
                continue;
            }
            actions.push_back({valid.size() > 1 ? ActionType::merge_split : ActionType::invalid_merge_removed,
                               part,
                               {ref}});
            set_attr(merge, "ref", valid.front());
            xmlNode* after = merge;
            for (size_t i = 1; i < valid.size(); ++i) {
                xmlNode* copy = xmlNewDocNode(merge->doc, merge->ns, X("mergeCell"), nullptr);
                xmlNewProp(copy, X("ref"), X(valid[i].c_str()));
                after = xmlAddNextSibling(after, copy);
            }
        }
        if (changed) recount(merges);
    }
}

// A list of references (`sqref`) on the members of `collection`: invalid ranges leave the
// list, a member left without one goes.
void check_range_lists(xmlNode* root, const char* collection, const char* member, ActionType without_range,
                       ActionType bad_ranges, const std::string& part, std::vector<Action>& actions)
{
    for (xmlNode* holder : element_children(root)) {
        if (!is_main(holder, collection)) continue;
        // Conditional formats are collections of their own, members of the root.
        const bool self = std::strcmp(collection, member) == 0;
        std::vector<xmlNode*> members = self ? std::vector<xmlNode*>{holder} : element_children(holder);
        bool changed = false;
        for (xmlNode* m : members) {
            if (!is_main(m, member)) continue;
            const std::string sqref = attr(m, "sqref").value_or("");
            const RangeList list = read_range_list(sqref);
            if (list.sound) continue;
            const std::vector<std::string>& valid = list.valid;
            changed = true;
            actions.push_back({valid.empty() ? without_range : bad_ranges, part, {sqref}});
            if (valid.empty())
                remove_with_following_text(m);
            else
                set_attr(m, "sqref", joined(valid));
        }
        if (changed && !self) recount(holder);
    }
}

void check_hyperlinks(xmlNode* root, const std::string& part, std::vector<Action>& actions)
{
    for (xmlNode* links : element_children(root)) {
        if (!is_main(links, "hyperlinks")) continue;
        bool changed = false;
        for (xmlNode* link : element_children(links)) {
            if (!is_main(link, "hyperlink")) continue;
            const std::string ref = attr(link, "ref").value_or("");
            if (read_range(ref, false)) continue;
            changed = true;
            actions.push_back({ActionType::invalid_hyperlink_removed, part, {ref}});
            remove_with_following_text(link);
        }
        if (changed) recount(links);
    }
}

void check_selections(xmlNode* root, const std::string& part, std::vector<Action>& actions)
{
    for (xmlNode* views : element_children(root)) {
        if (!is_main(views, "sheetViews")) continue;
        for (xmlNode* view : element_children(views))
            for (xmlNode* sel : element_children(view)) {
                if (!is_main(sel, "selection")) continue;
                if (!bad_selection(attr(sel, "activeCell"), attr(sel, "sqref"))) continue;
                actions.push_back({ActionType::invalid_selection_removed, part, {}});
                remove_with_following_text(sel);
            }
    }
}

}  // namespace

void validate_worksheets(PartMap& parts, const std::set<std::string>& suspect, RepairReport& report,
                         const LogCallback& log, const QuietSheets* known)
{
    for (const std::string& name : parts.names()) {
        if (!is_worksheet_part(name)) continue;
        // A sheet still in the source that a pass proves sound is not read whole into a tree.
        if (!suspect.count(name)) {
            const std::optional<bool> quiet = known_quiet(known, parts, name);
            if (quiet ? *quiet : proven_in_source(parts, name, sheet_check_quiet)) continue;
        }
        std::optional<ParsedXml> sheet = parse_part(parts, name);
        if (!sheet || !is_main(sheet->root, "worksheet")) continue;
        std::vector<Action> actions;
        const CellOutcome cells = check_cells(sheet->root, suspect.count(name) != 0);
        if (cells.cut)
            actions.push_back({ActionType::sheet_cut_at_damage, name, {std::to_string(cells.cells_dropped)}});
        else if (cells.cells_dropped)
            actions.push_back(
                {ActionType::invalid_cells_removed, name, {std::to_string(cells.cells_dropped)}});
        if (cells.garbled_removed)
            actions.push_back(
                {ActionType::garbled_elements_removed, name, {std::to_string(cells.garbled_removed)}});
        if (cells.attributes_dropped)
            actions.push_back(
                {ActionType::invalid_attributes_removed, name, {std::to_string(cells.attributes_dropped)}});
        check_merges(sheet->root, name, actions);
        check_range_lists(sheet->root, "dataValidations", "dataValidation",
                          ActionType::validation_without_range_removed, ActionType::validation_ranges_removed,
                          name, actions);
        check_range_lists(sheet->root, "conditionalFormatting", "conditionalFormatting",
                          ActionType::conditional_format_without_range_removed,
                          ActionType::conditional_format_ranges_removed, name, actions);
        check_hyperlinks(sheet->root, name, actions);
        check_selections(sheet->root, name, actions);
        if (actions.empty() && !cells.cut) continue;
        parts.set(name, serialize_part(*sheet));
        add_actions(report, std::move(actions));
        _log(log, "Sprawdzono dane arkusza: " + name);
    }
}

}  // namespace ostrevo
