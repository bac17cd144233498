// Package relationships: target resolution and relationship ids. The check and the pruning
// are members of OfficeRepairEngine.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ostrevo {

// Resolves a relationship target against the folder two levels above the relationship part.
std::string _normalize_rel_target(const std::string& rel_part, const std::string& target);

// The non-empty Id values of the relationships the root holds.
std::set<std::string> _relationship_ids(xmlNode* root);

// True for a name ending with ".rels", letter case included.
bool is_relationship_part(const std::string& name);

class Package;
class PartCollector;

// Gathers the relationships of a relationship part during its pass.
std::unique_ptr<PartCollector> make_relationships_collector();

// The relationship ids of a relationship part of the package, or nullopt when it cannot be
// read or parsed.
std::optional<std::set<std::string>> relationship_ids_of(Package& zf, const std::string& rels_part);

}  // namespace ostrevo
