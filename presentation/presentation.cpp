/*
 * Turns engine log lines and findings into fixed Polish texts by searching them for keywords. Each
 * public function folds case first, safe_stage to lower and public_assessment to upper, so a new
 * keyword must be written in that case. Tests run from top to bottom and the first hit decides,
 * which makes their order part of the result.
 */
#include "presentation/presentation.h"

#include <initializer_list>
#include <string_view>

namespace ostrevo {
namespace {

// Lower-cases ASCII letters, the Polish capitals (two-byte UTF-8 sequences) and the Kelvin
// sign, the one other character whose small form is an ASCII letter (k) and so can complete a
// keyword; every other byte is kept, so that text which is not valid UTF-8 passes through
// unchanged.
std::string lower_log_line(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Unsigned, because a plain char may be signed and would then never equal values such as
        // 0xE2.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
            continue;
        }
        // Near the end substr returns fewer than three bytes and the comparison fails. On a match,
        // the 2 added here and the loop's own step pass the whole sequence.
        if (c == 0xE2 && s.substr(i, 3) == "\xE2\x84\xAA") {
            out += 'k';
            i += 2;
            continue;
        }
        if ((c == 0xC3 || c == 0xC4 || c == 0xC5) && i + 1 < s.size()) {
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            // Zero means no capital matched, and the lead byte is then copied alone. The small
            // letter keeps the lead byte: Ł (C5 81) becomes C5 82, while Ó (C3 93) is 0x20 away
            // from C3 B3.
            unsigned char lowered = 0;
            if (c == 0xC3 && d == 0x93) lowered = 0xB3;                               // Ó
            if (c == 0xC4 && (d == 0x84 || d == 0x86 || d == 0x98)) lowered = d + 1;  // Ą Ć Ę
            if (c == 0xC5 && (d == 0x81 || d == 0x83 || d == 0x9A || d == 0xB9 || d == 0xBB))
                lowered = d + 1;  // Ł Ń Ś Ź Ż
            if (lowered) {
                out += static_cast<char>(c);
                out += static_cast<char>(lowered);
                ++i;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string ascii_upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words)
{
    for (std::string_view w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::string safe_stage(const std::string& raw, const std::string& mode)
{
    // Words are matched as stems, so "relac" also finds "relacje". In the analysis table
    // "workbook.xml.rels" gets the XML text, since "xml" is tried before ".rels"; in the repair
    // table "zapis arkusza" gets the workbook text, not the saving one.
    const std::string s = lower_log_line(raw);
    if (mode == "analyze") {
        if (contains_any(s, {"zip", "crc"})) return "Kontrola integralności kontenera dokumentu";
        if (contains_any(s, {"xml"})) return "Weryfikacja struktur danych dokumentu";
        if (contains_any(s, {"relac", ".rels"})) return "Kontrola spójności elementów powiązanych";
        if (contains_any(s, {"arkusz", "excel"})) return "Analiza struktur skoroszytu Excel";
        if (contains_any(s, {"word", "dokument"})) return "Analiza struktur dokumentu Word";
        return "Głęboka analiza wewnętrznej struktury dokumentu";
    }
    if (contains_any(s, {"xml"})) return "Naprawa integralności struktur dokumentu";
    if (contains_any(s, {"relac"})) return "Przywracanie spójności elementów powiązanych";
    if (contains_any(s, {"arkusz"})) return "Korekta struktur skoroszytu";
    if (contains_any(s, {"licznik", "collection"})) return "Normalizacja metadanych dokumentu";
    if (contains_any(s, {"zapis"})) return "Finalizacja i zapis naprawionego dokumentu";
    return "Bezpieczna naprawa wykrytych nieprawidłowości";
}

std::pair<std::string, std::string> public_assessment(const Finding& finding)
{
    // Keywords match anywhere in the code, so one holding both XML and COMMENT gets the XML text.
    const std::string code = ascii_upper(finding.code);
    if (contains_any(code, {"CRC"}))
        return {"Integralność pakietu", "Wykryto niespójność integralności danych dokumentu."};
    if (contains_any(code, {"REL"}))
        return {"Powiązania wewnętrzne", "Wykryto nieprawidłowość w spójności elementów powiązanych."};
    if (contains_any(code, {"XML"}))
        return {"Struktura dokumentu", "Wykryto nieprawidłowość w wewnętrznej strukturze dokumentu."};
    if (contains_any(code, {"FILTER", "PANE", "DIMENSION", "MERGE", "TABLE", "STYLE", "VALID", "FORMULA",
                            "NAME", "HYPER"}))
        return {"Struktura arkusza", "Wykryto element skoroszytu wymagający korekty strukturalnej."};
    if (contains_any(code, {"WORD", "COMMENT", "HEADER", "FOOTER"}))
        return {"Struktura Word", "Wykryto informację lub nieprawidłowość w strukturze dokumentu Word."};
    if (contains_any(code, {"VBA"}))
        return {"Makra / VBA",
                "Wykryto projekt VBA. Zawartość jest zachowywana i nie jest automatycznie usuwana."};
    // Compared whole and ahead of the severity, so this code keeps its own text even when its
    // severity is INFO.
    if (code == "NO_PROBLEMS")
        return {"Wynik", "Nie wykryto typowych problemów strukturalnych obsługiwanych przez program."};
    // Severity counts only when no code test has matched, and unlike the code it is compared
    // without case folding.
    if (finding.severity == "INFO")
        return {"Informacja", "Wykryto element dokumentu uwzględniony w diagnostyce."};
    return {"Struktura dokumentu", "Wykryto nieprawidłowość wymagającą oceny lub naprawy."};
}

}  // namespace ostrevo
