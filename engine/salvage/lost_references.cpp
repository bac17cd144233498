// References to parts that are gone, which the salvage removes once the relationships to them
// have been pruned: pivot tables whose cache is gone, and Word's references to notes and
// comments that are not held. References through relationships that are not held go in
// repair/dangling_references.h.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/salvage/scaffolding.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/xml/xml_rewrite.h"

namespace ostrevo::scaffolding_detail {

namespace {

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

// The removal of references to notes and comments that are not held, as a rule over a pass:
// each kind in turn loses its references below the root that name nothing held, and so a
// reference inside one of an earlier kind that goes is not counted again.
class LostNotes : public XmlStreamHandler
{
  public:
    explicit LostNotes(const std::vector<NoteReferences>& kinds) : kinds_(kinds), counts_(kinds.size(), 0) {}

    void start_element(const XmlStartTag& t) override
    {
        const size_t at = next_++;
        // The first kind that an element holding this one goes in, or none.
        const size_t within = open_.empty() ? kinds_.size() : open_.back();
        size_t mine = within;
        if (t.depth > 0 && t.in(NS_MAIN_WORD))
            for (size_t k = 0; k < kinds_.size(); ++k) {
                if (!kinds_[k].names(t.local) || kinds_[k].holds(t.attr_ns("id", NS_MAIN_WORD))) continue;
                if (k <= within) {
                    ++counts_[k];
                    plan_.drop(at);
                }
                mine = std::min(mine, k);
                break;
            }
        open_.push_back(mine);
    }
    void end_element(int) override { open_.pop_back(); }

    // Once the pass has ended well: the edits, and how many references of each kind go.
    EditPlan& plan() { return plan_; }
    const std::vector<long long>& counts() const { return counts_; }

  private:
    const std::vector<NoteReferences>& kinds_;
    std::vector<long long> counts_;
    std::vector<size_t> open_;
    size_t next_ = 0;
    EditPlan plan_;
};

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
        {"word/footnotes.xml", "footnote", {"footnoteReference"}, ActionType::lost_footnote_references_removed},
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
        const PartRule rule = [&](XmlByteSource& bytes) -> std::optional<PartCorrections> {
            LostNotes notes(held);
            if (!passes_whole(bytes, notes)) return std::nullopt;
            PartCorrections out{std::move(notes.plan()), {}};
            for (size_t k = 0; k < kinds.size(); ++k)
                if (notes.counts()[k])
                    out.actions.push_back({kinds[k].lost, name, {std::to_string(notes.counts()[k])}});
            return out;
        };
        if (std::optional<CorrectedPart> fixed = correct_part(parts, name, rule))
            store_correction(parts, name, std::move(*fixed), report, log,
                             "Usunięto odwołania do utraconych przypisów i komentarzy: " + name);
    }
}

}  // namespace ostrevo
