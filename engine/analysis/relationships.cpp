#include "engine/analysis/relationships.h"

#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "engine/analysis/package.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {

namespace {

std::vector<std::string> split_steps(const std::string& s)
{
    std::vector<std::string> steps;
    size_t start = 0;
    while (true) {
        const size_t slash = s.find('/', start);
        steps.push_back(s.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return steps;
}

std::string join_steps(const std::vector<std::string>& steps)
{
    std::string out;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i) out += '/';
        out += steps[i];
    }
    return out;
}

// Length of the white-space character at `i`, or 0.
size_t space_at(const std::string& s, size_t i)
{
    uint32_t cp = 0;
    const size_t len = decode_utf8_at(s, i, cp);
    return is_white_space(cp) ? len : 0;
}

// Length of the name character at `i`, or 0: ASCII letters, digits and underscores, and any
// character beyond ASCII that is not white space.
size_t word_at(const std::string& s, size_t i)
{
    uint32_t cp = 0;
    const size_t len = decode_utf8_at(s, i, cp);
    if (cp < 0x80)
        return cp == '_' || (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') ? 1 : 0;
    return is_white_space(cp) ? 0 : len;
}

size_t skip_spaces(const std::string& s, size_t i)
{
    while (i < s.size()) {
        const size_t len = space_at(s, i);
        if (len == 0) break;
        i += len;
    }
    return i;
}

// Pseudo-attributes of a processing instruction's text: name="value" or name='value' pairs,
// each preceded by white space unless it opens the text; a later pair of one name wins.
std::map<std::string, std::string> pi_attributes(const std::string& content)
{
    std::map<std::string, std::string> out;
    const std::string s = " " + content;
    size_t i = 0;
    while (i < s.size()) {
        const size_t space = space_at(s, i);
        if (space == 0) {
            uint32_t cp = 0;
            i += decode_utf8_at(s, i, cp);
            continue;
        }
        const size_t j = skip_spaces(s, i);
        size_t k = j;
        while (k < s.size()) {
            const size_t len = word_at(s, k);
            if (len == 0) break;
            k += len;
        }
        size_t m = skip_spaces(s, k);
        if (k > j && m < s.size() && s[m] == '=') {
            m = skip_spaces(s, m + 1);
            if (m < s.size() && (s[m] == '"' || s[m] == '\'')) {
                const size_t close = s.find(s[m], m + 1);
                if (close != std::string::npos) {
                    out[s.substr(j, k - j)] = s.substr(m + 1, close - m - 1);
                    i = close + 1;
                    continue;
                }
            }
        }
        i += space;
    }
    return out;
}

// A relationship of a parsed relationship part, with its node.
struct Relationship : RelationshipFields
{
    xmlNode* node;
};

std::optional<Relationship> as_relationship(xmlNode* node)
{
    if (node->type == XML_ELEMENT_NODE)
        return Relationship{{attr(node, "TargetMode"), attr(node, "Target"), attr(node, "Id")}, node};
    if (node->type == XML_COMMENT_NODE) return Relationship{{}, node};
    if (node->type == XML_PI_NODE)
        return Relationship{
            relationship_of_instruction(node->content ? reinterpret_cast<const char*>(node->content) : ""),
            node};
    return std::nullopt;
}

// The relationships of a relationship part, gathered from the children of its root.
class RelationshipsCollector : public PartCollector
{
  public:
    std::vector<RelationshipFields> rels;

    void start_element(const XmlStartTag& tag) override
    {
        if (tag.depth == 1) rels.push_back(relationship_of(tag));
    }
    void end_element(int) override {}
    unsigned hears() const override { return hears_start | hears_other; }
    void comment(int depth) override
    {
        if (depth == 1) rels.emplace_back();
    }
    void processing_instruction(int depth, std::string_view data) override
    {
        if (depth == 1) rels.push_back(relationship_of_instruction(data));
    }
};

template <typename Rels>
std::set<std::string> ids_of(const Rels& rels)
{
    std::set<std::string> ids;
    for (const auto& rel : rels)
        if (rel.id && !rel.id->empty()) ids.insert(*rel.id);
    return ids;
}

std::vector<Relationship> relationships_of(xmlNode* root)
{
    std::vector<Relationship> out;
    for (xmlNode* c = root->children; c; c = c->next)
        if (auto rel = as_relationship(c)) out.push_back(std::move(*rel));
    return out;
}

bool is_external(const RelationshipFields& rel) { return rel.target_mode && *rel.target_mode == "External"; }
bool has_target(const RelationshipFields& rel) { return rel.target && !rel.target->empty(); }

// True when the target opens with a URI scheme ("http:", "mailto:", "file:" and the like):
// a letter, then letters, digits, "+", "-" or ".", then a colon.
bool has_uri_scheme(const std::string& target)
{
    auto letter = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
    if (target.empty() || !letter(target[0])) return false;
    for (size_t i = 1; i < target.size(); ++i) {
        const char c = target[i];
        if (c == ':') return true;
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

std::string ascii_folded(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The part names as package readers match them: without regard to ASCII letter case.
std::set<std::string> folded_names(const std::set<std::string>& names)
{
    std::set<std::string> out;
    for (const auto& name : names) out.insert(ascii_folded(name));
    return out;
}

// Whether a target that names no part exactly still reaches one the way package readers
// resolve targets, or lies outside the package: an absolute URI with a scheme is external
// whatever its TargetMode says; otherwise ".." steps are resolved in absolute targets too,
// the result is percent-decoded and compared without regard to letter case. The pruning keeps
// such relationships; removing one would drop a sound part (a sheet) from the copy.
bool reachable_leniently(const std::string& rel_part, const std::string& target,
                         const std::set<std::string>& folded)
{
    if (has_uri_scheme(target)) return true;
    return folded.count(ascii_folded(percent_decoded(resolved_leniently(rel_part, target)))) > 0;
}

}  // namespace

RelationshipFields relationship_of(const XmlStartTag& tag)
{
    return {tag.attr("TargetMode"), tag.attr("Target"), tag.attr("Id")};
}

RelationshipFields relationship_of_instruction(std::string_view data)
{
    const auto pairs = pi_attributes(std::string(data));
    auto get = [&](const char* key) -> std::optional<std::string> {
        auto it = pairs.find(key);
        if (it == pairs.end()) return std::nullopt;
        return it->second;
    };
    return {get("TargetMode"), get("Target"), get("Id")};
}

RelationshipLead relationship_lead(const std::string& rel_part, const RelationshipFields& rel,
                                   const NameSet& names)
{
    if (is_external(rel)) return RelationshipLead::external;
    if (!has_target(rel)) return RelationshipLead::empty;
    return names.count(_normalize_rel_target(rel_part, *rel.target)) ? RelationshipLead::part
                                                                     : RelationshipLead::missing;
}

bool pruned(const std::string& rel_part, const RelationshipFields& rel, const NameSet& names,
            std::optional<NameSet>& folded)
{
    switch (relationship_lead(rel_part, rel, names)) {
        case RelationshipLead::external:
        case RelationshipLead::part:
            return false;
        case RelationshipLead::empty:
            return true;
        case RelationshipLead::missing:
            break;
    }
    if (!folded) folded = folded_names(names);
    return !reachable_leniently(rel_part, *rel.target, *folded);
}

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

}  // namespace

// "%" and two hex digits become that byte (UTF-8 names are written so); a "%" without them
// stays as it is.
std::string percent_decoded(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string resolved_leniently(const std::string& rel_part, const std::string& target)
{
    // An absolute target resolves like a relative one from the package root.
    const size_t first = target.find_first_not_of('/');
    return first == 0 ? _normalize_rel_target(rel_part, target)
                      : _normalize_rel_target("", first == std::string::npos ? "" : target.substr(first));
}

bool is_relationship_part(const std::string& name)
{
    return name.size() >= 5 && name.compare(name.size() - 5, 5, ".rels") == 0;
}

std::string _normalize_rel_target(const std::string& rel_part, const std::string& target)
{
    std::vector<std::string> kept;
    if (!target.empty() && target.front() == '/') {
        for (auto& step : split_steps(target))
            if (!step.empty() && step != ".") kept.push_back(std::move(step));
        return join_steps(kept);
    }
    std::vector<std::string> base;
    for (auto& step : split_steps(rel_part))
        if (!step.empty() && step != ".") base.push_back(std::move(step));
    base.resize(base.size() >= 2 ? base.size() - 2 : 0);
    auto walk = [&](const std::vector<std::string>& steps) {
        for (const auto& step : steps) {
            if (step.empty() || step == ".") continue;
            if (step == "..") {
                if (!kept.empty()) kept.pop_back();
                continue;
            }
            kept.push_back(step);
        }
    };
    walk(base);
    walk(split_steps(target));
    return join_steps(kept);
}

std::string rels_part_of(const std::string& part)
{
    const size_t slash = part.rfind('/');
    if (slash == std::string::npos) return "_rels/" + part + ".rels";
    return part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels";
}

std::set<std::string> _relationship_ids(xmlNode* root) { return ids_of(relationships_of(root)); }

std::unique_ptr<PartCollector> make_relationships_collector()
{
    return std::make_unique<RelationshipsCollector>();
}

std::optional<std::set<std::string>> relationship_ids_of(Package& zf, const std::string& rels_part)
{
    const auto* c = zf.collected<RelationshipsCollector>(rels_part, PartCheck::Relationships);
    if (!c) return std::nullopt;
    return ids_of(c->rels);
}

namespace {

template <typename Rels>
void add_targets(const std::string& rel_part, const Rels& rels, std::set<std::string>& out)
{
    for (const auto& rel : rels)
        if (!is_external(rel) && has_target(rel)) out.insert(_normalize_rel_target(rel_part, *rel.target));
}

}  // namespace

std::set<std::string> _relationship_targets(const std::string& rel_part, xmlNode* root)
{
    std::set<std::string> out;
    add_targets(rel_part, relationships_of(root), out);
    return out;
}

std::set<std::string> relationship_targets(Package& zf, const NameSet& names)
{
    std::set<std::string> out;
    for (const auto& name : names) {
        if (!is_relationship_part(name)) continue;
        if (const auto* collected = zf.collected<RelationshipsCollector>(name, PartCheck::Relationships))
            add_targets(name, collected->rels, out);
    }
    return out;
}

namespace {

// The ids a part refers through, in the order they first appear. An id inside a branch of
// mc:AlternateContent is one of the part's ids like any other: whichever branch a reader takes
// looks it up in the same relationship part.
class RelationshipReferencesCollector : public PartCollector
{
  public:
    std::vector<std::string> ids;

    void start_element(const XmlStartTag& tag) override
    {
        for (int i = 0; i < tag.attribute_count(); ++i) {
            if (!tag.attribute_in(i, NS_DOC_REL)) continue;
            // An empty value names no relationship and is read as none.
            const std::string_view value = tag.attribute_value(i, scratch_);
            if (value.empty()) continue;
            std::string id(value);
            if (seen_.insert(id).second) ids.push_back(std::move(id));
        }
    }
    void end_element(int) override {}
    unsigned hears() const override { return hears_start; }
    const XmlNodeFilter* filter() const override { return &filter_; }
    void finish() override
    {
        seen_ = {};
        scratch_ = {};
    }

  private:
    // Only tags with an attribute in a namespace can hold one in the relationships namespace.
    static XmlNodeFilter namespaced()
    {
        XmlNodeFilter f;
        f.namespaced = true;
        return f;
    }
    const XmlNodeFilter filter_ = namespaced();
    std::set<std::string> seen_;
    std::string scratch_;
};

bool has_finding_for(const RepairReport& report, const char* code, const std::string& part)
{
    for (const Finding& f : report.findings)
        if (f.code == code && f.part == part) return true;
    return false;
}

}  // namespace

bool refers_through_relationships(const std::string& part)
{
    return !is_relationship_part(part) && part != "[Content_Types].xml";
}

std::unique_ptr<PartCollector> make_relationship_references_collector()
{
    return std::make_unique<RelationshipReferencesCollector>();
}

void _analyze_relationship_references(Package& zf, const NameSet& names, RepairReport& report)
{
    for (const auto& part : names) {
        if (!_is_xml_part(part) || !refers_through_relationships(part)) continue;
        const auto* refs =
            zf.collected<RelationshipReferencesCollector>(part, PartCheck::RelationshipReferences);
        if (!refs || refs->ids.empty()) continue;
        // Without a relationship part the part holds no relationship at all.
        std::set<std::string> held;
        const std::string rels = rels_part_of(part);
        if (names.count(rels)) {
            std::optional<std::set<std::string>> ids = relationship_ids_of(zf, rels);
            if (!ids) continue;
            held = std::move(*ids);
        }
        for (const std::string& id : refs->ids) {
            if (held.count(id)) continue;
            if (!has_finding_for(report, "MISSING_SHEET_REL_ID", part))
                report.findings.push_back({"ERROR", "DANGLING_RELATIONSHIP_ID",
                                           "Odwołanie " + id + " w części " + part +
                                               " nie wskazuje żadnej relacji.",
                                           part, true});
            break;
        }
    }
}

void _analyze_relationships(Package& zf, const NameSet& names, RepairReport& report)
{
    for (const auto& name : names) {
        if (!is_relationship_part(name)) continue;
        const auto* collected = zf.collected<RelationshipsCollector>(name, PartCheck::Relationships);
        if (!collected) continue;
        for (const auto& rel : collected->rels) {
            const RelationshipLead lead = relationship_lead(name, rel, names);
            if (lead == RelationshipLead::empty)
                report.findings.push_back({"WARNING", "EMPTY_REL", "Pusta relacja w " + name, name, true});
            else if (lead == RelationshipLead::missing)
                report.findings.push_back({"WARNING", "ORPHAN_REL",
                                           "Relacja wskazuje na brakującą część: " + *rel.target, name,
                                           true});
        }
    }
}

}  // namespace ostrevo
