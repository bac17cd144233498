/*
 * Turns an action into its meaning for the document and into a Polish sentence. Both come from one
 * lookup by type: action_kind() takes the kind from it, and action_text() takes the template and
 * fills in the action's own part and details. The table and the code that builds an action are
 * tied by position alone, so changing the order of the placeholders' numbers in a text changes
 * which detail appears where. Nothing here keeps state between calls.
 */
#include "engine/actions.h"

#include <string_view>

namespace ostrevo {

namespace {

// A type's kind and text. In the text "{part}" stands for the action's part and "{1}", "{2}"
// for its details.
struct Entry
{
    // Says how grave the action is, independently of the wording: several texts that speak of
    // removing something are corrections, and some that speak of rebuilding are losses.
    ActionKind kind;
    // A view and not a copy, which holds because each text is a string literal and lives as long
    // as the program. A text put together at run time would dangle once entry_of() returns.
    std::string_view text;
};

// The one table of the actions. A switch without a default, so that the compiler names a type
// left out of it.
Entry entry_of(ActionType type)
{
    using K = ActionKind;
    using T = ActionType;
    // A new text must close each brace it opens and use only "part" or a single digit from 1 as
    // the key, since action_text() checks neither. Literal braces cannot be written in a text.
    switch (type) {
        case T::unreadable_part_skipped:
            return {K::loss, "Pominięto nieczytelną część: {part}"};
        // The one type of kind left_out: the entry is dropped for its name, not because its data
        // could not be read.
        case T::unsafe_entry_left_out:
            return {K::left_out, "Pominięto wpis o niebezpiecznej nazwie: {part}"};
        case T::duplicate_entry_skipped:
            return {K::correction, "Pominięto powtórzony wpis ZIP: {part}"};
        case T::broken_duplicate_skipped:
            return {K::correction,
                    "Pominięto późniejszy, uszkodzony wpis ZIP o powtórzonej nazwie: {part}; zachowano wcześniejszy, "
                    "poprawny"};
        case T::copy_name_shortened:
            return {K::correction,
                    "Skrócono nazwę naprawionego pliku do {1}, aby zmieściła się w limicie systemu plików"};
        case T::backup_name_shortened:
            return {K::correction,
                    "Skrócono nazwę kopii zapasowej do {1}, aby zmieściła się w limicie systemu plików"};
        case T::xml_recovered:
            return {K::correction, "Odzyskano strukturę XML: {part}"};
        case T::repeated_attributes_removed:
            return {K::correction,
                    "Usunięto powtórzone atrybuty, zachowując pierwsze wystąpienie: {part} ({1})"};
        // The placeholder symbol in this text is an ordinary character of the sentence, copied as
        // it stands; the number of replacements comes from the first detail.
        case T::invalid_bytes_replaced:
            return {K::correction,
                    "Zastąpiono nieczytelne znaki symbolem zastępczym �: {part} (liczba: {1})"};
        case T::entity_expansion_refused:
            return {
                K::loss,
                "Pominięto odwołania do encji, których tekst przekracza dopuszczalny rozmiar: {part} ({1})"};
        case T::outside_entities_dropped:
            return {
                K::loss,
                "Pominięto odwołania do encji spoza dokumentu, których program nie pobiera: {part} ({1})"};
        case T::orphan_relationship_removed:
            return {K::correction, "Usunięto osieroconą relację: {part} -> {1}"};
        // No placeholder here, so a part or details given with the action do not show in its text.
        // It is a correction because the calculation chain can be derived again from the formulas.
        case T::calc_chain_removed:
            return {K::correction, "Usunięto calcChain.xml - Excel odbuduje łańcuch obliczeń."};
        // The details are the range before and the range after: "A1:D9" and "A1:D7" give
        // "AutoFilter A1:D9 -> A1:D7" after the part's name.
        case T::filter_range_corrected:
            return {K::correction, "{part}: AutoFilter {1} -> {2}"};
        case T::pane_removed:
            return {K::correction, "{part}: usunięto nieprawidłowy Freeze Pane."};
        case T::merge_removed:
            return {K::correction, "{part}: usunięto błędne scalanie {1}."};
        case T::dimension_corrected:
            return {K::correction, "{part}: dimension -> {1}"};
        case T::missing_cell_formats_reset:
            return {K::correction,
                    "Przywrócono format domyślny komórkom wskazującym nieistniejący format: {part} ({1})"};
        // The first detail is the name put before ".count" and the second the new number: "fonts"
        // and "5" give "fonts.count -> 5". count_rebuilt takes its details in the same order.
        case T::count_corrected:
            return {K::correction, "{part}: skorygowano {1}.count -> {2}"};
        case T::count_rebuilt:
            return {K::correction, "{part}: odbudowano {1}.count -> {2}"};
        // A loss although the part is rebuilt, because the data of the other kind that stood in it
        // are not carried over.
        case T::wrong_kind_part_rebuilt:
            return {K::loss,
                    "Odbudowano część {part}, która zawierała inny rodzaj danych ({1}); tych danych nie dało się "
                    "bezpiecznie zachować"};
        case T::unknown_elements_removed:
            return {K::correction, "Usunięto nieznane elementy z części: {part} ({1})"};
        case T::stray_entries_restored:
            return {K::correction, "Przywrócono wpisy, które uszkodzenie przeniosło do nieznanych elementów: {part} ({1})"};
        case T::relationships_namespace_corrected:
            return {K::correction, "Poprawiono przestrzeń nazw relacji, aby programy biurowe je odczytały: {part}"};
        case T::main_relationship_completed:
            return {K::correction, "Uzupełniono relację do głównej części dokumentu: {part} (brakujący {1})"};
        // A loss although no content goes missing: the signature does not cover the changed copy,
        // and the text tells the user to sign it again.
        case T::signature_invalidated:
            return {K::loss, "Podpis cyfrowy dokumentu nie obejmuje zmienionej kopii: podpisz ją ponownie"};
        case T::large_part_start_kept:
            // The bytes kept come first and the full size second; swapped details would still
            // render, but as a false statement.
            return {K::loss,
                    "Zachowano poprawny początek uszkodzonej części, zbyt dużej, by odtworzyć ją w całości: {part} "
                    "({1} z {2} bajtów)"};
        case T::large_part_left_out:
            return {K::loss,
                    "Pominięto uszkodzoną część, zbyt dużą, by odtworzyć ją w całości; nie ma ona poprawnego "
                    "początku: {part} ({1} bajtów)"};

        case T::attachment_decoded:
            return {K::correction, "Zdekodowano załącznik poczty zapisany jako tekst base64."};
        case T::directory_rebuilt:
            return {K::correction, "Odbudowano spis zawartości archiwum z nagłówków lokalnych wpisów"};
        case T::damaged_name_skipped:
            return {K::loss, "Pominięto część o uszkodzonej nazwie: {part}"};
        // Differs from unconfirmed_part_kept in kind as well as in wording: both keep a part whose
        // checksum is wrong, but only the other one tells the user that the data have no
        // confirmation.
        case T::checksum_part_kept:
            return {K::correction, "Zachowano część z błędną sumą kontrolną: {part}"};
        case T::unconfirmed_part_kept:
            return {K::unconfirmed,
                    "Zachowano część z błędną sumą kontrolną, bez potwierdzenia danych: {part}"};
        case T::cut_part_start_kept:
            return {K::loss, "Zachowano początek uciętej części: {part} ({1} bajtów)"};
        // Needs two details, the bytes kept and the total. cut_part_start_kept carries only the
        // first, so an action without a total should use that type, or this text would show a gap
        // before "bajtów".
        case T::cut_part_start_kept_of:
            return {K::loss, "Zachowano początek uciętej części: {part} ({1} z {2} bajtów)"};
        case T::damaged_part_start_kept:
            return {K::loss, "Zachowano początek uszkodzonej części: {part} ({1} bajtów)"};
        case T::reading_budget_reached:
            return {K::correction, "Przerwano odczyt części po osiągnięciu limitu ocalania: {part}"};
        // The byte count is the first detail and no part is named, since these bytes belong to
        // none.
        case T::outside_bytes_skipped:
            return {K::loss, "Pominięto {1} bajtów spoza archiwum opisanego w katalogu ZIP"};
        case T::stray_bytes_skipped:
            return {K::loss, "Pominięto {1} bajtów, których nie dało się przypisać do żadnej części"};
        case T::doctype_removed:
            return {K::correction, "Usunięto deklarację typu dokumentu: {part}"};
        case T::unrecoverable_xml_removed:
            return {K::loss, "Usunięto część z nieodzyskiwalnym XML: {part}"};
        case T::unconfirmed_rows_kept:
            return {K::unconfirmed, "Niepotwierdzone dane: {part}, od wiersza {1}"};
        case T::unconfirmed_paragraphs_kept:
            return {K::unconfirmed, "Niepotwierdzone dane: {part}, od akapitu {1}"};

        case T::empty_body_added:
            return {K::correction, "Dodano pustą treść dokumentu: {part}"};
        case T::part_adopted:
            return {K::correction, "Przyjęto część {part} pod nazwą {1}"};
        case T::empty_document_rebuilt:
            return {K::correction, "Odbudowano pusty dokument w miejsce utraconego: {part}"};
        case T::workbook_rebuilt:
            return {K::correction, "Odbudowano skoroszyt z arkuszy obecnych w pakiecie: {part} ({1})"};
        // Workbooks store dates as day numbers counted in either the 1900 or the 1904 date system,
        // and the two lie 1462 days apart: four years of 1461 days and one day more. The cells'
        // numbers are intact, so the kind is unconfirmed and not loss.
        case T::workbook_date_system_unknown:
            return {K::unconfirmed,
                    "Nie udało się ustalić, od jakiego dnia skoroszyt liczył daty ({part}): daty w "
                    "arkuszach mogą być przesunięte o 4 lata i 1 dzień"};
        case T::cut_part_completed:
            return {K::correction, "Uzupełniono uciętą część o wymagany element: {part} ({1})"};
        case T::missing_part_rebuilt:
            return {K::correction, "Odbudowano brakującą część: {part}"};
        case T::relationship_added:
            return {K::correction, "Dodano brakującą relację do części: {part} -> {1}"};
        // The extension goes into the first detail, not into the part, which this text does not
        // show. The two content type actions after it name their part through the first detail
        // too.
        case T::extension_type_added:
            return {K::correction, "Dodano typ zawartości rozszerzenia: {1}"};
        case T::part_type_added:
            return {K::correction, "Dodano typ zawartości części: {1}"};
        case T::stale_type_removed:
            return {K::correction, "Usunięto typ zawartości brakującej części: {1}"};
        case T::relationship_target_exact:
            return {K::correction, "Poprawiono cel relacji na dokładną nazwę części: {part} ({1} -> {2})"};

        case T::sheet_entry_added:
            return {K::correction, "Dodano do skoroszytu pozycję arkusza: {1}"};
        // Placeholders may stand in any order: here the detail, the sheet, comes before the part
        // it is bound to.
        case T::sheet_bound:
            return {K::correction, "Powiązano arkusz {1} z częścią {part}"};
        case T::empty_sheet_created:
            return {K::correction, "Utworzono pusty arkusz w miejsce utraconych: {part}"};
        case T::sheet_without_part_removed:
            return {K::loss, "Usunięto ze skoroszytu arkusz bez części: {1}"};
        case T::defined_name_removed:
            return {K::loss, "Usunięto nazwę zdefiniowaną usuniętego arkusza: {1}"};
        case T::pivot_table_removed:
            return {K::loss, "Usunięto tabelę przestawną bez jej pamięci podręcznej: {part}"};
        // The one text that puts two details side by side with only a space between them, so both
        // are needed for the bracket to read well.
        case T::missing_part_reference_removed:
            return {K::loss, "Usunięto odwołanie do brakującej części: {part} ({1} {2})"};
        case T::lost_comment_references_removed:
            return {K::loss, "Usunięto odwołania do utraconych komentarzy: {part} ({1})"};
        case T::lost_footnote_references_removed:
            return {K::loss, "Usunięto odwołania do utraconych przypisów dolnych: {part} ({1})"};
        case T::lost_endnote_references_removed:
            return {K::loss, "Usunięto odwołania do utraconych przypisów końcowych: {part} ({1})"};
        case T::lost_string_values_removed:
            return {K::loss, "Usunięto wartości komórek wskazujące utracone teksty: {part} ({1})"};
        case T::lost_value_hyperlinks_removed:
            return {K::loss, "Usunięto hiperłącza komórek, których wartości utracono: {part} ({1})"};
        case T::lost_format_references_removed:
            return {K::loss, "Usunięto odwołania do utraconych formatów komórek: {part} ({1})"};
        case T::unreadable_styles_replaced:
            return {K::loss, "Zastąpiono nieczytelne style minimalnymi: {part}"};
        case T::missing_styles_added:
            return {K::loss, "Dodano minimalne style w miejsce nieodnalezionych: {part}"};
        // A cell stores a date or a percentage as a bare number and only its format makes it look
        // like one, so without the format 25% shows as 0.25.
        case T::cell_formats_lost:
            return {K::loss,
                    "Utracono formaty komórek ({part}): daty i wartości procentowe będą widoczne jako "
                    "zwykłe liczby"};
        case T::style_collections_added:
            return {K::correction, "Uzupełniono style o brakujące zbiory: {part} ({1})"};
        case T::cut_style_formats_added:
            return {K::correction, "Uzupełniono ucięte style o domyślne formaty komórek: {part} ({1})"};
        case T::format_pointers_redirected:
            return {
                K::correction,
                "Skierowano na format domyślny odwołania formatów do brakujących elementów: {part} ({1})"};
        case T::named_styles_removed:
            return {K::loss, "Usunięto style nazwane bez swojego formatu: {part} ({1})"};
        // The detail is the number of cells removed, not the place where the sheet was cut.
        case T::sheet_cut_at_damage:
            return {K::loss,
                    "Usunięto dane uszkodzonego arkusza od pierwszego nieprawidłowego elementu: {part} ({1} "
                    "komórek)"};
        case T::invalid_cells_removed:
            return {K::loss, "Usunięto nieprawidłowe komórki arkusza: {part} ({1})"};
        case T::garbled_elements_removed:
            return {K::loss, "Usunięto zniekształcone elementy opisu uszkodzonego arkusza: {part} ({1})"};
        case T::invalid_attributes_removed:
            return {K::loss, "Usunięto nieprawidłowe atrybuty wierszy i komórek arkusza: {part} ({1})"};
        // Counts as a loss, while merge_removed, which belongs to the standard repair, counts as a
        // correction; the two are not interchangeable.
        case T::invalid_merge_removed:
            return {K::loss, "Usunięto nieprawidłowe scalenie komórek: {part} ({1})"};
        // A correction because the ranges stay merged, each on its own, instead of being dropped.
        case T::merge_split:
            return {K::correction, "Podzielono scalenie kilku zakresów: {part} ({1})"};
        case T::validation_without_range_removed:
            return {K::loss,
                    "Usunięto sprawdzanie poprawności danych bez prawidłowego zakresu: {part} ({1})"};
        // Covers a rule that loses only some of its ranges; validation_without_range_removed is
        // for a rule removed whole. The two conditional format types below divide in the same way.
        case T::validation_ranges_removed:
            return {K::loss, "Usunięto nieprawidłowe zakresy sprawdzania poprawności danych: {part} ({1})"};
        case T::conditional_format_without_range_removed:
            return {K::loss, "Usunięto formatowanie warunkowe bez prawidłowego zakresu: {part} ({1})"};
        case T::conditional_format_ranges_removed:
            return {K::loss, "Usunięto nieprawidłowe zakresy formatowania warunkowego: {part} ({1})"};
        case T::invalid_hyperlink_removed:
            return {K::loss, "Usunięto hiperłącze o nieprawidłowym odwołaniu: {part} ({1})"};
        case T::invalid_selection_removed:
            return {K::loss, "Usunięto nieprawidłowe zaznaczenie w widoku arkusza: {part}"};
    }
    // Only a value outside the enumeration comes here.
    return {K::correction, ""};
}

}  // namespace

// A value outside the enumeration counts as a correction, and action_text() gives an empty string
// for it.
ActionKind action_kind(ActionType type) { return entry_of(type).kind; }

// Copies the template byte by byte and puts the action's values where the placeholders stand. For
// cut_part_start_kept_of with the part "word/document.xml" and the details "4096" and "9000", the
// result ends in "word/document.xml (4096 z 9000 bajtów)".
std::string action_text(const Action& action)
{
    const std::string_view text = entry_of(action.type).text;
    std::string out;
    // Only an estimate that spares reallocations; longer details make the string grow as usual.
    out.reserve(text.size() + action.part.size() + 16);
    // One pass over the text: a part or a detail that holds braces is copied as it is.
    for (size_t i = 0; i < text.size(); ++i) {
        // Comparing single bytes is enough in UTF-8 text, since no byte of a Polish letter can
        // equal an ASCII brace.
        if (text[i] == '{') {
            // Relies on the table closing each brace: the key's length is computed from this
            // position without a check.
            const size_t close = text.find('}', i);
            const std::string_view key = text.substr(i + 1, close - i - 1);
            if (key == "part") {
                out += action.part;
            } else {
                // Only the first character counts: '1' gives index 0 and '2' gives index 1, so a
                // tenth detail could not be reached.
                const size_t n = static_cast<size_t>(key[0] - '1');
                // A detail the action does not have leaves nothing in its place, so "({1})"
                // becomes "()"; details the text does not name are ignored.
                if (n < action.details.size()) out += action.details[n];
            }
            // Moves to the closing brace, and the loop's own increment then steps past it.
            i = close;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Gives one text for each action, repeats included, so a text's index is also its action's index;
// an empty list gives an empty list.
std::vector<std::string> action_texts(const std::vector<Action>& actions)
{
    std::vector<std::string> out;
    out.reserve(actions.size());
    for (const Action& a : actions) out.push_back(action_text(a));
    return out;
}

}  // namespace ostrevo
