/*
 * Passes a structural scan over the content-types part and each relationship part, and turns its
 * findings into one of three outcomes. Relationships found under a foreign namespace are written
 * out again, a root of another kind has the part rebuilt from the parts present, and otherwise the
 * findings become an edit plan. The rule given to correct_part only records the first two in
 * variables of the loop, and the replacement is made once correct_part has returned. Each outcome
 * changes the map and leaves its actions in the report.
 */
#include "engine/repair/structure_repair.h"

#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/analysis/structural_parts.h"
#include "engine/repair/package_scaffolding.h"
#include "engine/repair/part_correction.h"
#include "engine/xml/xml_rewrite.h"

namespace ostrevo {

namespace {

// A relationship part holding `carried`, each with the attributes it had.
std::string relationships_of(const std::vector<StructuralPartScan::Carried>& carried)
{
    using scaffolding::escape_attr;
    std::string s = std::string(scaffolding::DECL) + "<Relationships xmlns=\"" + NS_PACKAGE_RELS + "\">";
    for (const auto& rel : carried) {
        s += "<Relationship";
        // The scanned values are optional: an attribute the source lacked stays absent rather than
        // becoming empty. An entry with only Id rId1 and Target a.xml gives Relationship Id="rId1"
        // Target="a.xml", without Type or TargetMode.
        for (const auto& [attribute, value] : {std::pair{"Id", &rel.id}, std::pair{"Type", &rel.type},
                                               std::pair{"Target", &rel.target},
                                               std::pair{"TargetMode", &rel.target_mode}})
            if (*value) s += std::string(" ") + attribute + "=\"" + escape_attr(**value) + "\"";
        s += "/>";
    }
    return s + "</Relationships>";
}

// The part rebuilt from the parts present in place of one of another kind.
std::string rebuilt(const PartMap& parts, const std::string& name, const RepairReport& report)
{
    const std::string main = main_part_of(report.kind);
    // The source file's suffix goes into the choice of content types, lowercased so that Book.XLSM
    // and book.xlsm give the same result.
    if (name == CONTENT_TYPES_PART)
        return content_types_for(parts, ascii_lower(split_stem_suffix(file_name_of(report.source)).suffix));
    if (name == PACKAGE_RELS_PART) return package_relationships_for(parts, main);
    if (name == rels_part_of(main))
        if (std::optional<std::string> rels = main_relationships_for(parts, report.kind, main)) return *rels;
    // Reached by any other relationship part, and by the main part's own when no relationships
    // could be derived for it: an empty list is still a well-formed part.
    return std::string(scaffolding::DECL) + "<Relationships xmlns=\"" + NS_PACKAGE_RELS + "\"/>";
}

// The edits of the structural check's findings in a part of the right kind, with their actions.
PartCorrections corrections_of(const StructuralPartScan& scan, const std::string& name, const std::string& kind)
{
    PartCorrections out;
    // The plan addresses elements by the numbers the scan gave them, so it fits only the bytes
    // that were scanned.
    for (const size_t at : scan.unknown()) out.plan.drop(at);
    if (!scan.unknown().empty())
        out.actions.push_back({ActionType::unknown_elements_removed, name, {std::to_string(scan.unknown().size())}});
    // Restored entries take the root's prefix to land in its namespace: with root prefix ct, a
    // stray Override is appended to the root, element 0, as ct:Override.
    const std::string prefix = scan.root_prefix().empty() ? "" : scan.root_prefix() + ":";
    for (const StructuralPartScan::Stray& stray : scan.strays())
        out.plan.append(0, empty_element(prefix + stray.local, stray.attributes));
    if (!scan.strays().empty())
        out.actions.push_back({ActionType::stray_entries_restored, name, {std::to_string(scan.strays().size())}});
    if (const auto& main = scan.incomplete_main()) {
        // One attribute is set per part, Type before Target, and the action's argument names it:
        // typ or cel. A strict relationship gets the strict type.
        if (main->lacks_type)
            out.plan.set(main->at, "Type", main->strict ? STRICT_OFFICE_DOCUMENT_TYPE : OFFICE_DOCUMENT_TYPE);
        else
            out.plan.set(main->at, "Target", main_part_of(kind));
        out.actions.push_back(
            {ActionType::main_relationship_completed, name, {main->lacks_type ? "typ" : "cel"}});
    }
    return out;
}

}  // namespace

void repair_structural_parts(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    for (const std::string& name : parts.names()) {
        if (name != CONTENT_TYPES_PART && !is_relationship_part(name)) continue;
        std::optional<std::string> wrong_root;
        std::optional<std::vector<StructuralPartScan::Carried>> carried;
        const TreeAwareRule rule = [&](XmlByteSource& bytes, bool of_tree) -> std::optional<PartCorrections> {
            StructuralPartScan scan(name);
            if (!rule_passes(bytes, of_tree, scan)) return std::nullopt;
            scan.finish();
            // This test must precede the plain wrong-root one, which also holds here and would
            // discard the relationships. With none carried, the part is rebuilt instead.
            if (scan.wrong_root() && scan.foreign_namespace() && !scan.carried().empty()) {
                carried = scan.carried();
                return PartCorrections{};
            }
            if (scan.wrong_root()) {
                wrong_root = scan.root_text();
                return PartCorrections{};
            }
            return corrections_of(scan, name, report.kind);
        };
        std::optional<CorrectedPart> fixed = correct_part(parts, name, rule);
        // The recorded findings are tested before the correction, since for them the rule returned
        // an empty one that says nothing of the replacement needed.
        if (carried) {
            // The relationships stay; only their namespace was not the one readers look for.
            parts.set(name, relationships_of(*carried));
            add_action(report, {ActionType::relationships_namespace_corrected, name, {}});
            _log(log, "Poprawiono przestrzeń nazw relacji: " + name);
        } else if (wrong_root) {
            parts.set(name, rebuilt(parts, name, report));
            add_action(report, {ActionType::wrong_kind_part_rebuilt, name, {*wrong_root}});
            _log(log, "Odbudowano część zawierającą inny rodzaj danych: " + name);
        } else if (fixed) {
            store_correction(parts, name, std::move(*fixed), report, log, "Poprawiono strukturę części: " + name);
        }
    }
}

}  // namespace ostrevo
