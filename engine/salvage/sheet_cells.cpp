// The check of the worksheets the salvage keeps: their rows and cells against what a sheet can
// hold, and the ranges that merges, data validations, conditional formats, hyperlinks and
// selections name.
#include "engine/salvage/sheet_cells.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/excel_checks.h"
#include "engine/repair/part_bytes.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/salvage/sheet_cells_internal.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_rewrite.h"

namespace ostrevo {

using namespace scaffolding_detail;
using namespace sheet_cells_detail;

namespace {

// Both corners are inclusive, so two ranges overlap as soon as they share one cell: A1:B2 and
// B2:C3 meet in B2, while A1:B2 and C1:D2 do not, as column 3 lies beyond column 2. The test
// relies on `first` holding the smaller column and row, which read_range sees to.
bool overlap(const Range& a, const Range& b)
{
    return a.first.col <= b.last.col && b.first.col <= a.last.col && a.first.row <= b.last.row &&
           b.first.row <= a.last.row;
}

// The comparison is exact, case included, so the caller must strip blanks first, as value_fits
// does.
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
    // The year must be four digits at the very start. After it only the character set is tested,
    // not the order of the parts or the calendar.
    if (s.size() < 4 || !all_digits(s.substr(0, 4))) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || std::strchr("-:.TZ+", c); });
}

}  // namespace

namespace sheet_cells_detail {

// Letters are read as digits of base 26 with A as 1, so "AB12" gives column 1 * 26 + 2 = 28 and
// row 12. Signs such as "$" are not accepted: "$A$1" fails at its first character.
std::optional<Cell> read_cell(std::string_view s)
{
    Cell c;
    size_t i = 0;
    // Setting bit 0x20 folds upper case onto lower case. The loop takes up to four letters, one
    // more than allowed, so that the next test can tell a reference with too many letters from a
    // good one while the column stays small.
    for (; i < s.size() && i < 4 && ((s[i] | 0x20) >= 'a' && (s[i] | 0x20) <= 'z'); ++i)
        c.col = c.col * 26 + ((s[i] | 0x20) - 'a' + 1);
    // Refuses a reference without letters, with more than three of them, without anything after
    // them ("AB"), or with more than seven characters left for the row. The last limit also keeps
    // the row sum far from overflow.
    if (i == 0 || i > 3 || i == s.size() || s.size() - i > 7) return std::nullopt;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        c.row = c.row * 10 + (s[i] - '0');
    }
    // The right number of letters and digits can still name a place outside the sheet: "A0" gets
    // this far and fails on its row.
    if (c.col > MAX_EXCEL_COL || c.row < 1 || c.row > MAX_EXCEL_ROW) return std::nullopt;
    return c;
}

// The corners may come in any order; the result is normalised, so "C5:A2" gives columns 1 to 3 and
// rows 2 to 5. With `need_two` a token without a colon is refused; otherwise a lone cell becomes a
// range whose two corners are the same.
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
    // A second colon stays in this half and makes read_cell fail on it, so "A1:B2:C3" is no range.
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
        // Trailing blanks leave `i` at the end and `j` equal to it. Without this test they would
        // add an empty token, which read_range_list would then count as an invalid range.
        if (j > i) out.emplace_back(list.substr(i, j - i));
        i = j;
    }
    return out;
}

// The result is a view into the caller's text, not a copy, so it may be used only while that text
// lives.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool all_digits(std::string_view s, size_t max_len)
{
    // An empty text is not a number here. The length limit lets callers convert the digits without
    // overflow: row_fault allows seven before it calls std::stoll.
    return !s.empty() && s.size() <= max_len &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number as a sheet stores one: a sign, digits with a fraction, an exponent.
bool is_number(std::string_view s)
{
    s = trimmed(s);
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "-" fail for want of a single digit.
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
        // An exponent mark needs one to three digits after its optional sign: "1E+05" passes, "1e"
        // and "1e1000" do not.
        if (exp == 0 || exp > 3) return false;
    }
    // Whatever the steps above did not consume makes the text invalid: for "1,5" the scan stops at
    // the comma with `i` at 1 of 3.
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
    // This tests only that the index is written as digits, ten at most; whether a shared string
    // with that index exists is not looked up here.
    if (type == "s") return all_digits(trimmed(value));
    if (type == "d") return is_iso_date(value);
    return true;  // str, inlineStr
}

bool is_cell_type(std::string_view type)
{
    // The empty string stands for a cell without a `t` attribute, which cell_tag_fault passes on
    // as "". value_fits then treats such a cell as a number.
    static const char* const types[] = {"", "n", "b", "e", "s", "str", "inlineStr", "d"};
    return std::any_of(std::begin(types), std::end(types), [&](const char* t) { return type == t; });
}

// `kept_` lives across calls, so a range is compared with those of earlier merges and with earlier
// tokens of its own reference. After "A1:B2" was kept, "B2:C3 D1:E1" returns only "D1:E1". Call
// this once per merge, in document order, or a merge would collide with itself.
std::vector<std::string> MergeRanges::keep(std::string_view ref)
{
    constexpr size_t kOverlapLimit = 20000;  // beyond, the pairwise overlap test would take too long
    std::vector<std::string> valid;
    for (const std::string& token : tokens_of(ref)) {
        const auto range = read_range(token, true);
        if (!range) continue;
        // Once the limit is reached, a range that can be read is kept without being compared.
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
    // The first condition matters for an empty or blank list, where zero valid tokens equal zero
    // tokens and the list would otherwise count as sound. For "A1 B0 C2:D4" two of three tokens
    // are valid, so `valid` holds "A1" and "C2:D4" and `sound` is false.
    list.sound = !list.valid.empty() && list.valid.size() == tokens.size();
    return list;
}

bool bad_selection(const std::optional<std::string>& active_cell, const std::optional<std::string>& sqref)
{
    // An absent attribute is no fault, but one that is present and empty is: "" is neither a cell
    // nor a sound list.
    return (active_cell && !read_cell(*active_cell)) || (sqref && !read_range_list(*sqref).sound);
}

}  // namespace sheet_cells_detail

namespace {

constexpr size_t kNone = EditPlan::kNone;

std::string joined(const std::vector<std::string>& tokens)
{
    std::string out;
    for (const std::string& t : tokens) out += (out.empty() ? "" : " ") + t;
    return out;
}

// The attributes without namespace that the worksheet elements readers map field by field may
// carry. In a sheet whose data may hold damage, any other one is a garbled name.
const std::map<std::string, std::set<std::string>>& known_attributes()
{
    // Built once, on the first call, and shared by later ones. An element name that is not a key
    // here is not judged by `garbled`, so leaving an element out is the way to exempt it.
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

}  // namespace

// An element of the main namespace that carries an attribute without namespace that it cannot
// carry, or names a range that is none. Extension lists are not looked into.
bool sheet_cells_detail::garbled(const XmlStartTag& t)
{
    if (!t.in(NS_MAIN_XLSX)) return false;
    const auto& known = known_attributes();
    const auto it = known.find(std::string(t.local));
    if (it == known.end()) return false;
    for (int i = 0; i < t.attribute_count(); ++i)
        if (t.attribute_uri(i).empty() && !it->second.count(std::string(t.attribute_local(i)))) return true;
    if (t.local == "mergeCell") return !read_range(t.attr("ref").value_or(""), true);
    if (t.local == "hyperlink") return !read_range(t.attr("ref").value_or(""), false);
    if (t.local == "dataValidation" || t.local == "conditionalFormatting" || t.local == "selection") {
        const auto sqref = t.attr("sqref");
        if (!sqref) return t.local != "selection";
        return !read_range_list(*sqref).sound;
    }
    return false;
}

namespace {

// The collections that go when the cut of a suspect sheet leaves them without members.
bool goes_when_emptied(std::string_view local)
{
    for (const char* c :
         {"mergeCells", "dataValidations", "hyperlinks", "conditionalFormatting", "tableParts", "cols"})
        if (local == c) return true;
    return false;
}

// The text of a cell's value gathered from its pieces, without the blanks at both ends: all of
// it that value_fits reads.
class ValueText
{
  public:
    void clear()
    {
        core_.clear();
        blanks_.clear();
    }
    void add(std::string_view piece)
    {
        for (const char c : piece) {
            if (is_blank(c)) {
                if (!core_.empty()) blanks_ += c;
                continue;
            }
            core_ += blanks_;
            blanks_.clear();
            core_ += c;
        }
    }
    std::string_view text() const { return core_; }

  private:
    std::string core_;    // from the first character that is no blank to the last one so far
    std::string blanks_;  // the blanks behind it, which stay out unless more text follows
};

// What the root's members are to the check.
enum class Role { other, data, merges, validations, formats, links, views };

Role role_of(const XmlStartTag& t)
{
    if (!t.in(NS_MAIN_XLSX)) return Role::other;
    if (t.local == "sheetData") return Role::data;
    if (t.local == "mergeCells") return Role::merges;
    if (t.local == "dataValidations") return Role::validations;
    if (t.local == "conditionalFormatting") return Role::formats;
    if (t.local == "hyperlinks") return Role::links;
    if (t.local == "sheetViews") return Role::views;
    return Role::other;
}

// What a garbled element does in a member of the root of a suspect sheet: ahead of the checked
// sheet data it goes alone; behind it, the first one marks where the damage begins.
enum class Walk { none, drop, cut };

}  // namespace

// A member of the root that may have to be counted again or go once its members change.
struct Collection
{
    size_t at = 0;
    Role role = Role::other;
    bool emptiable = false;  // goes when a cut leaves it without members
    bool counted = false;    // carries a count
    long long alive = 0;     // element members left by the garbled elements' removal and the cut
    long long removed = 0;   // members the range checks take out
    long long added = 0;     // members the split of merges adds
    bool changed = false;
    // For a conditional format, which is its own list of ranges: its action, and its new list
    // of ranges or none when it goes.
    std::optional<Action> action;
    std::optional<std::string> sqref;
};

// The rows and cells of one sheet data: what the check of a sheet whose data are not suspect
// takes out of them.
struct DataCorrections
{
    // The places of the rows and cells that go, with all they hold, as runs of places: a sheet
    // of millions of rows that go in a row holds one.
    std::vector<std::pair<size_t, size_t>> drops;
    std::vector<std::pair<size_t, const char*>> removals;
    long long cells_dropped = 0;
    long long attributes_dropped = 0;
};

struct SheetCheck::State
{
    std::string part;
    bool suspect = false;
    size_t last_data = kNone;

    size_t next = 0;      // the place of the next start tag
    long long cells = 0;  // cells met so far, wherever they stand
    bool sheet = false;   // the root is a worksheet
    size_t members = 0;   // members of the root met so far

    // The member of the root the pass is in.
    Role role = Role::other;
    Walk walk = Walk::none;
    int walk_skip = -1;         // depth of an extension list the garbled elements are not looked for in
    int dropped = -1;           // depth of a garbled element that goes, with all it holds
    size_t collection = kNone;  // its entry in `collections`, if it has one

    size_t cut = kNone;  // where a suspect sheet loses everything behind
    long long cells_before_cut = 0;
    long long garbled_removed = 0;

    // The sheet data being checked.
    bool in_data = false;
    DataCorrections data;
    long long last_row = 0;
    long long row = 0;
    long long last_col = 0;
    bool in_row = false;  // in a row that stays, whose cells are checked
    bool row_goes = false;
    size_t row_at = 0;
    long long row_cells = 0;
    // The member of a row being checked, a cell or not.
    bool in_member = false;
    size_t member_at = 0;
    long long member_cells = 0;
    Fault member_fault;
    bool member_garbled = false;
    int member_skip = -1;
    bool in_cell = false;
    bool in_value = false;
    bool value_elements = false;
    std::string type;
    CellChildren children;
    ValueText value;

    EditPlan plan;  // the garbled elements' removal and the range checks' edits
    std::vector<Collection> collections;
    MergeRanges merges;
    std::vector<Action> merge_actions, validation_actions, link_actions, selection_actions;

    void start_member_of_root(const XmlStartTag& t);
    void start_in_data(const XmlStartTag& t, size_t at, long long cells_before);
    void end_member_of_row();
    void check_ranges(const XmlStartTag& t, size_t at);
    void cut_at(size_t at, long long cells_before)
    {
        cut = at;
        cells_before_cut = cells_before;
    }
    Collection* current() { return collection == kNone ? nullptr : &collections[collection]; }
    // The element at `at` goes with all it holds, whose places run up to the next start tag's;
    // it joins the run of the element that went right before it.
    void drop_whole(size_t at)
    {
        if (!data.drops.empty() && data.drops.back().second == at)
            data.drops.back().second = next;
        else
            data.drops.emplace_back(at, next);
    }
};

SheetCheck::SheetCheck(std::string part, bool suspect, size_t last_data) : s_(std::make_unique<State>())
{
    s_->part = std::move(part);
    s_->suspect = suspect;
    s_->last_data = last_data;
}

SheetCheck::~SheetCheck() = default;

void SheetCheck::State::start_member_of_root(const XmlStartTag& t)
{
    const size_t ordinal = members++;
    role = role_of(t);
    walk = Walk::none;
    walk_skip = dropped = -1;
    collection = kNone;
    in_data = false;
    if (suspect && last_data != kNone && ordinal != last_data)
        walk = ordinal < last_data ? Walk::drop : Walk::cut;
    if (role == Role::data && (suspect ? ordinal == last_data : true)) {
        // Only the last sheet data counts: what an earlier one would lose stays.
        in_data = true;
        data = DataCorrections{};
        last_row = 0;
        in_row = row_goes = in_member = false;
    }
}

void SheetCheck::start_element(const XmlStartTag& t)
{
    State& s = *s_;
    const size_t at = s.next++;
    const long long cells_before = s.cells;
    if (t.is(NS_MAIN_XLSX, "c")) ++s.cells;
    if (t.depth == 0) {
        s.sheet = t.is(NS_MAIN_XLSX, "worksheet");
        return;
    }
    if (!s.sheet || s.cut != kNone) return;
    if (t.depth == 1) s.start_member_of_root(t);
    if (s.dropped >= 0) return;
    if (s.walk != Walk::none && s.walk_skip < 0) {
        if (t.is(NS_MAIN_XLSX, "extLst")) {
            s.walk_skip = t.depth;
        } else if (garbled(t)) {
            if (s.walk == Walk::cut) return s.cut_at(at, cells_before);
            s.plan.drop(at);
            ++s.garbled_removed;
            s.dropped = t.depth;
            return;
        }
    }
    if (t.depth == 1 && t.in(NS_MAIN_XLSX) && s.role != Role::data &&
        (s.role != Role::other || goes_when_emptied(t.local))) {
        Collection c;
        c.at = at;
        c.role = s.role;
        c.emptiable = goes_when_emptied(t.local);
        c.counted = t.attr("count").has_value();
        s.collection = s.collections.size();
        s.collections.push_back(std::move(c));
    }
    if (t.depth == 2)
        if (Collection* c = s.current()) ++c->alive;
    if (s.in_data)
        s.start_in_data(t, at, cells_before);
    else
        s.check_ranges(t, at);
}

void SheetCheck::State::start_in_data(const XmlStartTag& t, size_t at, long long cells_before)
{
    if (t.depth == 2) {
        long long number = 0;
        Fault f = row_fault(TagElement{t}, last_row, number);
        if (suspect) {
            if (garbled(t)) f.whole = true;
            if (f.any()) cut_at(at, cells_before);
            if (f.any()) return;
        }
        if (f.whole) {
            row_goes = true;
            row_at = at;
            row_cells = cells_before;
            return;
        }
        for (const char* key : f.attributes) data.removals.emplace_back(at, key);
        data.attributes_dropped += static_cast<long long>(f.attributes.size());
        last_row = row = number;
        last_col = 0;
        in_row = true;
        return;
    }
    if (t.depth == 3 && in_row) {
        in_member = true;
        member_at = at;
        member_cells = cells_before;
        member_fault = cell_tag_fault(TagElement{t}, row, last_col, type);
        member_garbled = false;
        member_skip = -1;
        in_cell = t.is(NS_MAIN_XLSX, "c");
        in_value = false;
        children = CellChildren{};
    } else if (!in_member) {
        return;
    } else if (t.depth == 4 && in_cell) {
        children.child(TagElement{t});
        in_value = t.is(NS_MAIN_XLSX, "v");
        value_elements = false;
        value.clear();
    } else if (t.depth == 5 && in_value) {
        value_elements = true;
    }
    // A suspect sheet loses a cell with a garbled element anywhere in it.
    if (suspect && member_skip < 0) {
        if (t.is(NS_MAIN_XLSX, "extLst"))
            member_skip = t.depth;
        else if (garbled(t))
            member_garbled = true;
    }
}

void SheetCheck::State::end_member_of_row()
{
    in_member = in_cell = in_value = false;
    Fault f = member_fault;
    if (children.fault() || (suspect && member_garbled)) f.whole = true;
    if (suspect) {
        if (f.any()) cut_at(member_at, member_cells);
        return;
    }
    if (f.whole) {
        drop_whole(member_at);
        data.cells_dropped += cells - member_cells;
        return;
    }
    for (const char* key : f.attributes) data.removals.emplace_back(member_at, key);
    data.attributes_dropped += static_cast<long long>(f.attributes.size());
}

// The ranges that merges, data validations, conditional formats, hyperlinks and selections name.
void SheetCheck::State::check_ranges(const XmlStartTag& t, size_t at)
{
    Collection* c = current();
    if (!c) return;
    if (role == Role::formats && t.depth == 1) {
        const std::string sqref = t.attr("sqref").value_or("");
        const RangeList list = read_range_list(sqref);
        if (list.sound) return;
        c->action = Action{list.valid.empty() ? ActionType::conditional_format_without_range_removed
                                              : ActionType::conditional_format_ranges_removed,
                           part,
                           {sqref}};
        if (!list.valid.empty()) c->sqref = joined(list.valid);
        return;
    }
    if (role == Role::merges && t.depth == 2 && t.is(NS_MAIN_XLSX, "mergeCell")) {
        const std::string ref = t.attr("ref").value_or("");
        const std::vector<std::string> valid = merges.keep(ref);
        if (merge_unchanged(valid, ref)) return;
        c->changed = true;
        merge_actions.push_back(
            {valid.size() > 1 ? ActionType::merge_split : ActionType::invalid_merge_removed, part, {ref}});
        if (valid.empty()) {
            plan.drop(at);
            ++c->removed;
            return;
        }
        plan.set(at, "ref", valid.front());
        for (size_t i = 1; i < valid.size(); ++i) plan.copy_after(at, {{"ref", valid[i]}});
        c->added += static_cast<long long>(valid.size()) - 1;
    } else if (role == Role::validations && t.depth == 2 && t.is(NS_MAIN_XLSX, "dataValidation")) {
        const std::string sqref = t.attr("sqref").value_or("");
        const RangeList list = read_range_list(sqref);
        if (list.sound) return;
        c->changed = true;
        if (list.valid.empty()) {
            validation_actions.push_back({ActionType::validation_without_range_removed, part, {sqref}});
            plan.drop(at);
            ++c->removed;
        } else {
            validation_actions.push_back({ActionType::validation_ranges_removed, part, {sqref}});
            plan.set(at, "sqref", joined(list.valid));
        }
    } else if (role == Role::links && t.depth == 2 && t.is(NS_MAIN_XLSX, "hyperlink")) {
        const std::string ref = t.attr("ref").value_or("");
        if (read_range(ref, false)) return;
        c->changed = true;
        link_actions.push_back({ActionType::invalid_hyperlink_removed, part, {ref}});
        plan.drop(at);
        ++c->removed;
    } else if (role == Role::views && t.depth == 3 && t.is(NS_MAIN_XLSX, "selection")) {
        // Selections are read in every member of a sheet view collection.
        if (!bad_selection(t.attr("activeCell"), t.attr("sqref"))) return;
        selection_actions.push_back({ActionType::invalid_selection_removed, part, {}});
        plan.drop(at);
    }
}

void SheetCheck::end_element(int depth)
{
    State& s = *s_;
    if (!s.sheet || depth == 0 || s.cut != kNone) return;
    if (depth == s.walk_skip) s.walk_skip = -1;
    if (depth == s.dropped) s.dropped = -1;
    if (s.in_data) {
        if (depth == s.member_skip) s.member_skip = -1;
        if (depth == 4 && s.in_value) {
            s.children.value(s.type, s.value_elements, s.value.text());
            s.in_value = false;
        } else if (depth == 3 && s.in_member) {
            s.end_member_of_row();
        } else if (depth == 2) {
            if (s.row_goes) {
                s.drop_whole(s.row_at);
                s.data.cells_dropped += s.cells - s.row_cells;
            }
            s.row_goes = s.in_row = false;
        }
    }
    if (depth == 1) {
        s.role = Role::other;
        s.in_data = false;
        s.collection = kNone;
        s.walk = Walk::none;
    }
}

void SheetCheck::text(int depth, std::string_view piece)
{
    if (s_->in_value && depth == 5) s_->value.add(piece);
}

// The tree reads the content of an entity inside a value as part of its text; the pass does
// not see it.
void SheetCheck::entity_reference(int depth)
{
    if (s_->in_value && depth == 5) throw XmlRewriteInexact();
}

SheetCorrections SheetCheck::corrections()
{
    State& s = *s_;
    SheetCorrections out;
    out.plan = std::move(s.plan);
    const std::string& name = s.part;
    const bool cut = s.cut != kNone;
    long long cells_dropped = s.data.cells_dropped;
    if (cut) {
        out.plan.drop_from(s.cut);
        cells_dropped = s.cells - s.cells_before_cut;
    } else {
        for (const auto& [from, to] : s.data.drops) out.plan.drop_run(from, to);
        for (const auto& [at, key] : s.data.removals) out.plan.remove(at, key);
    }
    if (cut)
        out.actions.push_back({ActionType::sheet_cut_at_damage, name, {std::to_string(cells_dropped)}});
    else if (cells_dropped)
        out.actions.push_back({ActionType::invalid_cells_removed, name, {std::to_string(cells_dropped)}});
    if (s.garbled_removed)
        out.actions.push_back({ActionType::garbled_elements_removed, name, {std::to_string(s.garbled_removed)}});
    if (!cut && s.data.attributes_dropped)
        out.actions.push_back(
            {ActionType::invalid_attributes_removed, name, {std::to_string(s.data.attributes_dropped)}});
    auto append = [&](std::vector<Action>& actions) {
        for (Action& a : actions) out.actions.push_back(std::move(a));
    };
    append(s.merge_actions);
    append(s.validation_actions);
    for (Collection& c : s.collections) {
        if (cut && c.emptiable && c.alive == 0) {
            out.plan.drop(c.at);
            continue;
        }
        if (c.role == Role::formats && c.action) {
            out.actions.push_back(std::move(*c.action));
            if (c.sqref)
                out.plan.set(c.at, "sqref", *c.sqref);
            else
                out.plan.drop(c.at);
        }
        if (!c.changed) continue;
        const long long left = c.alive - c.removed + c.added;
        if (left == 0)
            out.plan.drop(c.at);
        else if (c.counted)
            out.plan.set(c.at, "count", std::to_string(left));
    }
    append(s.link_actions);
    append(s.selection_actions);
    return out;
}

void LastSheetData::start_element(const XmlStartTag& t)
{
    if (t.depth == 0) {
        sheet_ = t.is(NS_MAIN_XLSX, "worksheet");
        return;
    }
    if (t.depth != 1) return;
    if (t.is(NS_MAIN_XLSX, "sheetData")) last_ = children_;
    ++children_;
}

namespace {

// The check of a worksheet over the bytes `open` gives, once for each pass it needs; nullopt
// when they do not pass strictly or hold what the pass cannot read as the tree would.
std::optional<SheetCorrections> check_bytes(const std::function<std::unique_ptr<XmlByteSource>()>& open,
                                            const std::string& name, bool suspect)
{
    size_t last_data = kNone;
    if (suspect) {
        LastSheetData find;
        if (!passes_whole(*open(), find)) return std::nullopt;
        last_data = find.place();
    }
    SheetCheck check(name, suspect, last_data);
    if (!passes_whole(*open(), check)) return std::nullopt;
    return check.corrections();
}

}  // namespace

void validate_worksheets(PartMap& parts, const std::set<std::string>& suspect, RepairReport& report,
                         const LogCallback& log, const KnownSheets* known)
{
    for (const std::string& name : parts.names()) {
        if (!is_worksheet_part(name)) continue;
        const bool damaged = suspect.count(name) != 0;
        // A sheet still in the source that the pass over it found sound is not read again.
        if (!damaged) {
            const std::optional<bool> quiet = known_quiet(known, parts, name);
            if (quiet && *quiet) continue;
        }
        auto from_part = [&]() -> std::unique_ptr<XmlByteSource> {
            return std::make_unique<PartBytes>(parts, name);
        };
        std::optional<SheetCorrections> fix;
        std::string corrected;
        try {
            fix = check_bytes(from_part, name, damaged);
            if (fix && fix->changes()) {
                PartBytes bytes(parts, name);
                corrected = apply_plan(bytes, fix->plan, bytes.size());
            }
        } catch (const std::exception&) {
            fix.reset();
        }
        if (!fix) {
            // What a pass cannot read as the tree would (a document type, an encoding that does
            // not keep ASCII) is read through the tree and checked in the bytes it writes.
            const std::optional<ParsedXml> tree = parse_part(parts, name);
            if (!tree) continue;
            const std::string recovered = serialize_part(*tree);
            auto from_recovered = [&]() -> std::unique_ptr<XmlByteSource> {
                return std::make_unique<XmlMemorySource>(recovered);
            };
            fix = check_bytes(from_recovered, name, damaged);
            if (!fix || !fix->changes()) continue;
            XmlMemorySource bytes(recovered);
            corrected = apply_plan(bytes, fix->plan, recovered.size());
        }
        if (!fix->changes()) continue;
        parts.set(name, std::move(corrected));
        add_actions(report, std::move(fix->actions));
        _log(log, "Sprawdzono dane arkusza: " + name);
    }
}

}  // namespace ostrevo
