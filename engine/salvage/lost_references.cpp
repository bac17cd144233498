// References through relationships that a part's relationship part does not hold, which the
// salvage removes once the relationships to parts that are gone have been pruned.
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/salvage/scaffolding.h"
#include "engine/salvage/scaffolding_internal.h"

namespace ostrevo::scaffolding_detail {

namespace {

bool in_relationships_namespace(const xmlAttr* a)
{
    return a->ns && a->ns->href && std::strcmp(reinterpret_cast<const char*>(a->ns->href), NS_DOC_REL) == 0;
}

// Elements that are nothing but a pointer through a relationship: without it they go whole.
// Any other attribute in the relationships namespace that names no relationship is dropped
// from its element, which stays.
bool is_pointer_element(const xmlNode* node)
{
    static const std::set<std::string> sheet = {"drawing",   "legacyDrawing", "legacyDrawingHF",
                                                "picture",   "tablePart",     "externalReference",
                                                "pivotCache"};
    static const std::set<std::string> word = {"headerReference", "footerReference"};
    if (!node->ns || !node->ns->href) return false;
    const std::string local = reinterpret_cast<const char*>(node->name);
    const char* ns = reinterpret_cast<const char*>(node->ns->href);
    if (std::strcmp(ns, NS_MAIN_XLSX) == 0) return sheet.count(local) != 0;
    if (std::strcmp(ns, NS_MAIN_WORD) == 0) return word.count(local) != 0;
    return false;
}

// The references of a tree that name no relationship of `ids`: pointer elements to remove
// whole, and other attributes to remove alone.
struct Dangling
{
    std::vector<xmlNode*> whole;
    std::vector<xmlAttr*> single;
};

// True when one of `nodes` holds `node`.
bool inside_any(const xmlNode* node, const std::unordered_set<const xmlNode*>& nodes)
{
    for (const xmlNode* up = node->parent; up; up = up->parent)
        if (nodes.count(up)) return true;
    return false;
}

Dangling find_dangling(xmlNode* root, const std::set<std::string>& ids)
{
    Dangling found;
    std::unordered_set<const xmlNode*> whole;
    for_each_descendant_element(root, [&](xmlNode* node) {
        for (xmlAttr* a = node->properties; a; a = a->next) {
            if (!in_relationships_namespace(a)) continue;
            xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
            const bool known = v && ids.count(reinterpret_cast<const char*>(v));
            xmlFree(v);
            if (known) continue;
            if (is_pointer_element(node)) {
                // One inside a pointer element that goes whole goes with it, and is not
                // removed again once it is gone.
                if (!inside_any(node, whole)) {
                    found.whole.push_back(node);
                    whole.insert(node);
                }
                return;
            }
            found.single.push_back(a);
        }
    });
    return found;
}

// The action for the reference `a` of `node` in `part`.
Action describe(const std::string& part, const xmlNode* node, const xmlAttr* a)
{
    xmlChar* v = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
    const std::string id = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return {
        ActionType::missing_part_reference_removed, part, {reinterpret_cast<const char*>(node->name), id}};
}

// Removes a pointer element. A collection left without members goes too; one that keeps
// some counts them anew.
void remove_pointer(xmlNode* node, xmlNode* root)
{
    xmlNode* parent = node->parent;
    remove_with_following_text(node);
    if (parent && parent != root && child_count(parent) == 0) {
        remove_with_following_text(parent);
    } else if (parent && attr(parent, "count")) {
        set_attr(parent, "count", std::to_string(child_count(parent)));
    }
}

// The ids of the relationships of `part`: none when its relationship part is absent or does
// not parse.
std::set<std::string> relationship_ids(const PartMap& parts, const std::string& part)
{
    std::optional<ParsedXml> rels = parse_part(parts, rels_part_of(part));
    return rels ? _relationship_ids(rels->root) : std::set<std::string>{};
}

// True when a pass proves that the part, still in the source, refers through no relationship
// that its relationship part lacks. The relationship part is read only once a reference is met,
// as the tree path reads it only for a part that refers through one.
bool references_proven_held(const PartMap& parts, const std::string& part)
{
    std::optional<std::set<std::string>> ids;
    const RelationshipIds ids_of = [&]() -> const std::set<std::string>& {
        if (!ids) ids = relationship_ids(parts, part);
        return *ids;
    };
    return proven_in_source(parts, part,
                            [&](XmlByteSource& bytes) { return references_held(bytes, ids_of); });
}

// References from one part through relationships that its relationship part does not hold
// (after the pruning: relationships to parts that are gone). Returns the actions; changes
// the tree.
std::vector<Action> drop_dangling_references(const PartMap& parts, const std::string& part, ParsedXml& parsed)
{
    const std::set<std::string> ids = relationship_ids(parts, part);
    const Dangling dangling = find_dangling(parsed.root, ids);
    std::vector<Action> actions;
    for (xmlAttr* a : dangling.single) {
        actions.push_back(describe(part, a->parent, a));
        xmlRemoveProp(a);
    }
    for (xmlNode* node : dangling.whole) {
        for (xmlAttr* a = node->properties; a; a = a->next)
            if (in_relationships_namespace(a)) {
                actions.push_back(describe(part, node, a));
                break;
            }
        remove_pointer(node, parsed.root);
    }
    return actions;
}

// The relationships of a relationship part that parses: id -> (type, resolved target) of the
// internal ones.
std::map<std::string, std::pair<std::string, std::string>> internal_relationships(
    const PartMap& parts, const std::string& rels_part)
{
    std::map<std::string, std::pair<std::string, std::string>> out;
    std::optional<ParsedXml> rels = parse_part(parts, rels_part);
    if (!rels) return out;
    for (xmlNode* r = rels->root->children; r; r = r->next) {
        const auto id = attr(r, "Id");
        const auto target = attr(r, "Target");
        if (r->type != XML_ELEMENT_NODE || !id || !target || attr(r, "TargetMode") == "External") continue;
        out[*id] = {attr(r, "Type").value_or(""), _normalize_rel_target(rels_part, *target)};
    }
    return out;
}

bool type_is(const std::string& type, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return type.size() >= n && type.compare(type.size() - n, n, suffix) == 0;
}

// The cache ids of the workbook's pivot caches whose definition is present.
std::set<std::string> present_cache_ids(const PartMap& parts)
{
    std::set<std::string> ids;
    std::optional<ParsedXml> wb = parse_part(parts, "xl/workbook.xml");
    if (!wb) return ids;
    const auto rels = internal_relationships(parts, "xl/_rels/workbook.xml.rels");
    for (xmlNode* caches = wb->root->children; caches; caches = caches->next) {
        if (!is_element(caches, NS_MAIN_XLSX, "pivotCaches")) continue;
        for (xmlNode* c = caches->children; c; c = c->next) {
            if (!is_element(c, NS_MAIN_XLSX, "pivotCache")) continue;
            const auto id = attr(c, "cacheId");
            const auto rid = attr_ns(c, "id", NS_DOC_REL);
            const auto it = rid ? rels.find(*rid) : rels.end();
            if (id && it != rels.end() && parts.contains(it->second.second)) ids.insert(*id);
        }
    }
    return ids;
}

}  // namespace

void drop_dangling_references(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    for (const std::string& name : parts.names()) {
        if (!_is_xml_part(name) || is_relationship_part(name) || name == CONTENT_TYPES_PART) continue;
        if (references_proven_held(parts, name)) continue;
        // Only a part that declares the relationships namespace can refer through one.
        if (parts.get(name).find(NS_DOC_REL) == std::string::npos) continue;
        std::optional<ParsedXml> parsed = parse_part(parts, name);
        if (!parsed) continue;
        std::vector<Action> actions = drop_dangling_references(parts, name, *parsed);
        if (actions.empty()) continue;
        parts.set(name, serialize_part(*parsed));
        add_actions(report, std::move(actions));
        _log(log, "Usunięto odwołania do brakujących części: " + name);
    }
}

}  // namespace ostrevo::scaffolding_detail

namespace ostrevo {

using namespace scaffolding_detail;

void drop_pivot_tables_without_cache(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    std::optional<std::set<std::string>> cache_ids;
    for (const std::string& name : numbered_parts(parts, "xl/pivotTables/pivotTable", ".xml")) {
        bool bound = false;
        for (const auto& [id, rel] : internal_relationships(parts, rels_part_of(name)))
            if (type_is(rel.first, "/pivotCacheDefinition") && parts.contains(rel.second)) bound = true;
        if (bound) {
            std::optional<ParsedXml> table = parse_part(parts, name);
            const auto cache = table ? attr(table->root, "cacheId") : std::nullopt;
            if (!cache_ids) cache_ids = present_cache_ids(parts);
            bound = cache && cache_ids->count(*cache);
        }
        if (bound) continue;
        parts.remove(name);
        if (parts.contains(rels_part_of(name))) parts.remove(rels_part_of(name));
        log_and_act(report, log, {ActionType::pivot_table_removed, name, {}},
                    "Usunięto tabelę przestawną bez danych: " + name);
    }
}

namespace {

// The ids of the notes or comments a Word part holds (`member` elements of its root), or
// nullopt when the part is absent; a part that does not parse holds none.
std::optional<std::set<std::string>> held_ids(const PartMap& parts, const std::string& name,
                                              const char* member)
{
    if (!parts.contains(name)) return std::nullopt;
    std::set<std::string> ids;
    if (std::optional<ParsedXml> held = parse_part(parts, name))
        for (xmlNode* c = held->root->children; c; c = c->next)
            if (is_element(c, NS_MAIN_WORD, member)) ids.insert(attr_ns(c, "id", NS_MAIN_WORD).value_or(""));
    return ids;
}

// The references of a kind below `root` that name nothing held, in document order.
std::vector<xmlNode*> lost_references(xmlNode* root, const NoteReferences& refs)
{
    std::vector<xmlNode*> gone;
    for_each_descendant_element(root, [&](xmlNode* node) {
        const bool word = node->ns && node->ns->href &&
                          std::strcmp(reinterpret_cast<const char*>(node->ns->href), NS_MAIN_WORD) == 0;
        if (word && refs.names(reinterpret_cast<const char*>(node->name)) &&
            !refs.holds(attr_ns(node, "id", NS_MAIN_WORD)))
            gone.push_back(node);
    });
    return gone;
}

}  // namespace

void drop_lost_note_references(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    struct Kind
    {
        const char* part;
        const char* member;
        std::vector<const char*> references;
        ActionType lost;
    };
    const std::vector<Kind> kinds = {
        {"word/comments.xml",
         "comment",
         {"commentRangeStart", "commentRangeEnd", "commentReference"},
         ActionType::lost_comment_references_removed},
        {"word/footnotes.xml",
         "footnote",
         {"footnoteReference"},
         ActionType::lost_footnote_references_removed},
        {"word/endnotes.xml", "endnote", {"endnoteReference"}, ActionType::lost_endnote_references_removed},
    };
    std::vector<NoteReferences> held;
    for (const Kind& k : kinds)
        held.push_back({k.references, held_ids(parts, k.part, k.member).value_or(std::set<std::string>{})});
    for (const std::string& name : parts.names()) {
        const bool story = name == "word/document.xml" || is_numbered_part(name, "word/header", ".xml") ||
                           is_numbered_part(name, "word/footer", ".xml") || name == "word/footnotes.xml" ||
                           name == "word/endnotes.xml";
        if (!story) continue;
        if (proven_in_source(parts, name,
                             [&](XmlByteSource& bytes) { return note_references_held(bytes, held); }))
            continue;
        std::optional<ParsedXml> parsed = parse_part(parts, name);
        if (!parsed) continue;
        std::vector<Action> actions;
        for (size_t k = 0; k < kinds.size(); ++k) {
            const std::vector<xmlNode*> gone = lost_references(parsed->root, held[k]);
            if (gone.empty()) continue;
            for (auto it = gone.rbegin(); it != gone.rend(); ++it) remove_with_following_text(*it);
            actions.push_back({kinds[k].lost, name, {std::to_string(gone.size())}});
        }
        if (actions.empty()) continue;
        parts.set(name, serialize_part(*parsed));
        add_actions(report, std::move(actions));
        _log(log, "Usunięto odwołania do utraconych przypisów i komentarzy: " + name);
    }
}

}  // namespace ostrevo
