// The salvage's losses in a user's words: the counts as Polish writes them, and the lines a
// report's actions and its copy's preview give.
#include "presentation/salvage_losses.h"

#include <gtest/gtest.h>

namespace ostrevo {
namespace {

// The UTF-8 bytes of the no-break space that stands between groups of three digits. It is a string
// of its own because digits written straight after the escape would be read as part of it: \xA0002
// is one long hex escape, not a space and 002.
const std::string NBSP = "\xC2\xA0";

TEST(SalvageLosses, CountsTakeTheNounFormAndGroupingPolishAsks)
{
    // The last digits choose the noun form: 1 alone takes the singular, an end in 2 to 4 takes
    // wiersze and komórki, and the rest, 12 to 14 included, take wierszy and komórek. So 22 gives
    // wiersze but 12 gives wierszy, and 1 048 512 gives komórek because it ends in 12, although
    // its last digit is 2.
    const struct
    {
        uint64_t rows;
        uint64_t cells;
        std::string text;
    } cases[] = {
        {0, 0, "zachowano 0 wierszy, 0 komórek"},
        {1, 1, "zachowano 1 wiersz, 1 komórkę"},
        {2, 4, "zachowano 2 wiersze, 4 komórki"},
        {5, 11, "zachowano 5 wierszy, 11 komórek"},
        {12, 14, "zachowano 12 wierszy, 14 komórek"},
        {22, 113, "zachowano 22 wiersze, 113 komórek"},
        {104, 1002, "zachowano 104 wiersze, 1" + NBSP + "002 komórki"},
        {5964, 5965, "zachowano 5" + NBSP + "964 wiersze, 5" + NBSP + "965 komórek"},
        {1048576, 1048512,
         "zachowano 1" + NBSP + "048" + NBSP + "576 wierszy, 1" + NBSP + "048" + NBSP + "512 komórek"},
    };
    for (const auto& c : cases) {
        // The row count differs in each case, so it is enough to name the one that fails.
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(kept_rows_and_cells(c.rows, c.cells), c.text);
    }
    // Paragraphs follow the same rule with a noun of their own; 1000 also shows that the grouping
    // applies to this count.
    EXPECT_EQ(kept_paragraphs(1), "zachowano 1 akapit");
    EXPECT_EQ(kept_paragraphs(3), "zachowano 3 akapity");
    EXPECT_EQ(kept_paragraphs(1000), "zachowano 1" + NBSP + "000 akapitów");
    // The largest number that needs no separator; 1000 above is the first that gets one.
    EXPECT_EQ(grouped_number(999), "999");
}

// Goes through add_actions instead of setting the actions directly, so the report also gets the
// texts that belong to them.
RepairReport report_of(const std::string& kind, std::vector<Action> actions)
{
    RepairReport report;
    report.kind = kind;
    add_actions(report, std::move(actions));
    return report;
}

TEST(SalvageLosses, LinesFollowTheActionsAndTheCopysRows)
{
    // Actions name a sheet by its part, so the preview is what turns xl/worksheets/sheet1.xml into
    // Dane and supplies its 5964 rows. There is no sheet3 here, so a line about that part has to
    // fall back on its path.
    DocumentPreview workbook;
    workbook.kind = "EXCEL";
    workbook.sheets = {{"Dane", "xl/worksheets/sheet1.xml", 5964, 17892, false, false, {}},
                       {"Opis", "xl/worksheets/sheet2.xml", 3, 3, false, false, {}}};
    DocumentPreview document;
    document.kind = "WORD";
    document.document_part = "word/document.xml";
    document.paragraphs = 42;
    using T = ActionType;
    // The count comes from the preview's 5964 rows, not from the details 10, 20 and 4 that the
    // actions of its case carry.
    const std::string cut_dane =
        "arkusz Dane: zachowano 5" + NBSP + "964 wiersze; dalsza część pliku była ucięta";
    // The expected lines have an order of their own: lost formats or texts come before the sheets,
    // even where their action comes last. Actions that mean the same to the user give one line,
    // and a sheet or document both cut and damaged is described as cut. Actions on footnotes, and
    // an unconfirmed shared strings part, give no line.
    const struct
    {
        const char* name;
        RepairReport report;
        // Null when the copy has no preview; the line then has neither a sheet name nor a row
        // count to give.
        const DocumentPreview* preview;
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing a user notices",
         report_of("EXCEL", {{T::directory_rebuilt, "", {}}, {T::checksum_part_kept, "xl/styles.xml", {}}}),
         &workbook,
         {}},
        {"styles and a cut sheet, each said once",
         report_of("EXCEL", {{T::cut_part_start_kept_of, "xl/worksheets/sheet1.xml", {"10", "20"}},
                             {T::sheet_cut_at_damage, "xl/worksheets/sheet1.xml", {"4"}},
                             {T::missing_styles_added, "xl/styles.xml", {}},
                             {T::unreadable_styles_replaced, "xl/styles.xml", {}}}),
         &workbook,
         {"utracono formaty liczb: daty będą widoczne jako liczby", cut_dane}},
        {"a sheet cut at damage, another removed, shared strings cut",
         report_of("EXCEL", {{T::sheet_cut_at_damage, "xl/worksheets/sheet2.xml", {"4"}},
                             {T::sheet_without_part_removed, "xl/workbook.xml", {"Koszty"}},
                             {T::cut_part_start_kept, "xl/sharedStrings.xml", {"100"}},
                             {T::lost_string_values_removed, "xl/worksheets/sheet2.xml", {"2"}}}),
         &workbook,
         {"utracono część tekstów komórek: komórki bez odczytanego tekstu są puste",
          "usunięto arkusz Koszty: jego danych nie udało się odczytać",
          "arkusz Opis: zachowano 3 wiersze; dalsza część była uszkodzona"}},
        {"a cut sheet without a preview names its part",
         report_of("EXCEL", {{T::cut_part_start_kept, "xl/worksheets/sheet1.xml", {"10"}}}),
         nullptr,
         {"arkusz w części xl/worksheets/sheet1.xml: dalsza część pliku była ucięta"}},
        {"every sheet lost",
         report_of("EXCEL", {{T::empty_sheet_created, "xl/worksheets/sheet1.xml", {}}}),
         &workbook,
         {"utracono wszystkie arkusze: kopia zawiera jeden pusty arkusz"}},
        {"a cut document; its styles are no number formats",
         report_of("WORD", {{T::damaged_part_start_kept, "word/document.xml", {"300"}},
                            {T::cut_part_start_kept, "word/document.xml", {"300"}},
                            {T::missing_styles_added, "word/styles.xml", {}},
                            {T::cut_part_start_kept, "word/footnotes.xml", {"30"}}}),
         &document,
         {"dokument: zachowano 42 akapity; dalsza część pliku była ucięta"}},
        {"formats lost with a rebuilt workbook's dates, rows and a whole sheet to check",
         report_of("EXCEL", {{T::cell_formats_lost, "xl/styles.xml", {}},
                             {T::workbook_date_system_unknown, "xl/workbook.xml", {}},
                             {T::unconfirmed_rows_kept, "xl/worksheets/sheet1.xml", {"1200"}},
                             {T::unconfirmed_part_kept, "xl/worksheets/sheet2.xml", {}},
                             {T::unconfirmed_rows_kept, "xl/worksheets/sheet3.xml", {"7"}},
                             {T::unconfirmed_part_kept, "xl/sharedStrings.xml", {}}}),
         &workbook,
         {"utracono formaty liczb: daty będą widoczne jako liczby",
          "nie udało się ustalić, od jakiego dnia skoroszyt liczył daty: mogą być przesunięte o 4 lata i 1 "
          "dzień",
          "arkusz Dane: wiersze od 1" + NBSP + "200 mogą się różnić od oryginału (do sprawdzenia)",
          "arkusz Opis: dane mogą się różnić od oryginału (do sprawdzenia)",
          "arkusz w części xl/worksheets/sheet3.xml: wiersze od 7 mogą się różnić od oryginału (do "
          "sprawdzenia)"}},
        {"paragraphs of the document to check, not those of its notes",
         report_of("WORD", {{T::unconfirmed_paragraphs_kept, "word/document.xml", {"40"}},
                            {T::unconfirmed_paragraphs_kept, "word/footnotes.xml", {"2"}}}),
         &document,
         {"dokument: akapity od 40 mogą się różnić od oryginału (do sprawdzenia)"}},
        {"a document rebuilt empty",
         report_of("WORD", {{T::empty_document_rebuilt, "word/document.xml", {}}}),
         &document,
         {"utracono treść dokumentu: kopia jest pustym dokumentem"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole lists are compared, so an extra, missing or reordered line fails as well as a
        // wrong word.
        EXPECT_EQ(salvage_loss_lines(c.report, c.preview), c.lines);
    }
}

}  // namespace
}  // namespace ostrevo
