// The rules by which the salvage's check of the worksheets judges rows, cells and the ranges a
// sheet names. They read an element through a view: `is(local)` for an element of the sheet's
// namespace, `attr(name)` for an attribute without namespace, `each_attr(visit)` for all of
// those in one walk over the tag.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo::sheet_cells_detail {

struct Cell
{
    long long col = 0;
    long long row = 0;
};

// A cell reference: one to three letters and one to seven digits, within the sheet.
std::optional<Cell> read_cell(std::string_view s);

struct Range
{
    Cell first;
    Cell last;
};

// A cell, or two cells joined by ":", as the corners of a range.
std::optional<Range> read_range(std::string_view token, bool need_two);

// The white space that separates the references of a list and surrounds numbers.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<std::string> tokens_of(std::string_view list);
std::string_view trimmed(std::string_view s);
bool all_digits(std::string_view s, size_t max_len = 10);
bool is_number(std::string_view s);
bool is_boolean(std::string_view s);

// Whether a cell's value fits its type. It reads the value without its blanks at both ends
// only, so `trimmed(value)` gives the same answer as `value`.
bool value_fits(std::string_view type, std::string_view value);

// What is wrong with a row or a cell: its whole self (reference, place, value, children), or
// attributes that can go while it stays.
struct Fault
{
    bool whole = false;
    std::vector<const char*> attributes;
    bool any() const { return whole || !attributes.empty(); }
};

// The fault of a member of the sheet data; `number` becomes its row number, `last_row` is the
// previous row's. Anything but a row there is a fault whole. The attributes are read in one walk
// over the tag, as a sheet holds millions of rows; those that go are named in a fixed order.
template <typename Element>
Fault row_fault(const Element& row, long long last_row, long long& number)
{
    Fault f;
    if (!row.is("row")) {
        f.whole = true;
        return f;
    }
    // Counts, a number, and flags.
    static constexpr const char* keys[] = {
        "s",         "outlineLevel", "ht",       "hidden", "customHeight", "customFormat",
        "collapsed", "thickTop",     "thickBot", "ph"};
    constexpr size_t kKeys = sizeof keys / sizeof keys[0];
    bool bad[kKeys] = {};
    number = last_row + 1;
    row.each_attr([&](std::string_view name, std::string_view value) {
        if (name == "r") {
            const std::string_view t = trimmed(value);
            number = all_digits(t, 7) ? std::stoll(std::string(t)) : 0;
            return;
        }
        for (size_t k = 0; k < kKeys; ++k) {
            if (name != keys[k]) continue;
            bad[k] = k < 2 ? !all_digits(trimmed(value)) : k == 2 ? !is_number(value) : !is_boolean(value);
            return;
        }
    });
    if (number <= last_row || number < 1 || number > MAX_EXCEL_ROW) f.whole = true;
    for (size_t k = 0; k < kKeys; ++k)
        if (bad[k]) f.attributes.push_back(keys[k]);
    return f;
}

bool is_cell_type(std::string_view type);

// A start tag as the sheet's rules read an element.
struct TagElement
{
    const XmlStartTag& tag;
    bool is(const char* local) const { return tag.is(NS_MAIN_XLSX, local); }
    std::optional<std::string> attr(const char* name) const { return tag.attr(name); }
    // Calls `visit(name, value)` for each attribute without namespace, in the tag's order.
    template <typename Visit>
    void each_attr(Visit&& visit) const
    {
        std::string scratch;
        for (int i = 0; i < tag.attribute_count(); ++i)
            if (tag.attribute_prefix(i).empty())
                visit(tag.attribute_local(i), tag.attribute_value(i, scratch));
    }
};

// An element of the sheet's namespace whose start tag shows damage: an attribute without
// namespace that readers of the element do not know, or a range that is none.
bool garbled(const XmlStartTag& t);

// The fault that a member of row `row` shows in its start tag; the row's last cell so far
// stands in column `last_col`, and `type` becomes the cell's type. An extension list is no
// fault; anything else but a cell is a fault whole.
template <typename Element>
Fault cell_tag_fault(const Element& c, long long row, long long& last_col, std::string& type)
{
    Fault f;
    if (!c.is("c")) {
        f.whole = !c.is("extLst");
        return f;
    }
    // Counts: a format and the indexes of metadata.
    static constexpr const char* keys[] = {"s", "cm", "vm"};
    bool bad[3] = {};
    long long col = last_col + 1;
    type.clear();
    c.each_attr([&](std::string_view name, std::string_view value) {
        if (name == "r") {
            const auto cell = read_cell(value);
            if (!cell || cell->row != row) f.whole = true;
            col = cell ? cell->col : 0;
        } else if (name == "t") {
            type = value;
        } else {
            for (size_t k = 0; k < 3; ++k)
                if (name == keys[k]) bad[k] = !all_digits(trimmed(value));
        }
    });
    if (col <= last_col || col > MAX_EXCEL_COL) f.whole = true;
    if (!f.whole) last_col = col;
    if (!is_cell_type(type)) f.whole = true;
    for (size_t k = 0; k < 3; ++k)
        if (bad[k]) f.attributes.push_back(keys[k]);
    return f;
}

// The element children of a cell: at most one value, one formula and one inline string, and
// extension lists besides; a value holds no elements and text that fits the cell's type.
class CellChildren
{
  public:
    template <typename Element>
    void child(const Element& k)
    {
        if (k.is("v"))
            ++values_;
        else if (k.is("f"))
            ++formulas_;
        else if (k.is("is"))
            ++inline_strings_;
        else if (!k.is("extLst"))
            bad_ = true;
    }
    void value(std::string_view type, bool holds_elements, std::string_view text)
    {
        if (holds_elements || !value_fits(type, text)) bad_ = true;
    }
    bool fault() const { return bad_ || values_ > 1 || formulas_ > 1 || inline_strings_ > 1; }

  private:
    int values_ = 0;
    int formulas_ = 0;
    int inline_strings_ = 0;
    bool bad_ = false;
};

// The merges of one sheet in document order, each keeping of its reference the ranges of two
// cells or more that overlap no range kept before it.
class MergeRanges
{
  public:
    std::vector<std::string> keep(std::string_view ref);

  private:
    std::vector<Range> kept_;
};

// True when a merge stays as it is: its reference is exactly the one range it keeps.
inline bool merge_unchanged(const std::vector<std::string>& kept, std::string_view ref)
{
    return kept.size() == 1 && kept.front() == ref;
}

// A list of references: the tokens that are valid ranges, and whether it is all of them and
// at least one.
struct RangeList
{
    std::vector<std::string> valid;
    bool sound = false;
};
RangeList read_range_list(std::string_view sqref);

// A selection whose active cell is no cell, or whose list of references, when it has one, is
// not sound.
bool bad_selection(const std::optional<std::string>& active_cell, const std::optional<std::string>& sqref);

}  // namespace ostrevo::sheet_cells_detail
