/*
 * Checks how engine output is turned into what a user reads: log lines into progress stages,
 * findings and repair actions into result rows, and reports into counts and a closing summary.
 * Most tests walk a table of cases and name the current one with SCOPED_TRACE, so a failure points
 * to its row. The tables pin exact Polish wording and, above all, which rule wins when several
 * match. Findings and actions are gathered in a RepairReport, from which result_rows,
 * verdict_lines and ResultTally each draw their own view; summary_line then prints a tally.
 * Nothing here runs the command line or touches a file.
 */
#include "presentation/presentation.h"

#include <gtest/gtest.h>

#include "presentation/result_rows.h"

namespace ostrevo {
namespace {

// The stage is picked by the first keyword found in the line, whatever its letter case, so a
// file's own name can steer it. The order of the keywords is therefore part of what is tested.
TEST(SafeStage, MapsLogLinesByKeyword)
{
    struct Case
    {
        const char* line;
        // Selects the keyword table. It is matched exactly, as the "ANALYZE" row shows.
        const char* mode;
        const char* stage;
    };
    // Lines holding two keywords fix the order: "CRC_test.xml.docx" gives the container stage, so
    // crc is tried before xml, and "Dane.XML.xlsx" gives the data stage. The extension .xlsx is no
    // keyword by itself, which is why "Raport.xlsx" falls through to the general stage.
    const Case cases[] = {
        // Analysis table, tested from the top.
        {"Analiza: Raport.xlsx", "analyze", "Głęboka analiza wewnętrznej struktury dokumentu"},
        {"Analiza: archiwum.ZIP.docx", "analyze", "Kontrola integralności kontenera dokumentu"},
        {"Analiza: CRC_test.xml.docx", "analyze", "Kontrola integralności kontenera dokumentu"},
        {"Analiza: Dane.XML.xlsx", "analyze", "Weryfikacja struktur danych dokumentu"},
        {"Analiza: RELACJE.docx", "analyze", "Kontrola spójności elementów powiązanych"},
        {"Analiza: plik.rels.docx", "analyze", "Kontrola spójności elementów powiązanych"},
        {"Analiza: Arkusz1.xlsx", "analyze", "Analiza struktur skoroszytu Excel"},
        {"Analiza: Excel_Raport.xlsx", "analyze", "Analiza struktur skoroszytu Excel"},
        {"Analiza: Dokument.docx", "analyze", "Analiza struktur dokumentu Word"},
        {"Analiza: WordPad.docx", "analyze", "Analiza struktur dokumentu Word"},
        {"", "analyze", "Głęboka analiza wewnętrznej struktury dokumentu"},
        // Polish capitals beside a keyword leave it intact.
        {"Analiza: DOKUMENT_ŁÓDŹ.docx", "analyze", "Analiza struktur dokumentu Word"},
        // The Kelvin sign lower-cases to the letter k.
        {"Analiza: AR\u212AUSZ.xlsx", "analyze", "Analiza struktur skoroszytu Excel"},
        // Repair table: "xml" wins over every later keyword.
        {"Naprawiono XML: xl/worksheets/sheet1.xml", "repair", "Naprawa integralności struktur dokumentu"},
        {"Usunięto relację: rId3 w ARKUSZ.xml", "repair", "Naprawa integralności struktur dokumentu"},
        {"Usunięto RELACJĘ do brakującej części", "repair", "Przywracanie spójności elementów powiązanych"},
        {"Poprawiono ARKUSZ 2", "repair", "Korekta struktur skoroszytu"},
        {"Poprawiono LICZNIK", "repair", "Normalizacja metadanych dokumentu"},
        {"Collection count", "repair", "Normalizacja metadanych dokumentu"},
        {"ZAPISANO naprawiony plik: a_NAPRAWIONY.docx", "repair",
         "Finalizacja i zapis naprawionego dokumentu"},
        {"Kopia zapasowa: a_BACKUP.docx", "repair", "Bezpieczna naprawa wykrytych nieprawidłowości"},
        // The later milestone texts hold no keyword of the repair table.
        {"Analiza powiązań i elementów zależnych", "repair", "Bezpieczna naprawa wykrytych nieprawidłowości"},
        {"Kontrola metadanych i zakresów dokumentu", "repair",
         "Bezpieczna naprawa wykrytych nieprawidłowości"},
        {"Analiza elementów specyficznych dla Excel / Word", "repair",
         "Bezpieczna naprawa wykrytych nieprawidłowości"},
        {"Ocena wykrytych nieprawidłowości", "repair", "Bezpieczna naprawa wykrytych nieprawidłowości"},
        {"Analiza: Raport.xlsx", "repair", "Bezpieczna naprawa wykrytych nieprawidłowości"},
        // Every mode other than "analyze" uses the repair table.
        {"Analiza: a.zip.xml.docx", "ANALYZE", "Naprawa integralności struktur dokumentu"},
        {"", "", "Bezpieczna naprawa wykrytych nieprawidłowości"},
        // Bytes that are not UTF-8 pass through without harm.
        {"\xC5\xFF\xC4", "analyze", "Głęboka analiza wewnętrznej struktury dokumentu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " | " + c.line);
        EXPECT_EQ(safe_stage(c.line, c.mode), c.stage);
    }
}

// The code is searched for keywords before the severity is looked at. Only a code without a
// keyword falls back on the severity.
TEST(PublicAssessment, MapsCodeAndSeverityToAreaAndAssessment)
{
    const std::pair<std::string, std::string> integrity = {
        "Integralność pakietu", "Wykryto niespójność integralności danych dokumentu."};
    const std::pair<std::string, std::string> relations = {
        "Powiązania wewnętrzne", "Wykryto nieprawidłowość w spójności elementów powiązanych."};
    // Shares its area with the last fallback below and differs only in the sentence, so the pair
    // has to be compared as a whole.
    const std::pair<std::string, std::string> structure = {
        "Struktura dokumentu", "Wykryto nieprawidłowość w wewnętrznej strukturze dokumentu."};
    const std::pair<std::string, std::string> sheet = {
        "Struktura arkusza", "Wykryto element skoroszytu wymagający korekty strukturalnej."};
    const std::pair<std::string, std::string> word = {
        "Struktura Word", "Wykryto informację lub nieprawidłowość w strukturze dokumentu Word."};
    const std::pair<std::string, std::string> vba = {
        "Makra / VBA", "Wykryto projekt VBA. Zawartość jest zachowywana i nie jest automatycznie usuwana."};
    const std::pair<std::string, std::string> result = {
        "Wynik", "Nie wykryto typowych problemów strukturalnych obsługiwanych przez program."};
    // The fallback for a code without a keyword whose severity is exactly "INFO".
    const std::pair<std::string, std::string> info = {
        "Informacja", "Wykryto element dokumentu uwzględniony w diagnostyce."};
    // The fallback for whatever is left, an empty severity and code included.
    const std::pair<std::string, std::string> other = {
        "Struktura dokumentu", "Wykryto nieprawidłowość wymagającą oceny lub naprawy."};
    struct Case
    {
        const char* severity;
        const char* code;
        // Points at one of the pairs above, which outlive the table; rows expecting the same
        // answer share one pair.
        const std::pair<std::string, std::string>* expected;
    };
    // INFO appears with codes of several areas: "crc_error" still gives the integrity pair and
    // "VBA_PROJECT" the macro pair. Only codes such as "CALC_CHAIN", which match no keyword, show
    // the plain information text.
    const Case cases[] = {
        {"ERROR", "CRC_ERROR", &integrity},
        {"WARNING", "ORPHAN_REL", &relations},
        {"ERROR", "MISSING_SHEET_REL_ID", &relations},
        {"ERROR", "NOT_OOXML_ZIP", &structure},  // "OOXML" holds "XML"
        {"ERROR", "BROKEN_XML", &structure},
        {"INFO", "PIVOT_TABLES", &sheet},  // "TABLE" ahead of the INFO row
        {"WARNING", "SUSPICIOUS_AUTOFILTER", &sheet},
        {"WARNING", "INVALID_DIMENSION", &sheet},
        {"WARNING", "BROKEN_DEFINED_NAME", &sheet},
        {"WARNING", "SUSPICIOUS_FREEZE_PANE", &sheet},
        {"ERROR", "INVALID_HYPERLINK_REF", &sheet},  // "HYPERLINK" holds no "REL"
        {"WARNING", "WORD_OPTIONAL_CORE_MISSING", &word},
        {"INFO", "WORD_HEADERS_FOOTERS", &word},
        {"INFO", "VBA_PROJECT", &vba},
        {"INFO", "NO_PROBLEMS", &result},
        {"INFO", "no_problems", &result},  // the code is upper-cased first
        {"INFO", "crc_error", &integrity},
        {"INFO", "CALC_CHAIN", &info},
        {"INFO", "TRACK_CHANGES", &info},
        {"WARNING", "DUPLICATE_ENTRY", &other},
        {"ERROR", "MISSING_FILE", &other},
        {"info", "CALC_CHAIN", &other},  // the severity is compared exactly
        {"", "", &other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.severity) + " " + c.code);
        // Message and location are the same in each row, so a difference between rows can come
        // only from the severity and the code.
        EXPECT_EQ(public_assessment(Finding{c.severity, c.code, "ignored", "ignored", true}), *c.expected);
    }
}

// Findings come first, in report order, followed by a row for each action. A case adds one action
// to the same two findings and checks the whole list in both modes.
TEST(ResultRows, FindingsThenOneRowPerActionByItsKind)
{
    // The common base: cases work on copies of it, and it holds no action itself.
    RepairReport report;
    report.findings.push_back({"ERROR", "XML_BROKEN", "wording of the engine", "xl/a.xml", true});
    report.findings.push_back({"INFO", "NO_PROBLEMS", "", ""});
    // Area and assessment come from the public wording, while the engine's message is kept in a
    // field of its own. The last field is the kind of action, so it is empty for a finding.
    const std::vector<ResultRow> findings = {
        {"ERROR", "XML_BROKEN", "Struktura dokumentu",
         "Wykryto nieprawidłowość w wewnętrznej strukturze dokumentu.", "wording of the engine",
         std::nullopt},
        {"INFO", "NO_PROBLEMS", "Wynik",
         "Nie wykryto typowych problemów strukturalnych obsługiwanych przez program.", "", std::nullopt},
    };

    // Severity, code and area are the same for a repair and a salvage; only the assessment depends
    // on the mode, hence two texts.
    struct Case
    {
        Action action;
        const char* severity;
        const char* code;
        const char* area;
        std::string assessment;          // of the standard repair
        std::string salvage_assessment;  // of a salvage
    };
    const std::string corrected = "Wykryta nieprawidłowość została bezpiecznie skorygowana.";
    // The action's extra value shows only in the salvage wording: "7" becomes "(7 komórek)" and
    // "12" becomes "12 bajtów", while the standard repair names just the part. With no part to
    // name, as for stray bytes, its sentence ends in a full stop instead of a colon and a name.
    const Case cases[] = {
        {{ActionType::xml_recovered, "xl/a.xml", {}},
         "NAPRAWIONO",
         "REPAIR_OK",
         "Naprawa",
         corrected,
         corrected},
        // The kind decides, not the wording: a duplicate whose name reads like a loss loses nothing.
        {{ActionType::duplicate_entry_skipped, "Pominięto 3 bajtów", {}},
         "NAPRAWIONO",
         "REPAIR_OK",
         "Naprawa",
         corrected,
         corrected},
        {{ActionType::unreadable_part_skipped, "docProps/app.xml", {}},
         "UTRATA",
         "REPAIR_LOSS",
         "Utrata danych",
         "Część dokumentu nie mogła zostać odczytana i została pominięta: docProps/app.xml",
         "Pominięto nieczytelną część: docProps/app.xml"},
        {{ActionType::sheet_cut_at_damage, "xl/worksheets/sheet1.xml", {"7"}},
         "UTRATA",
         "REPAIR_LOSS",
         "Utrata danych",
         "Części danych dokumentu nie udało się zachować: xl/worksheets/sheet1.xml",
         "Usunięto dane uszkodzonego arkusza od pierwszego nieprawidłowego elementu: "
         "xl/worksheets/sheet1.xml (7 "
         "komórek)"},
        {{ActionType::stray_bytes_skipped, "", {"12"}},
         "UTRATA",
         "REPAIR_LOSS",
         "Utrata danych",
         "Części danych dokumentu nie udało się zachować.",
         "Pominięto 12 bajtów, których nie dało się przypisać do żadnej części"},
        {{ActionType::unconfirmed_part_kept, "xl/b.bin", {}},
         "NIEPOTWIERDZONE",
         "REPAIR_UNCONFIRMED",
         "Dane niepotwierdzone",
         "Część zachowano, ale poprawności jej danych nie da się potwierdzić: xl/b.bin",
         "Zachowano część z błędną sumą kontrolną, bez potwierdzenia danych: xl/b.bin"},
        {{ActionType::unsafe_entry_left_out, "../c.xml", {}},
         "POMINIĘTO",
         "REPAIR_LEFT_OUT",
         "Bezpieczeństwo",
         "Ze względów bezpieczeństwa pominięto wpis o niebezpiecznej nazwie: ../c.xml",
         "Ze względów bezpieczeństwa pominięto wpis o niebezpiecznej nazwie: ../c.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(action_text(c.action));
        // A fresh copy for each case, as add_action changes the report and the actions would
        // otherwise pile up from row to row.
        RepairReport one = report;
        add_action(one, c.action);
        for (const bool salvage : {false, true}) {
            std::vector<ResultRow> expected = findings;
            // The expected list is rebuilt for each mode from the finding rows plus one. The
            // action's own text and kind are taken from the same helpers in both modes, so only
            // the assessment varies.
            expected.push_back({c.severity, c.code, c.area, salvage ? c.salvage_assessment : c.assessment,
                                action_text(c.action), action_kind(c.action)});
            EXPECT_EQ(result_rows(one, salvage), expected) << (salvage ? "salvage" : "repair");
        }
    }

    // Several actions keep their order, each with its own row.
    RepairReport several;
    // An unconfirmed part, a correction and a loss are added in that order and must come back so:
    // rows are not sorted or grouped by gravity. This report has no findings, so the codes are
    // those of the actions alone.
    add_action(several, {ActionType::unconfirmed_part_kept, "xl/b.bin", {}});
    add_action(several, {ActionType::xml_recovered, "xl/a.xml", {}});
    add_action(several, {ActionType::unreadable_part_skipped, "docProps/app.xml", {}});
    std::vector<std::string> codes;
    for (const ResultRow& row : result_rows(several)) codes.push_back(row.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"REPAIR_UNCONFIRMED", "REPAIR_OK", "REPAIR_LOSS"}));
}

// The code selects the messages and the severity does not: the WARNING for FILE_ENCRYPTED is kept,
// while the ERROR for BROKEN_XML is left out.
TEST(VerdictLines, MessagesThatSayWhatTheFileIsOrWhyNothingCameOfIt)
{
    RepairReport report;
    // Five of the seven findings pass. PROFILE_FILE_X holds "FILE_" in the middle, which must not
    // count as the prefix.
    report.findings = {
        {"ERROR", "FILE_EMPTY", "Plik jest pusty.", ""},
        {"ERROR", "BROKEN_XML", "Uszkodzony XML: a.xml (x)", "a.xml"},
        {"ERROR", "ZIP_DAMAGED", "Spis zawartości archiwum ZIP jest uszkodzony.", ""},
        {"WARNING", "FILE_ENCRYPTED", "Dokument jest chroniony hasłem.", ""},
        {"ERROR", "SOURCE_UNREADABLE", "Nie można odczytać pliku: brak uprawnień.", ""},
        {"ERROR", "REPAIR_EXCEPTION", "Błąd naprawy: dysk pełny", ""},
        {"ERROR", "PROFILE_FILE_X", "not a verdict: the prefix is what counts", ""},
    };
    EXPECT_EQ(
        verdict_lines(report),
        (std::vector<std::string>{"Plik jest pusty.", "Spis zawartości archiwum ZIP jest uszkodzony.",
                                  "Dokument jest chroniony hasłem.",
                                  "Nie można odczytać pliku: brak uprawnień.", "Błąd naprawy: dysk pełny"}));
    // A report without findings gives an empty list, not a list with an empty line.
    EXPECT_TRUE(verdict_lines(RepairReport{}).empty());
}

// Each report is tallied by itself and then merged with +=, so the totals at the end test the
// merging as well as the counting.
TEST(ResultTally, CountsCopiesAndFindingsOfEachReport)
{
    struct Case
    {
        const char* what;
        // An empty path means that no copy was written.
        const char* output;
        bool success;
        // Passed to add beside the report, because a repair that wrote nothing and an analysis can
        // leave identical reports. The last two rows differ in this flag alone: the first counts
        // as no_copy, the second nowhere.
        bool repair;
        // A repair raises exactly one of the three, and their sum is what repairs() returns; for
        // an analysis they all stay 0.
        size_t sound, flawed, no_copy;
    };
    const Case cases[] = {
        {"a verified copy", "a_NAPRAWIONY.xlsx", true, true, 1, 0, 0},
        {"a copy with critical problems", "a_NAPRAWIONY.xlsx", false, true, 0, 1, 0},
        {"a repair without a copy", "", false, true, 0, 0, 1},
        {"an analysis", "", false, false, 0, 0, 0},
    };
    ResultTally total;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepairReport report;
        report.output_path = c.output;
        report.success = c.success;
        // Two errors and an INFO, which is counted neither as an error nor as a warning.
        report.findings = {{"ERROR", "A", "", ""}, {"ERROR", "B", "", ""}, {"INFO", "C", "", ""}};
        // Set in each row, also in those without a copy, to show that the tally then ignores them.
        report.copy_findings = {{"ERROR", "A", "", ""}, {"WARNING", "D", "", ""}};
        ResultTally one;
        one.add(report, c.repair);
        EXPECT_EQ(one.sound, c.sound);
        EXPECT_EQ(one.flawed, c.flawed);
        EXPECT_EQ(one.no_copy, c.no_copy);
        EXPECT_EQ(one.repairs(), c.sound + c.flawed + c.no_copy);
        total += one;
    }
    // Goes straight into the total as an analysis: it adds a warning and a report with warnings,
    // and leaves the three copy counts alone.
    RepairReport warned;
    warned.findings = {{"WARNING", "W", "", ""}};
    total.add(warned, false);
    // Four reports with two errors each.
    EXPECT_EQ(total.errors, 8);
    EXPECT_EQ(total.warnings, 1);
    // The copies' findings count only where a copy was written.
    EXPECT_EQ(total.copy_errors, 2);
    // Two copies with one warning each. They stay out of the sources' warnings, where only the
    // separate report counts.
    EXPECT_EQ(total.copy_warnings, 2);
    // Counts reports, not findings: four reports held errors, however many each had.
    EXPECT_EQ(total.with_errors, 4u);
    EXPECT_EQ(total.with_warnings, 1u);
    EXPECT_EQ(total.sound, 1u);
    EXPECT_EQ(total.flawed, 1u);
    EXPECT_EQ(total.no_copy, 1u);
}

// The part about copies appears only if sound and flawed together are above 0, and their sum
// chooses between the singular "kopii" and the plural "kopiach".
TEST(SummaryLine, NamesTheCopiesCountsBesideTheSources)
{
    struct Case
    {
        const char* what;
        size_t sound, flawed;
        const char* line;
    };
    // The counts of findings are equal in all rows, so only the number of copies changes the line.
    // The last row has one sound and one flawed copy: 1 + 1 = 2 takes the plural.
    const Case cases[] = {
        {"an analysis, or a repair that wrote no copy", 0, 0, "Podsumowanie: błędy=3, ostrzeżenia=1."},
        {"one copy", 1, 0,
         "Podsumowanie: błędy=3, ostrzeżenia=1; w naprawionej kopii: błędy=1, ostrzeżenia=2."},
        {"several copies", 1, 1,
         "Podsumowanie: błędy=3, ostrzeżenia=1; w naprawionych kopiach: błędy=1, ostrzeżenia=2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultTally tally;
        tally.errors = 3;
        tally.warnings = 1;
        // The copies' counts are filled in for the first row too, where the line must leave them
        // out because no copy exists.
        tally.copy_errors = 1;
        tally.copy_warnings = 2;
        tally.sound = c.sound;
        tally.flawed = c.flawed;
        // A repair without a copy must not count as one: with one sound copy beside it the line
        // still takes the singular.
        tally.no_copy = 1;
        EXPECT_EQ(summary_line(tally), c.line);
    }
}

}  // namespace
}  // namespace ostrevo
