#include "engine/analysis/part_checks.h"

#include "engine/analysis/conformance.h"
#include "engine/analysis/excel_checks.h"
#include "engine/analysis/relationships.h"
#include "engine/analysis/structural_parts.h"
#include "engine/analysis/word_checks.h"

namespace ostrevo {

namespace {

// A part test and the check whose collector listens to the parts it accepts.
struct Listener
{
    bool (*accepts)(const std::string& part);
    // Must match the type that `make` builds, because Package::collected casts to the caller's
    // type by this tag without checking.
    PartCheck check;
    std::unique_ptr<PartCollector> (*make)();
};

bool is_styles_part(const std::string& part) { return part == "xl/styles.xml"; }
bool is_workbook_part(const std::string& part) { return part == "xl/workbook.xml"; }
bool is_word_main_part(const std::string& part) { return part == "word/document.xml"; }
bool is_main_part(const std::string& part) { return is_workbook_part(part) || is_word_main_part(part); }
bool is_sheet(const std::string& part) { return is_worksheet_part(part); }
bool is_table(const std::string& part) { return is_table_part(part); }

// In the order in which the collectors hear a part's events.
const Listener LISTENERS[] = {
    {is_relationship_part, PartCheck::Relationships, make_relationships_collector},
    {refers_through_relationships, PartCheck::RelationshipReferences, make_relationship_references_collector},
    {is_sheet, PartCheck::SheetStructure, make_sheet_structure_collector},
    {is_sheet, PartCheck::SheetContent, make_sheet_content_collector},
    {is_styles_part, PartCheck::Styles, make_styles_collector},
    {is_table, PartCheck::Table, make_table_collector},
    {is_workbook_part, PartCheck::Workbook, make_workbook_collector},
    {is_word_main_part, PartCheck::WordTrackChanges, make_track_changes_collector},
    {is_main_part, PartCheck::Conformance, make_conformance_collector},
};

}  // namespace

PartCollectors collectors_for(const std::string& part)
{
    PartCollectors out;
    for (const Listener& l : LISTENERS)
        if (l.accepts(part)) out.emplace_back(l.check, l.make());
    // The structural check reads each part by what its name says it holds.
    if (is_structural_part(part)) out.emplace_back(PartCheck::Structure, make_structural_collector(part));
    return out;
}

}  // namespace ostrevo
