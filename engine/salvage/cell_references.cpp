// Cell references to lost shared strings and cell formats, which the salvage takes from the
// worksheets when the shared-string or styles part was cut short or is gone.
#include "engine/salvage/cell_references.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/repair/sheet_rewrite.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/salvage/scaffolding_internal.h"

namespace ostrevo::scaffolding_detail {

namespace {

// The number of element children of `root`'s first child element `collection` named
// `member`, or nullopt when there is no such collection.
std::optional<long long> members_of(xmlNode* root, const char* collection, const char* member)
{
    xmlNode* holder = root;
    if (collection) {
        holder = nullptr;
        for (xmlNode* c = root->children; c && !holder; c = c->next)
            if (is_element(c, NS_MAIN_XLSX, collection)) holder = c;
        if (!holder) return std::nullopt;
    }
    long long n = 0;
    for (xmlNode* c = holder->children; c; c = c->next)
        if (is_element(c, NS_MAIN_XLSX, member)) ++n;
    return n;
}

// A non-negative decimal index, or nullopt.
std::optional<long long> read_index(std::string_view text)
{
    const auto v = read_declared_count(text);
    if (!v || *v < 0) return std::nullopt;
    return v;
}

// True when `text` reads as an index below `bound`: the test every reference of a sheet meets.
bool index_below(std::string_view text, long long bound)
{
    const auto index = read_index(text);
    return index && *index < bound;
}

// The bound of cell format indexes, when `held.formats` is known: index 0 stands even where the
// styles part lists no cell format, as the styles step completes an empty collection with one.
long long format_bound(const Held& held) { return std::max<long long>(*held.formats, 1); }

// The elements that carry a cell format index, and the attribute that holds it.
constexpr std::pair<const char*, const char*> kFormatHolders[] = {{"row", "s"}, {"col", "style"}, {"c", "s"}};

// Nullopt when a shared-string part is there but does not parse, so that nothing is taken.
std::optional<Held> held_by(const PartMap& parts)
{
    Held held;
    if (parts.contains("xl/sharedStrings.xml")) {
        std::optional<ParsedXml> sst = parse_part(parts, "xl/sharedStrings.xml");
        if (!sst) return std::nullopt;
        held.strings = members_of(sst->root, nullptr, "si").value_or(0);
    }
    if (std::optional<ParsedXml> styles = parse_part(parts, "xl/styles.xml")) {
        held.formats = members_of(styles->root, "cellXfs", "xf");
        held.differential = members_of(styles->root, "dxfs", "dxf").value_or(0);
    }
    return held;
}

// Hyperlinks on cells that lost their value: a reader shows a hyperlink's target as the text of
// an empty cell, which is no value the sheet held.
long long drop_links_of(xmlNode* root, const std::set<std::string>& emptied)
{
    long long n = 0;
    for (xmlNode* links = root->children; links; links = links->next) {
        if (!is_element(links, NS_MAIN_XLSX, "hyperlinks")) continue;
        std::vector<xmlNode*> gone;
        for (xmlNode* l = links->children; l; l = l->next)
            if (is_element(l, NS_MAIN_XLSX, "hyperlink") && emptied.count(attr(l, "ref").value_or("")))
                gone.push_back(l);
        for (xmlNode* l : gone) remove_with_following_text(l);
        n += static_cast<long long>(gone.size());
        if (!gone.empty() && child_count(links) == 0) {
            remove_with_following_text(links);
            break;
        }
    }
    return n;
}

// Thrown by the pass at the first reference that the tree step would take, or that the pass
// cannot judge as the tree step does.
struct Undecided : std::exception
{
};

// The most text a string cell's value may hold for the pass to judge it; an index is a few
// digits, and a longer value is left to the tree.
constexpr size_t kMaxValueText = 4096;

// True for a cell whose value is the index of a shared string.
bool is_string_cell(const XmlStartTag& t)
{
    std::string scratch;
    std::string_view type;
    return t.is(NS_MAIN_XLSX, "c") && t.attr_view("t", scratch, type) && type == "s";
}

// Follows a pass over a worksheet and judges its references as drop_lost_in_sheet judges them in
// the tree: every element below the root, the first value element among a string cell's
// children, and the text that value holds before its first other child.
class ReferenceWatch : public XmlStreamHandler
{
  public:
    explicit ReferenceWatch(const Held& held) : held_(held) {}

    void start_element(const XmlStartTag& t) override;
    void end_element(int depth) override;
    void text(int depth, std::string_view piece) override;
    void comment(int depth) override { other_child(depth); }
    void processing_instruction(int depth, std::string_view) override { other_child(depth); }
    void entity_reference(int depth) override;

  private:
    void check_formats(const XmlStartTag& t) const;
    // True for a node at `depth` that is a child of the value being read.
    bool in_value(int depth) const { return value_ >= 0 && depth == value_ + 1; }
    void other_child(int depth);
    void judge_value();

    const Held& held_;
    std::vector<char> awaiting_;  // per open element: a string cell whose first value is still to come
    int value_ = -1;              // the depth of the value whose leading text is read, or -1
    std::string text_;            // that text so far
};

void ReferenceWatch::start_element(const XmlStartTag& t)
{
    other_child(t.depth);
    const auto depth = static_cast<size_t>(t.depth);
    awaiting_.resize(depth);
    if (depth == 0) {
        awaiting_.push_back(0);
        return;
    }
    if (awaiting_[depth - 1] && t.is(NS_MAIN_XLSX, "v")) {
        awaiting_[depth - 1] = 0;
        value_ = t.depth;
    }
    check_formats(t);
    awaiting_.push_back(is_string_cell(t));
}

void ReferenceWatch::end_element(int depth)
{
    if (depth == value_) judge_value();
    awaiting_.resize(static_cast<size_t>(depth));
}

void ReferenceWatch::text(int depth, std::string_view piece)
{
    if (!in_value(depth)) return;
    if (text_.size() + piece.size() > kMaxValueText) throw Undecided();
    text_.append(piece);
}

void ReferenceWatch::entity_reference(int depth)
{
    if (in_value(depth)) throw Undecided();
}

void ReferenceWatch::check_formats(const XmlStartTag& t) const
{
    if (!t.in(NS_MAIN_XLSX)) return;
    std::string scratch;
    std::string_view value;
    if (held_.differential && t.local == "cfRule" && t.attr_view("dxfId", scratch, value) &&
        !index_below(value, *held_.differential))
        throw Undecided();
    if (!held_.formats) return;
    for (const auto& [local, key] : kFormatHolders)
        if (t.local == local && t.attr_view(key, scratch, value) && !index_below(value, format_bound(held_)))
            throw Undecided();
}

// A comment, instruction or element inside the value ends the text it leads with.
void ReferenceWatch::other_child(int depth)
{
    if (in_value(depth)) judge_value();
}

void ReferenceWatch::judge_value()
{
    if (!index_below(text_, held_.strings)) throw Undecided();
    value_ = -1;
    text_.clear();
}

}  // namespace

// Takes from one worksheet's tree the references beyond what `held` holds: the value of a
// string cell and the format index go, the cell stays; rows and columns lose a format index
// so too, and conditional formatting rules the index of their format.
Lost drop_lost_in_sheet(xmlNode* root, const Held& held)
{
    Lost lost;
    std::vector<xmlNode*> values;
    auto check_format = [&](xmlNode* node, const char* key) {
        if (!held.formats) return;
        const auto value = attr(node, key);
        if (!value || index_below(*value, format_bound(held))) return;
        xmlUnsetProp(node, X(key));
        ++lost.formats;
    };
    for_each_descendant_element(root, [&](xmlNode* node) {
        if (held.differential && is_element(node, NS_MAIN_XLSX, "cfRule") && attr(node, "dxfId") &&
            !index_below(*attr(node, "dxfId"), *held.differential)) {
            xmlUnsetProp(node, X("dxfId"));
            ++lost.formats;
        }
        for (const auto& [local, key] : kFormatHolders)
            if (is_element(node, NS_MAIN_XLSX, local)) check_format(node, key);
        if (!is_element(node, NS_MAIN_XLSX, "c") || attr(node, "t") != "s") return;
        for (xmlNode* v = node->children; v; v = v->next) {
            if (!is_element(v, NS_MAIN_XLSX, "v")) continue;
            if (index_below(leading_text(v), held.strings)) return;
            values.push_back(v);
            ++lost.strings;
            return;
        }
    });
    // Later values first: a damaged sheet may hold a cell inside another's value.
    std::set<std::string> emptied;
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        xmlNode* v = *it;
        if (const auto r = attr(v->parent, "r")) emptied.insert(*r);
        xmlUnsetProp(v->parent, X("t"));
        remove_with_following_text(v);
    }
    if (!emptied.empty()) lost.links = drop_links_of(root, emptied);
    return lost;
}

bool keeps_cell_references(XmlByteSource& sheet, const Held& held)
{
    ReferenceWatch watch(held);
    return passes_whole(sheet, watch);
}

void drop_lost_cell_references(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    const std::optional<Held> held = held_by(parts);
    if (!held) return;
    for (const std::string& name : parts.names()) {
        if (!is_numbered_part(name, "xl/worksheets/sheet", ".xml")) continue;
        // A sheet still in the source that one pass shows to hold no reference beyond what is
        // held is neither read whole nor parsed.
        if (proven_in_source(parts, name, [&](XmlByteSource& sheet) { return keeps_cell_references(sheet, *held); }))
            continue;
        std::optional<ParsedXml> sheet = parse_part(parts, name);
        if (!sheet) continue;
        const Lost lost = drop_lost_in_sheet(sheet->root, *held);
        if (!lost.strings && !lost.formats) continue;
        parts.set(name, serialize_part(*sheet));
        if (lost.strings)
            add_action(report,
                       {ActionType::lost_string_values_removed, name, {std::to_string(lost.strings)}});
        if (lost.links)
            add_action(report,
                       {ActionType::lost_value_hyperlinks_removed, name, {std::to_string(lost.links)}});
        if (lost.formats)
            add_action(report,
                       {ActionType::lost_format_references_removed, name, {std::to_string(lost.formats)}});
        _log(log, "Oczyszczono odwołania komórek arkusza: " + name);
    }
}

}  // namespace ostrevo::scaffolding_detail
