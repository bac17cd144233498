// Package relationships: target resolution, relationship ids, the check of the analysis and
// the judgement by which the repair prunes relationships that lead nowhere.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo {

// Resolves a relationship target against the folder two levels above the relationship part.
std::string _normalize_rel_target(const std::string& rel_part, const std::string& target);

// The relationship part of a part: "{folder}/_rels/{file name}.rels".
std::string rels_part_of(const std::string& part);

// The non-empty Id values of the relationships the root holds.
std::set<std::string> _relationship_ids(xmlNode* root);

// True for a name ending with ".rels", letter case included.
bool is_relationship_part(const std::string& name);

class Package;
class PartCollector;

// Gathers the relationships of a relationship part during its pass.
std::unique_ptr<PartCollector> make_relationships_collector();

// "%" and two hex digits become that byte (UTF-8 names are written so); a "%" without them
// stays as it is.
std::string percent_decoded(const std::string& s);

// The part a target of the relationship part `rel_part` names, resolved as package readers
// resolve it: an absolute target from the package root, ".." steps included.
std::string resolved_leniently(const std::string& rel_part, const std::string& target);

// The relationship ids of a relationship part of the package, or nullopt when it cannot be
// read or parsed.
std::optional<std::set<std::string>> relationship_ids_of(Package& zf, const std::string& rels_part);

// The parts that the relationships of the parsed relationship part `rel_part` reach by name:
// the resolved targets of its internal relationships that have one.
std::set<std::string> _relationship_targets(const std::string& rel_part, xmlNode* root);

// The same for every relationship part of `names` that the package's pass could read.
std::set<std::string> relationship_targets(Package& zf, const NameSet& names);

// The relationship check: empty relationships and those whose target names no entry.
void _analyze_relationships(Package& zf, const NameSet& names, RepairReport& report);

// True for an XML part that can refer through relationships of its own: any but a relationship
// part and the content types.
bool refers_through_relationships(const std::string& part);

// Gathers, in document order and once each, the non-empty values of the attributes in the
// relationships namespace (r:id, r:embed, r:link, r:pict and the like) that a part holds.
std::unique_ptr<PartCollector> make_relationship_references_collector();

// The reference check: one finding for each part that refers through an id its relationship
// part does not hold, naming the first such id. A part whose relationship part cannot be read
// or parsed is not judged, nor a worksheet whose ids the sheet content scan has reported
// (MISSING_SHEET_REL_ID).
void _analyze_relationship_references(Package& zf, const NameSet& names, RepairReport& report);

// One relationship as the rules see it: an element among the root's children carries its
// attributes without namespace, a processing instruction there its pseudo-attributes
// (name="value" pairs), a comment there none.
struct RelationshipFields
{
    std::optional<std::string> target_mode;
    std::optional<std::string> target;
    std::optional<std::string> id;
};

// The relationship of an element among the root's children, or of a processing instruction's data.
RelationshipFields relationship_of(const XmlStartTag& tag);
RelationshipFields relationship_of_instruction(std::string_view data);

// Where a relationship of the relationship part `rel_part` leads by the exact names of `names`:
// outside the package (TargetMode "External"), nowhere (no target, or an empty one), to a part
// present, or to none.
enum class RelationshipLead { external, empty, part, missing };
RelationshipLead relationship_lead(const std::string& rel_part, const RelationshipFields& rel,
                                   const NameSet& names);

// True when the pruning removes the relationship: an empty one, or one that leads to no part of
// `names` and reaches none the way package readers resolve targets either (an absolute URI with
// a scheme lies outside the package whatever its TargetMode says). `folded` caches the names
// without regard to letter case between calls, built when a target first misses.
bool pruned(const std::string& rel_part, const RelationshipFields& rel, const NameSet& names,
            std::optional<NameSet>& folded);

}  // namespace ostrevo
