// The preview of a written copy: the values of each sheet's first rows exactly as the export
// formats them, a Word document's paragraphs, the counts of a large sheet beyond the values it
// keeps, the rows before a cut, and a short failure for input that holds nothing to show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/repair_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace ostrevo::test {
namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

const std::string NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves two purposes: it is the namespace of the r:id attributes in the workbook and the stem of
// each relationship type, to which a suffix such as "/worksheet" is added.
const std::string R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Names the main part through the root relationship. The Word test passes "word/main.xml" instead
// of the customary word/document.xml, so a preview that assumed the usual path would find nothing
// there.
std::string package_rels(const std::string& target)
{
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" +
           R_NS + "/officeDocument\" Target=\"" + target + "\"/></Relationships>";
}

// Rows are pasted in verbatim. An empty string gives a valid sheet with an empty sheetData, which
// the large-sheet test uses for its second sheet.
std::string sheet_xml(const std::string& rows)
{
    return "<worksheet xmlns=\"" + NS + "\"><sheetData>" + rows + "</sheetData></worksheet>";
}

// Two sheets listed in the order Dane, then Wykaz, though the parts stand the other way round:
// shared strings, an inline string, a boolean, an error, dates by a built-in and a custom format,
// a formula's value, an empty row and a gap between columns.
Parts workbook(const std::string& dane_rows, const std::string& wykaz_rows)
{
    // The order of entries matters: the cut test swaps items 6 and 7 by index, so sheet1.xml and
    // sheet2.xml must stay at those places. The crossed ids lead Dane through rId2 to sheet2.xml
    // and Wykaz through rId1 to sheet1.xml. A cell's s attribute is an index into cellXfs, so
    // s="1" means format 14 and s="2" the custom format 164. The phonetic "x" in the second shared
    // string must not appear in its text.
    return {
        {"[Content_Types].xml",
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", package_rels("xl/workbook.xml")},
        {"xl/workbook.xml", "<workbook xmlns=\"" + NS + "\" xmlns:r=\"" + R_NS +
                                "\"><sheets>"
                                "<sheet name=\"Dane\" sheetId=\"1\" r:id=\"rId2\"/><sheet name=\"Wykaz\" "
                                "sheetId=\"2\" r:id=\"rId1\"/>"
                                "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" +
             R_NS +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
             "<Relationship Id=\"rId2\" Type=\"" +
             R_NS +
             "/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
             "<Relationship Id=\"rId3\" Type=\"" +
             R_NS +
             "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
             "<Relationship Id=\"rId4\" Type=\"" +
             R_NS + "/styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", "<sst xmlns=\"" + NS +
                                     "\"><si><t>Nazwa</t></si><si><r><t>Zaż</t></r><r><t>ółć</t></r>"
                                     "<rPh><t>x</t></rPh></si></sst>"},
        {"xl/styles.xml", "<styleSheet xmlns=\"" + NS +
                              "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/>"
                              "</numFmts><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf "
                              "numFmtId=\"164\"/></cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml", sheet_xml(wykaz_rows)},
        {"xl/worksheets/sheet2.xml", sheet_xml(dane_rows)},
    };
}

// Cells of type s hold an index into the shared strings: 0 is "Nazwa", 1 is "Zażółć" joined from
// two runs, and 7 in F5 lies beyond the two entries. Column B of row 1, column D of row 5 and the
// whole of row 4 are absent, to exercise the gaps.
const std::string DANE_ROWS =
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" "
    "t=\"inlineStr\"><is><t>w</t><r><t>iersz</t></r></is></c></row>"
    "<row r=\"2\"><c r=\"A2\"><v>3.25</v></c><c r=\"B2\" t=\"b\"><v>1</v></c><c r=\"C2\" "
    "t=\"e\"><v>#DIV/0!</v></c></row>"
    "<row r=\"3\"/>"
    "<row r=\"5\"><c r=\"A5\" s=\"1\"><v>45352</v></c><c r=\"B5\" s=\"2\"><v>45352.5</v></c>"
    "<c r=\"C5\"><f>A2*2</f><v>6.5</v></c><c r=\"E5\" t=\"s\"><v>1</v></c><c r=\"F5\" "
    "t=\"s\"><v>7</v></c></row>";

TEST(Preview, SoundWorkbookGivesEachSheetsValuesExactly)
{
    TempDir dir;
    const std::string bytes = build_zip(workbook(DANE_ROWS, "<row r=\"2\"><c r=\"B2\"><v>7</v></c></row>"));
    const std::string path = write_zip(dir, bytes, "wb.xlsx");
    const DocumentPreview preview = OfficeRepairEngine().preview(path);

    EXPECT_EQ(preview.kind, "EXCEL");
    EXPECT_TRUE(preview.lost.empty());
    ASSERT_EQ(preview.sheets.size(), 2u);
    const PreviewSheet& dane = preview.sheets[0];
    EXPECT_EQ(dane.name, "Dane");
    EXPECT_EQ(dane.part, "xl/worksheets/sheet2.xml");
    EXPECT_EQ(dane.rows, 3u);  // the empty row and the shared string out of range hold no value
    // Two cells in row 1, three in row 2 and four in row 5; F5 is not counted.
    EXPECT_EQ(dane.cells, 9u);
    EXPECT_FALSE(dane.cut);
    // Each row carries its own sheet number, so 5 follows 2. Gaps become empty strings up to the
    // last cell with a value, which is why row 5 ends at E. Serial 45352 is 2024-03-01, and the
    // half day in 45352.5 adds the time 12:00:00.
    EXPECT_EQ(dane.first_rows,
              (std::vector<PreviewRow>{{1, {"Nazwa", "", "wiersz"}},
                                       {2, {"3.25", "TRUE", "#DIV/0!"}},
                                       {5, {"2024-03-01", "2024-03-01T12:00:00", "6.5", "", "Zażółć"}}}));
    const PreviewSheet& wykaz = preview.sheets[1];
    EXPECT_EQ(wykaz.name, "Wykaz");
    EXPECT_EQ(wykaz.rows, 1u);
    EXPECT_EQ(wykaz.cells, 1u);
    // The missing A2 still takes a place, so the value keeps its column.
    EXPECT_EQ(wykaz.first_rows, (std::vector<PreviewRow>{{2, {"", "7"}}}));
    // Previewing must leave the source file byte for byte as it was.
    EXPECT_EQ(read_file(path), bytes);
}

TEST(Preview, WordDocumentGivesParagraphCountAndFirstParagraphs)
{
    std::string body;
    for (int i = 1; i <= 25; ++i) body += "<w:p><w:r><w:t>Akapit " + std::to_string(i) + "</w:t></w:r></w:p>";
    // Puts a paragraph with a tab and an empty one in front of the 25 numbered ones, which makes
    // 27. The empty one counts and is kept as an empty string.
    body = "<w:p><w:r><w:t>Pierwszy</w:t><w:tab/><w:t>akapit</w:t></w:r></w:p><w:p/>" + body;
    const Parts parts = {
        {"[Content_Types].xml",
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", package_rels("word/main.xml")},
        {"word/main.xml", "<w:document xmlns:w=\"" + W_NS + "\"><w:body>" + body + "</w:body></w:document>"}};
    TempDir dir;
    const DocumentPreview preview = OfficeRepairEngine().preview(write_zip(dir, build_zip(parts), "d.docx"));

    EXPECT_EQ(preview.kind, "WORD");
    EXPECT_EQ(preview.document_part, "word/main.xml");
    EXPECT_EQ(preview.paragraphs, 27u);
    ASSERT_EQ(preview.first_paragraphs.size(), 20u);
    EXPECT_EQ(preview.first_paragraphs[0], "Pierwszy\takapit");
    EXPECT_EQ(preview.first_paragraphs[1], "");
    // With two paragraphs in front, index 19 holds number 18, the last of the 20 kept by default.
    EXPECT_EQ(preview.first_paragraphs[19], "Akapit 18");
    EXPECT_TRUE(preview.sheets.empty());
    EXPECT_TRUE(preview.lost.empty());
}

// A sheet of 40 000 rows of 30 cells: every row and cell is counted, but only the first rows
// and columns the limits ask for are kept.
TEST(Preview, LargeSheetIsCountedWholeAndKeptWithinItsLimits)
{
    std::string rows;
    // A cell takes at most 21 bytes, as in the last one with 4000029, so 24 per cell also covers
    // the row tags and the string never reallocates.
    rows.reserve(40000 * 30 * 24);
    for (int r = 1; r <= 40000; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\">";
        // The cells have no r attribute, so their column must come from their position. The value
        // r * 100 + c tells row and column apart because c stays below 100.
        for (int c = 0; c < 30; ++c) rows += "<c><v>" + std::to_string(r * 100 + c) + "</v></c>";
        rows += "</row>";
    }
    TempDir dir;
    const std::string path = write_zip(dir, build_zip(workbook(rows, "")), "big.xlsx");

    // Empty limits stand for the defaults, 20 rows by 20 columns. With a limit of 0 rows nothing
    // is kept, yet the totals must still be complete.
    const struct
    {
        PreviewLimits limits;
        size_t rows;
        size_t columns;
    } cases[] = {{{}, 20, 20}, {{3, 2, 1}, 3, 2}, {{0, 5, 1}, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limits.rows);
        const DocumentPreview preview = OfficeRepairEngine().preview(path, c.limits);
        ASSERT_EQ(preview.sheets.size(), 2u);
        const PreviewSheet& sheet = preview.sheets[0];
        EXPECT_EQ(sheet.rows, 40000u);
        EXPECT_EQ(sheet.cells, 40000u * 30u);
        ASSERT_EQ(sheet.first_rows.size(), c.rows);
        for (size_t r = 0; r < c.rows; ++r) {
            EXPECT_EQ(sheet.first_rows[r].number, r + 1);
            ASSERT_EQ(sheet.first_rows[r].values.size(), c.columns);
            // The last kept value shows where the columns were cut: row 3 with two columns must
            // end in 301.
            EXPECT_EQ(sheet.first_rows[r].values.back(), std::to_string((r + 1) * 100 + c.columns - 1));
        }
        EXPECT_EQ(preview.sheets[1].rows, 0u);
        EXPECT_TRUE(preview.sheets[1].first_rows.empty());
    }
}

// A package cut inside its last sheet, with no directory left: read as the salvage reads it, the
// sheet keeps the rows before the cut and says it is cut.
TEST(Preview, CutSheetKeepsTheRowsBeforeTheCut)
{
    std::vector<ZipItem> items = items_of(workbook(DANE_ROWS,
                                                   "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                                                   "<row r=\"2\"><c r=\"A2\"><v>CUTHERE</v></c></row>"));
    // Everything behind the cut is lost, so the sheet to be damaged has to be written last and
    // Dane stays whole before it.
    std::swap(items[6], items[7]);  // the cut sheet last
    // Stored, not deflated, so that the marker can be found as plain text in the archive's bytes.
    items.back().method = 0;
    const std::string bytes = build_zip(items);
    TempDir dir;
    // The bytes end just before the marker, inside the value of A2. Row 2 has begun but holds no
    // value, so only row 1 is expected.
    const DocumentPreview preview =
        OfficeRepairEngine().preview(write_zip(dir, bytes.substr(0, bytes.find("CUTHERE")), "cut.xlsx"));
    ASSERT_EQ(preview.sheets.size(), 2u);
    EXPECT_FALSE(preview.sheets[0].cut);
    EXPECT_EQ(preview.sheets[0].rows, 3u);
    EXPECT_TRUE(preview.sheets[1].cut);
    EXPECT_EQ(preview.sheets[1].first_rows, (std::vector<PreviewRow>{{1, {"1"}}}));
    ASSERT_EQ(preview.lost.size(), 1u);
    EXPECT_EQ(preview.lost[0].type, ExportLossType::part_cut);
    // The loss names the part, not the sheet: sheet1.xml belongs to Wykaz, second in the
    // workbook's order.
    EXPECT_EQ(preview.lost[0].part, "xl/worksheets/sheet1.xml");
}

TEST(Preview, InputWithNothingToShowFailsShortly)
{
    TempDir dir;
    // The garbage has an explicit length of 15 because its last byte is a NUL, which a plain
    // literal would drop. The empty file must fail with the same text as the garbage.
    const struct
    {
        const char* file;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"notes.txt", "plain text", "Nieobsługiwany rodzaj pliku: notes.txt"},
        {"garbage.xlsx", std::string("\x01\x02 nie pakiet\n\x00", 15),
         "W pliku nie ma części, które dałoby się odczytać"},
        {"empty.docx", "", "W pliku nie ma części, które dałoby się odczytać"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = write_zip(dir, c.bytes, c.file);
        // An exception of another type is not caught here and fails the test, so both the type and
        // the exact text are checked.
        try {
            OfficeRepairEngine().preview(path);
            ADD_FAILURE() << "no failure";
        } catch (const EngineError& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
    try {
        // This file is never created. Unlike the message for an unsupported kind, which gives the
        // bare file name, this one carries the full path.
        OfficeRepairEngine().preview((dir / "missing.xlsx").string());
        ADD_FAILURE() << "no failure";
    } catch (const EngineError& e) {
        EXPECT_EQ(std::string(e.what()), "Nie można odczytać pliku: " + (dir / "missing.xlsx").string());
    }
}

}  // namespace
}  // namespace ostrevo::test
