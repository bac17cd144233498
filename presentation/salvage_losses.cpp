/*
 * Turns the actions of a salvage report into Polish sentences for the user. One pass over the
 * actions gathers flags and lists, and only then are the lines written, so the kinds of loss come
 * out in a fixed order however the actions are mixed. Small helpers sort the action types and put
 * counts with the right noun form. The preview, when there is one, supplies sheet names and kept
 * counts; without it the lines fall back to part names and leave the counts out. Nothing is
 * remembered between calls.
 */
#include "presentation/salvage_losses.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace ostrevo {

namespace {

// U+00A0 as its two UTF-8 bytes, so a grouped number is longer in bytes than in characters.
constexpr const char* NBSP = "\xC2\xA0";

// The form of a Polish noun after a count: `one` for 1, `few` for 2-4 (not 12-14) in the last
// digit, `many` otherwise.
const char* noun_for(uint64_t n, const char* one, const char* few, const char* many)
{
    // Only the number 1 itself takes `one`: 21 also ends in 1 but goes on to `many`.
    if (n == 1) return one;
    const uint64_t last = n % 10;
    const uint64_t tens = n % 100;
    // 22 gives `few`; 12 and 112 both leave 12 in `tens` and give `many`, as does 0.
    return last >= 2 && last <= 4 && (tens < 12 || tens > 14) ? few : many;
}

std::string counted(uint64_t n, const char* one, const char* few, const char* many)
{
    return grouped_number(n) + " " + noun_for(n, one, few, many);
}

// Searching backwards from position 0 can match only at the very start, which makes this a prefix
// test.
bool is_sheet_part(const std::string& part) { return part.rfind("xl/worksheets/", 0) == 0; }

// How a part's end was lost: cut off with the file, or damaged.
enum class Cut { none, damaged, cut };

// The enumerators rise from `none` through `damaged` to `cut`, and salvage_loss_lines relies on
// that order when it merges two findings with std::max.
Cut cut_of(const Action& action)
{
    switch (action.type) {
        case ActionType::cut_part_start_kept:
        case ActionType::cut_part_start_kept_of:
            return Cut::cut;
        case ActionType::damaged_part_start_kept:
        // Counts as damage, not as a cut file, so the user is told that the rest was damaged.
        case ActionType::sheet_cut_at_damage:
            return Cut::damaged;
        default:
            return Cut::none;
    }
}

// Expects `damaged` or `cut`; `none` would get the words for damage, so callers filter it out
// first.
const char* cut_words(Cut cut)
{
    return cut == Cut::cut ? "dalsza część pliku była ucięta" : "dalsza część była uszkodzona";
}

// Where data were kept that no checksum confirms: the first row or paragraph so kept, 0 for the
// whole part.
struct Unconfirmed
{
    std::string part;
    uint64_t from = 0;
};

// A part lost entirely has no kept start, so cut_of gives `none` for it; the shared strings need
// this second test.
bool lost_whole(const Action& action)
{
    return action.type == ActionType::unreadable_part_skipped ||
           action.type == ActionType::unrecoverable_xml_removed;
}

}  // namespace

std::string grouped_number(uint64_t n)
{
    const std::string digits = std::to_string(n);
    if (digits.size() < 4) return digits;
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where the digits left are a multiple of three: 1234567 is split
        // before indexes 1 and 4. The test on `i` keeps 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += NBSP;
        out += digits[i];
    }
    return out;
}

std::string kept_rows_and_cells(uint64_t rows, uint64_t cells)
{
    return "zachowano " + counted(rows, "wiersz", "wiersze", "wierszy") + ", " +
           counted(cells, "komórkę", "komórki", "komórek");
}

std::string kept_paragraphs(uint64_t paragraphs)
{
    return "zachowano " + counted(paragraphs, "akapit", "akapity", "akapitów");
}

std::vector<std::string> salvage_loss_lines(const RepairReport& report, const DocumentPreview* preview)
{
    // Any kind other than "WORD" is handled as a workbook.
    const bool word = report.kind == "WORD";
    bool styles = false;
    bool strings = false;
    bool all_sheets = false;
    bool whole_text = false;
    std::vector<std::string> removed;              // sheet names, in the actions' order
    // A vector searched by part rather than a map, which would sort the parts and lose the order
    // of the actions.
    std::vector<std::pair<std::string, Cut>> cut;  // parts, in the actions' order
    bool dates = false;                            // the workbook's date system is not known
    std::vector<Unconfirmed> unconfirmed;          // in the actions' order
    // The usual main part stands in when no preview names another; actions on other Word parts,
    // such as styles, are not compared with the document's text.
    const std::string document = preview && !preview->document_part.empty()
                                     ? preview->document_part
                                     : std::string("word/document.xml");
    for (const Action& action : report.actions) {
        switch (action.type) {
            case ActionType::unreadable_styles_replaced:
            case ActionType::missing_styles_added:
            case ActionType::cell_formats_lost:
                // The line is about number formats in cells, so a Word document never sets this
                // flag.
                styles = styles || !word;
                break;
            case ActionType::workbook_date_system_unknown:
                dates = true;
                break;
            case ActionType::unconfirmed_rows_kept:
            case ActionType::unconfirmed_paragraphs_kept:
            case ActionType::unconfirmed_part_kept: {
                const bool counts = word ? action.part == document : is_sheet_part(action.part);
                if (!counts) break;
                uint64_t from = 0;
                // Only the row and paragraph actions carry a starting number. Without details, or
                // with text that is no number, `from` stays 0 and the whole part is reported.
                if (action.type != ActionType::unconfirmed_part_kept && !action.details.empty())
                    from = std::strtoull(action.details[0].c_str(), nullptr, 10);
                // Not merged by part, unlike the cut parts: two such actions on one sheet give two
                // lines.
                unconfirmed.push_back({action.part, from});
                break;
            }
            case ActionType::lost_string_values_removed:
                strings = true;
                break;
            case ActionType::sheet_without_part_removed:
                // Without a name in the details there is nothing to tell the user, so the action
                // gives no line.
                if (!action.details.empty()) removed.push_back(action.details[0]);
                break;
            case ActionType::empty_sheet_created:
                all_sheets = true;
                break;
            case ActionType::empty_document_rebuilt:
                whole_text = true;
                break;
            default:
                break;
        }
        // Runs after the switch because these action types fall to its default there. The name is
        // looked for anywhere in the path, so the folder does not matter.
        if (!word && action.part.find("sharedStrings") != std::string::npos &&
            (cut_of(action) != Cut::none || lost_whole(action)))
            strings = true;
        const Cut how = cut_of(action);
        const bool counts = word ? action.part == document : is_sheet_part(action.part);
        if (how == Cut::none || !counts) continue;
        // Keeps one line per part. If a sheet is reported first as damaged and later as cut, the
        // larger value, `cut`, decides the words, whichever came first.
        auto it = std::find_if(cut.begin(), cut.end(), [&](const auto& c) { return c.first == action.part; });
        if (it == cut.end())
            cut.emplace_back(action.part, how);
        else
            it->second = std::max(it->second, how);
    }

    // The name a sheet goes by in the copy, or its part.
    const auto sheet_words = [&](const std::string& part) {
        if (preview)
            for (const PreviewSheet& s : preview->sheets)
                if (s.part == part) return "arkusz " + s.name;
        return "arkusz w części " + part;
    };
    std::vector<std::string> lines;
    if (styles) lines.push_back("utracono formaty liczb: daty będą widoczne jako liczby");
    if (dates)
        lines.push_back(
            "nie udało się ustalić, od jakiego dnia skoroszyt liczył daty: mogą być przesunięte o 4 lata "
            "i 1 dzień");
    if (strings) lines.push_back("utracono część tekstów komórek: komórki bez odczytanego tekstu są puste");
    for (const std::string& name : removed)
        lines.push_back("usunięto arkusz " + name + ": jego danych nie udało się odczytać");
    for (const auto& [part, how] : cut) {
        if (word) {
            // With 12 paragraphs in the preview the line reads "dokument: zachowano 12 akapitów; "
            // and then the reason; without a preview the reason follows at once.
            const std::string kept = preview ? kept_paragraphs(preview->paragraphs) + "; " : std::string();
            lines.push_back("dokument: " + kept + cut_words(how));
            continue;
        }
        // Stays null without a preview or when no previewed sheet comes from this part; the line
        // then names the part and gives no row count.
        const PreviewSheet* sheet = nullptr;
        if (preview)
            for (const PreviewSheet& s : preview->sheets)
                if (s.part == part) sheet = &s;
        if (sheet)
            lines.push_back("arkusz " + sheet->name + ": zachowano " +
                            counted(sheet->rows, "wiersz", "wiersze", "wierszy") + "; " + cut_words(how));
        else
            lines.push_back("arkusz w części " + part + ": " + cut_words(how));
    }
    for (const Unconfirmed& u : unconfirmed) {
        const std::string what = word ? "dokument" : sheet_words(u.part);
        // 0 must be tested before the numbered forms, or the line would speak of rows or
        // paragraphs from 0 on.
        if (u.from == 0)
            lines.push_back(what + ": dane mogą się różnić od oryginału (do sprawdzenia)");
        else if (word)
            lines.push_back(what + ": akapity od " + grouped_number(u.from) +
                            " mogą się różnić od oryginału (do sprawdzenia)");
        else
            lines.push_back(what + ": wiersze od " + grouped_number(u.from) +
                            " mogą się różnić od oryginału (do sprawdzenia)");
    }
    if (all_sheets) lines.push_back("utracono wszystkie arkusze: kopia zawiera jeden pusty arkusz");
    if (whole_text) lines.push_back("utracono treść dokumentu: kopia jest pustym dokumentem");
    return lines;
}

}  // namespace ostrevo
