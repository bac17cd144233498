// The actions of a repair or a salvage as values: what was done (its type), what that means for
// the document (its kind), the part it concerns and its facts. Each type's kind and Polish text
// stand in one table (actions.cpp); the report's texts are rendered from it and nowhere else.
#pragma once

#include <string>
#include <vector>

namespace ostrevo {

// What an action means for the document.
enum class ActionKind {
    correction,   // something set right, rebuilt or added without losing what the source held
    loss,         // data of the source left out or cut off, or minimal parts put in place of lost ones
    unconfirmed,  // a part kept with data that no checksum confirms
    left_out,     // an entry left out because its name is unsafe to unpack
};

// Which action it is. The table in actions.cpp gives each type its kind and its text, in which
// "{part}" stands for the action's part and "{1}", "{2}" for its details in order.
enum class ActionType {
    // The standard repair's steps, which the salvage also runs.
    unreadable_part_skipped,
    unsafe_entry_left_out,
    duplicate_entry_skipped,
    broken_duplicate_skipped,
    copy_name_shortened,
    backup_name_shortened,
    xml_recovered,
    repeated_attributes_removed,
    invalid_bytes_replaced,
    entity_expansion_refused,
    outside_entities_dropped,
    orphan_relationship_removed,
    calc_chain_removed,
    filter_range_corrected,
    pane_removed,
    merge_removed,
    dimension_corrected,
    missing_cell_formats_reset,
    count_corrected,
    count_rebuilt,
    wrong_kind_part_rebuilt,
    unknown_elements_removed,
    main_relationship_completed,
    relationships_namespace_corrected,
    stray_entries_restored,
    signature_invalidated,
    large_part_start_kept,
    large_part_left_out,

    // The salvage's reading of the entries.
    attachment_decoded,
    directory_rebuilt,
    damaged_name_skipped,
    checksum_part_kept,
    unconfirmed_part_kept,
    cut_part_start_kept,
    cut_part_start_kept_of,
    damaged_part_start_kept,
    reading_budget_reached,
    outside_bytes_skipped,
    stray_bytes_skipped,
    doctype_removed,
    unrecoverable_xml_removed,
    unconfirmed_rows_kept,
    unconfirmed_paragraphs_kept,

    // The salvage's package scaffolding.
    empty_body_added,
    part_adopted,
    empty_document_rebuilt,
    workbook_rebuilt,
    workbook_date_system_unknown,
    cut_part_completed,
    missing_part_rebuilt,
    relationship_added,
    extension_type_added,
    part_type_added,
    stale_type_removed,
    relationship_target_exact,

    // The salvage's workbook, sheets and styles.
    sheet_entry_added,
    sheet_bound,
    empty_sheet_created,
    sheet_without_part_removed,
    defined_name_removed,
    pivot_table_removed,
    missing_part_reference_removed,
    lost_comment_references_removed,
    lost_footnote_references_removed,
    lost_endnote_references_removed,
    lost_string_values_removed,
    lost_value_hyperlinks_removed,
    lost_format_references_removed,
    unreadable_styles_replaced,
    missing_styles_added,
    cell_formats_lost,
    style_collections_added,
    cut_style_formats_added,
    format_pointers_redirected,
    named_styles_removed,
    sheet_cut_at_damage,
    invalid_cells_removed,
    garbled_elements_removed,
    invalid_attributes_removed,
    invalid_merge_removed,
    merge_split,
    validation_without_range_removed,
    validation_ranges_removed,
    conditional_format_without_range_removed,
    conditional_format_ranges_removed,
    invalid_hyperlink_removed,
    invalid_selection_removed,
};

// One action: its type, the part it concerns (empty when it concerns none) and its details,
// the facts its text names besides the part, in the order the text names them.
struct Action
{
    ActionType type;
    std::string part;
    std::vector<std::string> details;

    bool operator==(const Action&) const = default;
};

// The kind of an action of that type.
ActionKind action_kind(ActionType type);
inline ActionKind action_kind(const Action& action) { return action_kind(action.type); }

// The action's Polish text, as the report, its JSON and the window carry it.
std::string action_text(const Action& action);

// The texts of a list of actions, in order.
std::vector<std::string> action_texts(const std::vector<Action>& actions);

}  // namespace ostrevo
