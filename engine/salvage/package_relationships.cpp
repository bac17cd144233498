// The relationship parts the salvage rebuilds when they are gone: the package's, which points
// to the main part and the document properties, and the main part's, from the parts present.
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/repair/part_correction.h"
#include "engine/salvage/scaffolding.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo::scaffolding_detail {

namespace {

constexpr const char* NS_PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships";

struct Rel
{
    std::string id;
    std::string type;
    std::string target;
};

std::string relationships_xml(const std::vector<Rel>& rels)
{
    std::string s = std::string(DECL) + "<Relationships xmlns=\"" + NS_PKG_REL + "\">";
    for (const Rel& r : rels)
        s += "<Relationship Id=\"" + escape_attr(r.id) + "\" Type=\"" + escape_attr(r.type) + "\" Target=\"" +
             escape_attr(r.target) + "\"/>";
    return s + "</Relationships>";
}

// Every value of an attribute in the relationships namespace within the tree: the ids a
// rebuilt relationship part must not hand out again.
std::set<std::string> ids_used_in(xmlNode* root)
{
    std::set<std::string> ids;
    auto visit = [&](xmlNode* node) {
        for (xmlAttr* a = node->properties; a; a = a->next)
            if (a->ns && a->ns->href &&
                std::strcmp(reinterpret_cast<const char*>(a->ns->href), NS_DOC_REL) == 0) {
                xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
                if (v) ids.insert(reinterpret_cast<const char*>(v));
                xmlFree(v);
            }
    };
    visit(root);
    for_each_descendant_element(root, visit);
    return ids;
}

// The relationship ids of the workbook's sheet entries, in order; "" for an entry without one.
std::vector<std::string> sheet_entry_ids(xmlNode* workbook)
{
    std::vector<std::string> sheet_ids;
    for (xmlNode* s = workbook->children; s; s = s->next)
        if (is_element(s, NS_MAIN_XLSX, "sheets"))
            for (xmlNode* e = s->children; e; e = e->next)
                if (is_element(e, NS_MAIN_XLSX, "sheet"))
                    sheet_ids.push_back(attr_ns(e, "id", NS_DOC_REL).value_or(""));
    return sheet_ids;
}

// The relationships of a workbook rebuilt from its sheet entries and the parts present: the
// n-th sheet entry keeps its id and gets the n-th worksheet part (by number), or the part
// numbered n when the counts differ; the other parts get ids of their own.
std::vector<Rel> workbook_relationships(const PartMap& parts, xmlNode* workbook)
{
    const std::vector<std::string> sheet_ids = sheet_entry_ids(workbook);
    IdSource ids(ids_used_in(workbook));
    std::vector<Rel> rels;
    const std::vector<std::string> sheets = numbered_parts(parts, "xl/worksheets/sheet", ".xml");
    std::set<std::string> bound;
    for (size_t i = 0; i < sheet_ids.size(); ++i) {
        if (sheet_ids[i].empty()) continue;
        std::string part;
        if (sheets.size() == sheet_ids.size())
            part = sheets[i];
        else if (parts.contains("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"))
            part = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
        if (part.empty() || bound.count(part)) continue;
        bound.insert(part);
        rels.push_back({sheet_ids[i], std::string(REL) + "worksheet", target_from("xl", part)});
    }
    const std::vector<std::pair<std::string, std::string>> others = {
        {"xl/theme/theme1.xml", std::string(REL) + "theme"},
        {"xl/styles.xml", std::string(REL) + "styles"},
        {"xl/sharedStrings.xml", std::string(REL) + "sharedStrings"},
        {"xl/connections.xml", std::string(REL) + "connections"},
        {"xl/vbaProject.bin", "http://schemas.microsoft.com/office/2006/relationships/vbaProject"},
    };
    for (const auto& [part, type] : others)
        if (parts.contains(part)) rels.push_back({ids.next(), type, target_from("xl", part)});
    return rels;
}

// The relationships of a Word document rebuilt from the parts present, each with an id the
// document does not use.
std::vector<Rel> document_relationships(const PartMap& parts, xmlNode* document)
{
    IdSource ids(ids_used_in(document));
    std::vector<Rel> rels;
    const std::vector<std::pair<std::string, std::string>> single = {
        {"word/styles.xml", "styles"},           {"word/settings.xml", "settings"},
        {"word/webSettings.xml", "webSettings"}, {"word/fontTable.xml", "fontTable"},
        {"word/numbering.xml", "numbering"},     {"word/footnotes.xml", "footnotes"},
        {"word/endnotes.xml", "endnotes"},       {"word/comments.xml", "comments"},
        {"word/theme/theme1.xml", "theme"},
    };
    for (const auto& [part, type] : single)
        if (parts.contains(part))
            rels.push_back({ids.next(), std::string(REL) + type, target_from("word", part)});
    for (const char* kind : {"header", "footer"})
        for (const std::string& part : numbered_parts(parts, std::string("word/") + kind, ".xml"))
            rels.push_back({ids.next(), std::string(REL) + kind, target_from("word", part)});
    for (const std::string& name : parts.names())
        if (name.compare(0, 11, "word/media/") == 0 && !is_folder_entry(name))
            rels.push_back({ids.next(), std::string(REL) + "image", target_from("word", name)});
    return rels;
}

// What binding a part reads of a relationship part: whether an internal relationship element
// among the root's children leads to the part, the ids its relationships hold, and the prefix of
// the root, whose namespace a new relationship takes.
class Binding : public XmlStreamHandler
{
  public:
    Binding(const std::string& rels_part, const std::string& part) : rels_part_(rels_part), part_(part) {}

    void start_element(const XmlStartTag& tag) override
    {
        if (tag.depth == 0) {
            prefix_ = tag.prefix;
            return;
        }
        if (tag.depth != 1) return;
        const RelationshipFields rel = relationship_of(tag);
        note_id(rel);
        bound_ = bound_ || (rel.target && rel.target_mode != "External" &&
                            _normalize_rel_target(rels_part_, *rel.target) == part_);
    }
    void end_element(int) override {}
    void processing_instruction(int depth, std::string_view data) override
    {
        if (depth == 1) note_id(relationship_of_instruction(data));
    }

    bool bound() const { return bound_; }
    // An id no relationship of the part holds.
    std::string fresh_id() { return IdSource(ids_).next(); }
    // `local` with the root's prefix.
    std::string qualified(const char* local) const { return prefix_.empty() ? local : prefix_ + ":" + local; }

  private:
    void note_id(const RelationshipFields& rel)
    {
        if (rel.id && !rel.id->empty()) ids_.insert(*rel.id);
    }

    const std::string& rels_part_;
    const std::string& part_;
    std::string prefix_;
    std::set<std::string> ids_;
    bool bound_ = false;
};

}  // namespace

void rebuild_package_rels(PartMap& parts, const std::string& main, RepairReport& report,
                          const LogCallback& log)
{
    if (parts.contains(PACKAGE_RELS_PART) || !parts.contains(main)) return;
    std::vector<Rel> rels = {{"rId1", std::string(REL) + "officeDocument", main}};
    const std::vector<std::pair<const char*, std::string>> props = {
        {"docProps/core.xml",
         "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"},
        {"docProps/app.xml", std::string(REL) + "extended-properties"},
        {"docProps/custom.xml", std::string(REL) + "custom-properties"},
    };
    for (const auto& [part, type] : props)
        if (parts.contains(part)) rels.push_back({"rId" + std::to_string(rels.size() + 1), type, part});
    parts.set(PACKAGE_RELS_PART, relationships_xml(rels));
    log_and_act(report, log, {ActionType::missing_part_rebuilt, PACKAGE_RELS_PART, {}},
                std::string("Odbudowano relacje pakietu: ") + PACKAGE_RELS_PART);
}

void rebuild_main_rels(PartMap& parts, const std::string& kind, const std::string& main, RepairReport& report,
                       const LogCallback& log)
{
    const std::string rels_part = rels_part_of(main);
    if (parts.contains(rels_part)) return;
    std::optional<ParsedXml> parsed = parse_part(parts, main);
    if (!parsed) return;
    const std::vector<Rel> rels = kind == "EXCEL" ? workbook_relationships(parts, parsed->root)
                                                  : document_relationships(parts, parsed->root);
    parts.set(rels_part, relationships_xml(rels));
    log_and_act(report, log, {ActionType::missing_part_rebuilt, rels_part, {}},
                "Odbudowano relacje: " + rels_part);
}

void bind_kept_parts(PartMap& parts, const std::string& kind, const std::string& main, RepairReport& report,
                     const LogCallback& log)
{
    std::vector<std::pair<std::string, std::string>> needed;  // (part, relationship type)
    needed.emplace_back(main, std::string(REL) + "officeDocument");
    if (kind == "EXCEL")
        for (const char* type : {"styles", "sharedStrings"})
            needed.emplace_back(std::string("xl/") + type + ".xml", std::string(REL) + type);
    for (const auto& entry : needed) {
        // Named copies: a lambda below takes them, which structured bindings cannot give it
        // on every compiler the engine is built with.
        const std::string& part = entry.first;
        const std::string& type = entry.second;
        const std::string rels_part = part == main ? std::string(PACKAGE_RELS_PART) : rels_part_of(main);
        if (!parts.contains(part) || !parts.contains(rels_part)) continue;
        const std::string target = part == main ? part : target_from("xl", part);
        const TreeAwareRule rule = [&](XmlByteSource& bytes, bool of_tree) -> std::optional<PartCorrections> {
            Binding binding(rels_part, part);
            if (!rule_passes(bytes, of_tree, binding)) return std::nullopt;
            PartCorrections out;
            if (binding.bound()) return out;
            const std::string id = binding.fresh_id();
            out.plan.append(0, empty_element(binding.qualified("Relationship"),
                                             {{"Id", id}, {"Type", type}, {"Target", target}}));
            out.actions.push_back({ActionType::relationship_added, rels_part, {part}});
            return out;
        };
        std::optional<CorrectedPart> fixed = correct_part(parts, rels_part, rule);
        if (!fixed) continue;
        parts.set(rels_part, std::move(fixed->bytes));
        for (Action& action : fixed->actions)
            log_and_act(report, log, std::move(action), "Odbudowano relacje: " + rels_part);
    }
}

}  // namespace ostrevo::scaffolding_detail
