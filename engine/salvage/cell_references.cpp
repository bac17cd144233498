// Cell references to lost shared strings and cell formats, which the salvage takes from the
// worksheets when the shared-string or styles part was cut short or is gone.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
std::optional<long long> read_index(const std::string& text)
{
    const auto v = read_declared_count(text);
    if (!v || *v < 0) return std::nullopt;
    return v;
}

// What the shared-string and styles parts hold: the number of strings, and the number of
// cell formats when the styles part parses.
struct Held
{
    long long strings = 0;
    std::optional<long long> formats;
    std::optional<long long> differential;  // formats of conditional formatting
};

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

struct Lost
{
    long long strings = 0;
    long long formats = 0;
    long long links = 0;
};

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
        if (!value) return;
        const auto index = read_index(*value);
        if (index && *index < std::max<long long>(*held.formats, 1)) return;
        xmlUnsetProp(node, X(key));
        ++lost.formats;
    };
    for_each_descendant_element(root, [&](xmlNode* node) {
        if (held.differential && is_element(node, NS_MAIN_XLSX, "cfRule") && attr(node, "dxfId")) {
            const auto index = read_index(*attr(node, "dxfId"));
            if (!index || *index >= *held.differential) {
                xmlUnsetProp(node, X("dxfId"));
                ++lost.formats;
            }
        }
        if (is_element(node, NS_MAIN_XLSX, "row")) check_format(node, "s");
        if (is_element(node, NS_MAIN_XLSX, "col")) check_format(node, "style");
        if (!is_element(node, NS_MAIN_XLSX, "c")) return;
        check_format(node, "s");
        if (attr(node, "t") != "s") return;
        for (xmlNode* v = node->children; v; v = v->next) {
            if (!is_element(v, NS_MAIN_XLSX, "v")) continue;
            const auto index = read_index(leading_text(v));
            if (index && *index < held.strings) return;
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

}  // namespace

void drop_lost_cell_references(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    const std::optional<Held> held = held_by(parts);
    if (!held) return;
    for (const std::string& name : parts.names()) {
        if (!is_numbered_part(name, "xl/worksheets/sheet", ".xml")) continue;
        std::optional<ParsedXml> sheet = parse_part(parts, name);
        if (!sheet) continue;
        const Lost lost = drop_lost_in_sheet(sheet->root, *held);
        if (!lost.strings && !lost.formats) continue;
        parts.set(name, serialize_part(*sheet));
        if (lost.strings)
            report.repaired_actions.push_back("Usunięto wartości komórek wskazujące utracone teksty: " +
                                              name + " (" + std::to_string(lost.strings) + ")");
        if (lost.links)
            report.repaired_actions.push_back("Usunięto hiperłącza komórek, których wartości utracono: " +
                                              name + " (" + std::to_string(lost.links) + ")");
        if (lost.formats)
            report.repaired_actions.push_back("Usunięto odwołania do utraconych formatów komórek: " + name +
                                              " (" + std::to_string(lost.formats) + ")");
        _log(log, "Oczyszczono odwołania komórek arkusza: " + name);
    }
}

}  // namespace ostrevo::scaffolding_detail
