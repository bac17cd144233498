// Cell references, column letters and the used bounds of a worksheet. These run on every cell
// of large sheets, so they scan by hand and allocate nothing on the common path.
#include "engine/analysis/cell_refs.h"

#include <libxml/tree.h>

#include <cstring>

#include "engine/report.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {

namespace {

// Row and column numbers saturate here instead of overflowing. The cap leaves room for the
// arithmetic the checks do with used bounds (R * 5, R + 1000, C * 5, C + 20) in a long long,
// and for one more step of the accumulation itself (cap * 26 + 255).
constexpr long long NUMBER_CAP = 100'000'000'000'000'000LL;  // 10^17

inline bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline unsigned char to_upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Byte length of the white-space character (Unicode sense) that starts at `s[i]`, or 0.
// The input is UTF-8; the characters covered are those with the white-space property plus
// the information separators U+001C-U+001F, as a Unicode-aware split treats them.
inline size_t space_len(std::string_view s, size_t i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D) || (b0 >= 0x1C && b0 <= 0x1F)) ? 1 : 0;
    const size_t left = s.size() - i;
    if (b0 == 0xC2 && left >= 2) {
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
    }
    if (left < 3 || (b0 != 0xE1 && b0 != 0xE2 && b0 != 0xE3)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
    if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
    if (b1 == 0x80) {
        // U+2000-U+200A, U+2028, U+2029, U+202F
        return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
    }
    return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
}

// Letters 1-3 then digits 1-7, nothing else, within the sheet limits. With `skip_dollar` every
// "$" in the text is passed over as if it were not there.
bool valid_cell_text(std::string_view s, bool skip_dollar)
{
    int letters = 0;
    int digits = 0;
    long long col = 0;
    long long row = 0;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (skip_dollar && c == '$') continue;
        if (is_ascii_letter(c)) {
            if (digits > 0 || ++letters > 3) return false;
            col = col * 26 + (to_upper(c) - 64);
        } else if (is_ascii_digit(c)) {
            if (letters == 0 || ++digits > 7) return false;
            row = row * 10 + (c - '0');
        } else {
            return false;
        }
    }
    return digits > 0 && col >= 1 && col <= MAX_EXCEL_COL && row >= 1 && row <= MAX_EXCEL_ROW;
}

// One token of a reference list: a cell, or two cells joined at the first ":".
bool valid_token(std::string_view token)
{
    const size_t colon = token.find(':');
    if (colon == std::string_view::npos) return valid_cell_text(token, true);
    return valid_cell_text(token.substr(0, colon), true) && valid_cell_text(token.substr(colon + 1), true);
}

// The value of the attribute `r` without namespace. Points into the tree when the value is a
// single text node; otherwise the value is assembled into `scratch`.
bool cell_ref_attr(xmlNode* cell, std::string& scratch, std::string_view& out)
{
    for (xmlAttr* a = cell->properties; a; a = a->next) {
        if (a->ns || std::strcmp(reinterpret_cast<const char*>(a->name), "r") != 0) continue;
        xmlNode* kid = a->children;
        if (!kid) {
            out = {};
        } else if (kid->type == XML_TEXT_NODE && !kid->next) {
            out = kid->content ? std::string_view(reinterpret_cast<const char*>(kid->content))
                               : std::string_view{};
        } else {
            xmlChar* joined = xmlNodeListGetString(cell->doc, kid, 1);
            scratch = joined ? reinterpret_cast<const char*>(joined) : "";
            xmlFree(joined);
            out = scratch;
        }
        return true;
    }
    return false;
}

inline bool is_main(const xmlNode* node, const char* local)
{
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(node->name), local) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), NS_MAIN_XLSX) == 0;
}

}  // namespace

bool _valid_excel_ref(std::string_view ref)
{
    // Walk runs of separators (commas and white space) and tokens in turn. White space at
    // either end is trimmed; a comma in the first or last run leaves an empty token there.
    bool any_token = false;
    bool comma_pending = false;  // the current separator run holds a comma
    size_t i = 0;
    while (i < ref.size()) {
        if (ref[i] == ',') {
            comma_pending = true;
            ++i;
            continue;
        }
        if (const size_t n = space_len(ref, i)) {
            i += n;
            continue;
        }
        if (!any_token && comma_pending) return false;  // leading comma: empty first token
        const size_t start = i;
        while (i < ref.size() && ref[i] != ',' && space_len(ref, i) == 0) ++i;
        if (!valid_token(ref.substr(start, i - start))) return false;
        any_token = true;
        comma_pending = false;
    }
    return any_token && !comma_pending;  // a trailing comma leaves an empty last token
}

bool _valid_cell(std::string_view cell) { return valid_cell_text(cell, false); }

long long _col_to_num(std::string_view s)
{
    long long n = 0;
    for (const char ch : s) {
        n = n * 26 + (static_cast<unsigned char>(ch) - 64);
        if (n > NUMBER_CAP) n = NUMBER_CAP;
        if (n < -NUMBER_CAP) n = -NUMBER_CAP;
    }
    return n;
}

std::string _num_to_col(long long n)
{
    char buf[16];  // a long long needs at most 14 letters
    size_t pos = sizeof buf;
    while (n > 0) {
        const long long r = (n - 1) % 26;
        n = (n - 1) / 26;
        buf[--pos] = static_cast<char>('A' + r);
    }
    if (pos == sizeof buf) return "A";
    return std::string(buf + pos, sizeof buf - pos);
}

void raise_used_bounds(std::string_view r, SheetBounds& bounds)
{
    // "$"? letters{1,3} "$"? digits+, anything after the digits ignored.
    size_t i = 0;
    if (i < r.size() && r[i] == '$') ++i;
    long long col = 0;
    size_t letters = 0;
    while (i < r.size() && is_ascii_letter(static_cast<unsigned char>(r[i]))) {
        if (++letters > 3) return;
        col = col * 26 + (to_upper(static_cast<unsigned char>(r[i])) - 64);
        ++i;
    }
    if (letters == 0) return;
    if (i < r.size() && r[i] == '$') ++i;
    if (i >= r.size() || !is_ascii_digit(static_cast<unsigned char>(r[i]))) return;
    long long row_num = 0;
    for (; i < r.size() && is_ascii_digit(static_cast<unsigned char>(r[i])); ++i) {
        row_num = row_num * 10 + (r[i] - '0');
        if (row_num > NUMBER_CAP) row_num = NUMBER_CAP;  // absurd row numbers saturate
    }
    if (col > bounds.cols) bounds.cols = col;
    if (row_num > bounds.rows) bounds.rows = row_num;
}

SheetBounds _sheet_used_bounds(xmlNode* root)
{
    SheetBounds bounds;
    if (!root) return bounds;
    std::string scratch;
    for_each_descendant_element(root, [&](xmlNode* c) {
        if (!is_main(c, "c")) return;
        xmlNode* row = c->parent;
        if (!is_main(row, "row")) return;
        xmlNode* sheet_data = row->parent;
        // The sheetData must lie below the root, not be the root itself.
        if (sheet_data == root || !is_main(sheet_data, "sheetData")) return;

        std::string_view r;
        if (!cell_ref_attr(c, scratch, r)) return;
        raise_used_bounds(r, bounds);
    });
    return bounds;
}

}  // namespace ostrevo
