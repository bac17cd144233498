// The actions of a repair or a salvage as values: what was done (its type), what that means for
// the document (its kind), the part it concerns and its facts. Each type's kind and Polish text
// stand in one table (actions.cpp); the report's texts are rendered from it and nowhere else.
#pragma once

#include <string>
#include <vector>

namespace ostrevo {

// What an action means for the document.
enum class ActionKind
{
    correction,   // something set right, rebuilt or added without losing what the source held
    loss,         // data of the source left out or cut off, or minimal parts put in place of lost ones
    unconfirmed,  // a part kept with data that no checksum confirms
    left_out,     // an entry left out because its name is unsafe to unpack
};

// Which action it is. Each names one text; the comment gives its text, {part} standing for the
// action's part and {1}, {2} for its details in order.
enum class ActionType
{
    // The standard repair's steps, which the salvage also runs.
    unreadable_part_skipped,      // Pominięto nieczytelną część: {part}
    unsafe_entry_left_out,        // Pominięto wpis o niebezpiecznej nazwie: {part}
    duplicate_entry_skipped,      // Pominięto powtórzony wpis ZIP: {part}
    copy_name_shortened,          // Skrócono nazwę naprawionego pliku do {1}, aby ...
    backup_name_shortened,        // Skrócono nazwę kopii zapasowej do {1}, aby ...
    xml_recovered,                // Odzyskano strukturę XML: {part}
    orphan_relationship_removed,  // Usunięto osieroconą relację: {part} -> {1}
    calc_chain_removed,           // Usunięto calcChain.xml - Excel odbuduje łańcuch obliczeń.
    filter_range_corrected,       // {part}: AutoFilter {1} -> {2}
    pane_removed,                 // {part}: usunięto nieprawidłowy Freeze Pane.
    merge_removed,                // {part}: usunięto błędne scalanie {1}.
    dimension_corrected,          // {part}: dimension -> {1}
    count_corrected,              // {part}: skorygowano {1}.count -> {2}
    count_rebuilt,                // {part}: odbudowano {1}.count -> {2}

    // The salvage's reading of the entries.
    directory_rebuilt,            // Odbudowano spis zawartości archiwum z nagłówków lokalnych wpisów
    damaged_name_skipped,         // Pominięto część o uszkodzonej nazwie: {part}
    checksum_part_kept,           // Zachowano część z błędną sumą kontrolną: {part}
    unconfirmed_part_kept,        // Zachowano część z błędną sumą kontrolną, bez potwierdzenia danych: {part}
    cut_part_start_kept,          // Zachowano początek uciętej części: {part} ({1} bajtów)
    cut_part_start_kept_of,       // Zachowano początek uciętej części: {part} ({1} z {2} bajtów)
    damaged_part_start_kept,      // Zachowano początek uszkodzonej części: {part} ({1} bajtów)
    reading_budget_reached,       // Przerwano odczyt części po osiągnięciu limitu ocalania: {part}
    outside_bytes_skipped,        // Pominięto {1} bajtów spoza archiwum opisanego w katalogu ZIP
    stray_bytes_skipped,          // Pominięto {1} bajtów, których nie dało się przypisać do żadnej części
    doctype_removed,              // Usunięto deklarację typu dokumentu: {part}
    unrecoverable_xml_removed,    // Usunięto część z nieodzyskiwalnym XML: {part}

    // The salvage's package scaffolding.
    empty_body_added,             // Dodano pustą treść dokumentu: {part}
    part_adopted,                 // Przyjęto część {part} pod nazwą {1}
    empty_document_rebuilt,       // Odbudowano pusty dokument w miejsce utraconego: {part}
    workbook_rebuilt,             // Odbudowano skoroszyt z arkuszy obecnych w pakiecie: {part} ({1})
    cut_part_completed,           // Uzupełniono uciętą część o wymagany element: {part} ({1})
    missing_part_rebuilt,         // Odbudowano brakującą część: {part}
    relationship_added,           // Dodano brakującą relację do części: {part} -> {1}
    extension_type_added,         // Dodano typ zawartości rozszerzenia: {1}
    part_type_added,              // Dodano typ zawartości części: {1}
    stale_type_removed,           // Usunięto typ zawartości brakującej części: {1}
    relationship_target_exact,    // Poprawiono cel relacji na dokładną nazwę części: {part} ({1} -> {2})

    // The salvage's workbook, sheets and styles.
    sheet_entry_added,            // Dodano do skoroszytu pozycję arkusza: {1}
    sheet_bound,                  // Powiązano arkusz {1} z częścią {part}
    empty_sheet_created,          // Utworzono pusty arkusz w miejsce utraconych: {part}
    sheet_without_part_removed,   // Usunięto ze skoroszytu arkusz bez części: {1}
    defined_name_removed,         // Usunięto nazwę zdefiniowaną usuniętego arkusza: {1}
    pivot_table_removed,          // Usunięto tabelę przestawną bez jej pamięci podręcznej: {part}
    missing_part_reference_removed,  // Usunięto odwołanie do brakującej części: {part} ({1} {2})
    lost_comment_references_removed,   // Usunięto odwołania do utraconych komentarzy: {part} ({1})
    lost_footnote_references_removed,  // Usunięto odwołania do utraconych przypisów dolnych: {part} ({1})
    lost_endnote_references_removed,   // Usunięto odwołania do utraconych przypisów końcowych: {part} ({1})
    lost_string_values_removed,   // Usunięto wartości komórek wskazujące utracone teksty: {part} ({1})
    lost_value_hyperlinks_removed,  // Usunięto hiperłącza komórek, których wartości utracono: {part} ({1})
    lost_format_references_removed,  // Usunięto odwołania do utraconych formatów komórek: {part} ({1})
    unreadable_styles_replaced,   // Zastąpiono nieczytelne style minimalnymi: {part}
    missing_styles_added,         // Dodano minimalne style w miejsce nieodnalezionych: {part}
    style_collections_added,      // Uzupełniono style o brakujące zbiory: {part} ({1})
    cut_style_formats_added,      // Uzupełniono ucięte style o domyślne formaty komórek: {part} ({1})
    format_pointers_redirected,   // Skierowano na format domyślny odwołania formatów do ...: {part} ({1})
    named_styles_removed,         // Usunięto style nazwane bez swojego formatu: {part} ({1})
    sheet_cut_at_damage,          // Usunięto dane uszkodzonego arkusza od ...: {part} ({1} komórek)
    invalid_cells_removed,        // Usunięto nieprawidłowe komórki arkusza: {part} ({1})
    garbled_elements_removed,     // Usunięto zniekształcone elementy opisu uszkodzonego arkusza: {part} ({1})
    invalid_attributes_removed,   // Usunięto nieprawidłowe atrybuty wierszy i komórek arkusza: {part} ({1})
    invalid_merge_removed,        // Usunięto nieprawidłowe scalenie komórek: {part} ({1})
    merge_split,                  // Podzielono scalenie kilku zakresów: {part} ({1})
    validation_without_range_removed,  // Usunięto sprawdzanie poprawności danych bez ...: {part} ({1})
    validation_ranges_removed,    // Usunięto nieprawidłowe zakresy sprawdzania poprawności danych: {part} ({1})
    conditional_format_without_range_removed,  // Usunięto formatowanie warunkowe bez ...: {part} ({1})
    conditional_format_ranges_removed,  // Usunięto nieprawidłowe zakresy formatowania warunkowego: {part} ({1})
    invalid_hyperlink_removed,    // Usunięto hiperłącze o nieprawidłowym odwołaniu: {part} ({1})
    invalid_selection_removed,    // Usunięto nieprawidłowe zaznaczenie w widoku arkusza: {part}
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
