// The workbook's styles after the salvage: a minimal styles part in place of one that was in
// the source and is gone, with as many cell formats as its worksheets name; and a styles part
// that was cut short or lost collections completed, so that every format a cell, another
// format or a named style points to exists.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/repair/part_bytes.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo::scaffolding_detail {

namespace {

constexpr long long kMaxCellFormats = 64000;

// The largest cell format index that the style attributes of cells, rows and columns name in
// `data`, by a plain text search.
long long largest_style_index_in(std::string_view data)
{
    long long best = 0;
    for (const char* key : {" s=\"", " style=\""}) {
        const size_t key_len = std::strlen(key);
        for (size_t at = data.find(key); at != std::string_view::npos; at = data.find(key, at + key_len)) {
            long long v = 0;
            size_t i = at + key_len;
            while (i < data.size() && data[i] >= '0' && data[i] <= '9' && v < kMaxCellFormats)
                v = v * 10 + (data[i++] - '0');
            best = std::max(best, std::min(v, kMaxCellFormats - 1));
        }
    }
    return best;
}

// The same over a part read in pieces. Each piece is searched together with the last bytes of
// the one before, which hold any key and number that the boundary cuts: a number cut short
// there reads smaller, and the largest is found whole in the next search.
long long largest_style_index_in(XmlByteSource& source)
{
    constexpr size_t kCarry = 16;  // the longer key and the digits that can count
    std::string window;
    std::vector<char> piece(size_t(1) << 16);
    long long best = 0;
    for (size_t got; (got = source.read(piece.data(), piece.size())) > 0;) {
        window.append(piece.data(), got);
        best = std::max(best, largest_style_index_in(window));
        window.erase(0, window.size() > kCarry ? window.size() - kCarry : 0);
    }
    return best;
}

// The largest cell format index the worksheets use.
long long largest_style_index(const PartMap& parts)
{
    long long best = 0;
    for (const std::string& name : parts.names()) {
        if (!is_numbered_part(name, "xl/worksheets/sheet", ".xml")) continue;
        if (parts.holds_bytes(name)) {
            best = std::max(best, largest_style_index_in(parts.get(name)));
            continue;
        }
        PartBytes bytes(parts, name);
        best = std::max(best, largest_style_index_in(bytes));
    }
    return best;
}

std::string minimal_excel_styles(long long largest_index)
{
    std::string xfs;
    for (long long i = 0; i <= largest_index; ++i)
        xfs += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
    return std::string(DECL) + "<styleSheet xmlns=\"" + NS_MAIN_XLSX +
           "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"" +
           std::to_string(largest_index + 1) + "\">" + xfs +
           "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
           "builtinId=\"0\"/></cellStyles>"
           "</styleSheet>";
}

struct Collection
{
    const char* name;
    const char* member;
    const char* first;  // the default member a collection needs at least
};

// The collections a workbook's styles part needs, in the order they stand in, with their
// default members.
const std::vector<Collection>& needed_collections()
{
    static const std::vector<Collection> needed = {
        {"fonts", "font", "<font><sz val=\"11\"/><name val=\"Calibri\"/></font>"},
        {"fills", "fill", "<fill><patternFill patternType=\"none\"/></fill>"},
        {"borders", "border", "<border><left/><right/><top/><bottom/><diagonal/></border>"},
        {"cellStyleXfs", "xf", "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"},
        {"cellXfs", "xf", "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"},
    };
    return needed;
}

xmlNode* child_named(xmlNode* parent, const char* local)
{
    for (xmlNode* c = parent->children; c; c = c->next)
        if (is_element(c, NS_MAIN_XLSX, local)) return c;
    return nullptr;
}

std::vector<xmlNode*> members(xmlNode* collection, const char* member)
{
    std::vector<xmlNode*> out;
    if (!collection) return out;
    for (xmlNode* c = collection->children; c; c = c->next)
        if (is_element(c, NS_MAIN_XLSX, member)) out.push_back(c);
    return out;
}

// Appends `n` members parsed from `markup` (in the main namespace) to `collection`.
void add_members(xmlNode* collection, const char* markup, size_t n)
{
    if (n == 0) return;
    const std::string doc = std::string("<x xmlns=\"") + NS_MAIN_XLSX + "\">" + markup + "</x>";
    ParsedXml parsed = _safe_xml(doc);
    for (size_t i = 0; i < n; ++i)
        if (xmlNode* copy = xmlDocCopyNode(parsed.root->children, collection->doc, 1))
            xmlAddChild(collection, copy);
}

void set_count(xmlNode* collection, size_t n)
{
    if (attr(collection, "count")) set_attr(collection, "count", std::to_string(n));
}

// What completing a styles part did.
struct Completed
{
    std::vector<std::string> added;  // collections made
    long long formats_added = 0;     // cell formats appended to a cut list
    long long pointers_fixed = 0;    // format attributes that pointed past their collection
    long long styles_dropped = 0;    // named styles of a cell style format that is gone
};

// Makes the collections a styles part lacks (after the last collection that stands before
// each), pads the cell formats of a cut part to `largest_index`, and points format attributes
// past their collection at its first member.
Completed complete_styles(xmlNode* root, bool cut, long long largest_index)
{
    Completed done;
    xmlNode* before = nullptr;  // the needed collection last found or made
    for (const Collection& c : needed_collections()) {
        xmlNode* holder = child_named(root, c.name);
        if (!holder) {
            holder = xmlNewDocNode(root->doc, root->ns, X(c.name), nullptr);
            xmlNode* after = before;
            if (!after)
                for (xmlNode* k = root->children; k; k = k->next)
                    if (is_element(k, NS_MAIN_XLSX, "numFmts")) after = k;
            if (after)
                xmlAddNextSibling(after, holder);
            else if (root->children)
                xmlAddPrevSibling(root->children, holder);
            else
                xmlAddChild(root, holder);
            xmlNewProp(holder, X("count"), X("0"));
            done.added.push_back(c.name);
        }
        before = holder;
        const bool formats = std::strcmp(c.name, "cellXfs") == 0;
        const size_t had = members(holder, c.member).size();
        const size_t base = std::max<size_t>(had, 1);
        const size_t want =
            cut && formats ? std::max<size_t>(base, static_cast<size_t>(largest_index) + 1) : base;
        add_members(holder, c.first, want - had);
        if (want != had) set_count(holder, want);
        if (formats) done.formats_added = static_cast<long long>(want - base);
    }
    auto size_of = [&](const char* name, const char* member) {
        return static_cast<long long>(members(child_named(root, name), member).size());
    };
    const long long fonts = size_of("fonts", "font"), fills = size_of("fills", "fill"),
                    borders = size_of("borders", "border"), style_xfs = size_of("cellStyleXfs", "xf");
    for (const char* list : {"cellStyleXfs", "cellXfs"})
        for (xmlNode* xf : members(child_named(root, list), "xf")) {
            std::vector<std::pair<const char*, long long>> pointers = {
                {"fontId", fonts}, {"fillId", fills}, {"borderId", borders}};
            if (std::strcmp(list, "cellXfs") == 0) pointers.emplace_back("xfId", style_xfs);
            for (const auto& [key, size] : pointers) {
                const auto value = attr(xf, key);
                if (!value) continue;
                const auto index = read_declared_count(*value);
                if (index && *index >= 0 && *index < size) continue;
                set_attr(xf, key, "0");
                ++done.pointers_fixed;
            }
        }
    if (xmlNode* named = child_named(root, "cellStyles")) {
        for (xmlNode* style : members(named, "cellStyle")) {
            const auto index = read_declared_count(attr(style, "xfId").value_or(""));
            if (index && *index >= 0 && *index < style_xfs) continue;
            remove_with_following_text(style);
            ++done.styles_dropped;
        }
        const size_t left = members(named, "cellStyle").size();
        if (left == 0)
            remove_with_following_text(named);
        else if (done.styles_dropped)
            set_count(named, left);
    }
    return done;
}

// Completes the workbook's styles part where it lacks what its sheets and formats point to.
void complete_workbook_styles(PartMap& parts, bool cut, RepairReport& report, const LogCallback& log)
{
    const std::string name = "xl/styles.xml";
    std::optional<ParsedXml> styles = parse_part(parts, name);
    if (!styles || !is_element(styles->root, NS_MAIN_XLSX, "styleSheet")) return;
    const Completed done = complete_styles(styles->root, cut, largest_style_index(parts));
    std::vector<Action> actions;
    if (!done.added.empty()) {
        std::string list;
        for (const std::string& c : done.added) list += (list.empty() ? "" : ", ") + c;
        actions.push_back({ActionType::style_collections_added, name, {list}});
    }
    if (done.formats_added)
        actions.push_back({ActionType::cut_style_formats_added, name, {std::to_string(done.formats_added)}});
    if (done.pointers_fixed)
        actions.push_back(
            {ActionType::format_pointers_redirected, name, {std::to_string(done.pointers_fixed)}});
    if (done.styles_dropped)
        actions.push_back({ActionType::named_styles_removed, name, {std::to_string(done.styles_dropped)}});
    if (actions.empty()) return;
    parts.set(name, serialize_part(*styles));
    add_actions(report, std::move(actions));
    _log(log, "Uzupełniono style: " + name);
}

std::string minimal_word_styles()
{
    return std::string(DECL) + "<w:styles xmlns:w=\"" + NS_MAIN_WORD + "\"/>";
}

}  // namespace

void settle_styles(PartMap& parts, const std::string& kind, const std::set<std::string>& source_names,
                   const std::set<std::string>& cut, RepairReport& report, const LogCallback& log)
{
    const std::string styles = kind == "EXCEL" ? "xl/styles.xml" : "word/styles.xml";
    if (kind == "EXCEL" && parts.contains(styles))
        complete_workbook_styles(parts, cut.count(styles) != 0, report, log);
    if (parts.contains(styles)) return;
    // A workbook cut off before its styles part still names formats in its sheets.
    const long long largest = kind == "EXCEL" ? largest_style_index(parts) : 0;
    const bool seen = source_names.count(styles) != 0;
    if (!seen && largest == 0) return;
    parts.set(styles, kind == "EXCEL" ? minimal_excel_styles(largest) : minimal_word_styles());
    if (seen)
        log_and_act(report, log, {ActionType::unreadable_styles_replaced, styles, {}},
                    "Zastąpiono style minimalnymi: " + styles);
    else
        log_and_act(report, log, {ActionType::missing_styles_added, styles, {}},
                    "Zastąpiono style minimalnymi: " + styles);
}

}  // namespace ostrevo::scaffolding_detail
