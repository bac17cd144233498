// The export command: the files it writes from sound and damaged documents, their exact
// content, names that are never reused, the exit codes and the JSON object.
#include <gtest/gtest.h>

#include "tests/cli/cli_support.h"

namespace ostrevo::test {
namespace {

// The UTF-8 byte order mark. The expected CSV texts start with it and the expected doc.txt texts
// do not, so the exact comparison covers both rules.
const std::string BOM = "\xEF\xBB\xBF";
const std::string NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves twice: as the namespace behind r:id in the workbook, and, with an ending such as
// "/worksheet" or "/styles" added, as the Type of a relationship.
const std::string R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Declares a default type for xml and no Override, so nothing here tells which part is a workbook,
// a sheet or a document. An export that passes cannot have learned it from the content types.
std::string content_types()
{
    return "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
}

std::string package_rels(const std::string& target)
{
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" + R_NS + "/officeDocument\" Target=\"" + target + "\"/></Relationships>";
}

// The rows are spliced in unescaped, so the caller passes finished XML.
std::string sheet_xml(const std::string& rows) { return "<worksheet xmlns=\"" + NS + "\"><sheetData>" + rows + "</sheetData></worksheet>"; }

// Nine cells in three rows, with gaps on purpose: B1 and the whole of row 3 are absent and must
// come out as an empty field and an empty line. The shared strings are chosen by index (A1 takes
// 0, D4 takes 1), and s picks a cellXfs entry counted from 0: s="1" is number format 22, s="2" is
// the custom 164.
const std::string SHEET1_ROWS =
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"inlineStr\"><is><t>in</t><r><t>line</t></r></is></c></row>"
    "<row r=\"2\"><c r=\"A2\"><v>3.25</v></c><c r=\"B2\" t=\"b\"><v>1</v></c><c r=\"C2\" t=\"e\"><v>#DIV/0!</v></c></row>"
    "<row r=\"4\"><c r=\"A4\" s=\"1\"><v>45352.5</v></c><c r=\"B4\" s=\"2\"><v>45352</v></c>"
    "<c r=\"C4\"><f>A2*2</f><v>6.5</v></c><c r=\"D4\" t=\"s\"><v>1</v></c></row>";

// A workbook of two sheets, the second named with a slash, every kind of cell value in the first.
Parts workbook_parts()
{
    // Some traps sit in these parts. The phonetic text "x" in rPh is no part of the second string,
    // which is joined from its runs alone. The quoted "h" in format 164 is literal text, not an
    // hour, so B4 is a plain date. Sheet 2 starts at B1, so its only line begins with a comma.
    return {
        {"[Content_Types].xml", content_types()},
        {"_rels/.rels", package_rels("xl/workbook.xml")},
        {"xl/workbook.xml", "<workbook xmlns=\"" + NS + "\" xmlns:r=\"" + R_NS + "\"><sheets>"
                            "<sheet name=\"Dane\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"A/B\" sheetId=\"2\" r:id=\"rId2\"/>"
                            "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" + R_NS + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"" + R_NS + "/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
         "<Relationship Id=\"rId3\" Type=\"" + R_NS + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
         "<Relationship Id=\"rId4\" Type=\"" + R_NS + "/styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", "<sst xmlns=\"" + NS + "\"><si><t>a,b</t></si><si><r><t>say \"hi\"</t></r>"
                                 "<r><t xml:space=\"preserve\">\nnext</t></r><rPh><t>x</t></rPh></si></sst>"},
        {"xl/styles.xml", "<styleSheet xmlns=\"" + NS + "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd&quot;h&quot;\"/>"
                          "</numFmts><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"22\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml", sheet_xml(SHEET1_ROWS)},
        {"xl/worksheets/sheet2.xml", sheet_xml("<row r=\"1\"><c r=\"B1\"><v>7</v></c></row>")},
    };
}

// Serial 45352 is 2024-03-01, and the .5 in A4 adds half a day, hence T12:00:00. C4 gives the
// stored value 6.5, not its formula. Fields holding a comma, a quote or a line break are quoted
// with inner quotes doubled; the line break inside D4 stays a bare \n while rows end in \r\n.
const std::string SHEET1_CSV = BOM +
                               "\"a,b\",,inline\r\n"
                               "3.25,TRUE,#DIV/0!\r\n"
                               "\r\n"
                               "2024-03-01T12:00:00,2024-03-01,6.5,\"say \"\"hi\"\"\nnext\"\r\n";

const std::string W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// The w:tab inside w:tabs defines a tab stop and must add no character, unlike the w:tab in the
// first run. The w:br becomes a line break within its paragraph, and the empty w:p an empty line.
const std::string DOC_BODY =
    "<w:p><w:r><w:t>Pierwszy</w:t><w:tab/><w:t>akapit</w:t></w:r></w:p>"
    "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"10\"/></w:tabs></w:pPr><w:r><w:t>dwa</w:t><w:br/>"
    "<w:t>wiersze</w:t></w:r></w:p><w:p/>"
    "<w:p><w:r><w:t>Koniec</w:t></w:r></w:p>";

// The document part is listed last because cut_package cuts into the last entry.
Parts document_parts(const std::string& body)
{
    return {{"[Content_Types].xml", content_types()},
            {"_rels/.rels", package_rels("word/document.xml")},
            {"word/document.xml", "<w:document xmlns:w=\"" + W_NS + "\"><w:body>" + body + "</w:body></w:document>"}};
}

// The package with its last entry, stored, cut `keep` bytes into its data: no directory follows.
std::string cut_package(const Parts& parts, const std::string& marker)
{
    std::vector<ZipItem> items = items_of(parts);
    // Stored, not compressed, so that the marker stands in the package as plain bytes and can be
    // found.
    items.back().method = 0;
    const std::string bytes = build_zip(items);
    // The marker itself is cut off too. It must be present, since find would otherwise return npos
    // and substr the whole package, and it must not turn up in earlier bytes, since the first
    // match decides.
    return bytes.substr(0, bytes.find(marker));
}

std::string file_text(const fs::path& p) { return read_file(p); }

struct Case
{
    const char* name;
    std::string file;  // the document's file name
    std::string bytes;
    int code;
    // In the order in which the JSON lists the files, because the two are compared index by index.
    std::vector<std::pair<std::string, std::string>> files;  // name -> exact content
    std::vector<std::string> lost;                            // loss codes
};

// Each case runs in its own folder and exports into an empty "out", so names taken by one case
// cannot push another to a numbered name.
TEST(ExportCommand, WritesEachCaseExactly)
{
    Parts no_workbook = workbook_parts();
    // Without the workbook part the names "Dane" and "A/B" are gone, and the files are called
    // after the sheet parts instead. The shared strings and date formats must still apply, since
    // SHEET1_CSV is expected unchanged.
    drop_part(no_workbook, "xl/workbook.xml");
    Parts cut_sheet = workbook_parts();
    // The cut falls inside the value of B2, after its cell has been opened. A2 is whole and
    // survives, B2 gives not even an empty field, so the second line is "3" without a comma.
    put_part(cut_sheet, "xl/worksheets/sheet2.xml",
             sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row>"
                       "<row r=\"2\"><c r=\"A2\"><v>3</v></c><c r=\"B2\"><v>CUTHERE</v></c></row>"));
    // A slash cannot stand in a file name, so sheet "A/B" is written as wb_A_B.csv. In the cut
    // document the last paragraph loses its text before the first letter and leaves no line, while
    // the empty paragraph before it keeps its own.
    const std::vector<Case> cases = {
        {"sound workbook", "wb.xlsx", build_zip(workbook_parts()), 0,
         {{"wb_Dane.csv", SHEET1_CSV}, {"wb_A_B.csv", BOM + ",7\r\n"}}, {}},
        {"workbook part lost", "wb.xlsx", build_zip(no_workbook), 1,
         {{"wb_sheet1.csv", SHEET1_CSV}, {"wb_sheet2.csv", BOM + ",7\r\n"}}, {"WORKBOOK_LOST"}},
        {"cut sheet", "wb.xlsx", cut_package(cut_sheet, "CUTHERE"), 1,
         {{"wb_Dane.csv", SHEET1_CSV}, {"wb_A_B.csv", BOM + "1,2\r\n3\r\n"}}, {"PART_CUT"}},
        {"sound document", "doc.docx", build_zip(document_parts(DOC_BODY)), 0,
         {{"doc.txt", "Pierwszy\takapit\ndwa\nwiersze\n\nKoniec\n"}}, {}},
        {"cut document", "doc.docx", cut_package(document_parts(DOC_BODY), "Koniec"), 1,
         {{"doc.txt", "Pierwszy\takapit\ndwa\nwiersze\n\n"}}, {"PART_CUT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory(dir / "out");
        write_file(dir / c.file, c.bytes);
        const CliRun run = run_args({"export", "--json", "--output-dir", (dir / "out").string(), (dir / c.file).string()});
        EXPECT_EQ(run.code, c.code) << run.err;
        const std::vector<Json> docs = json_lines(run.out);
        ASSERT_EQ(docs.size(), 1u) << run.out;
        const Json& doc = docs[0];
        // Stops the test on a different count, as the loop below indexes both lists by the same i.
        ASSERT_EQ(doc["files"].size(), c.files.size()) << run.out;
        for (size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(doc["files"][i]["path"], (dir / "out" / c.files[i].first).string());
            EXPECT_EQ(file_text(dir / "out" / c.files[i].first), c.files[i].second) << c.files[i].first;
        }
        std::vector<std::string> lost;
        for (const Json& l : doc["lost"]) lost.push_back(l["code"]);
        EXPECT_EQ(lost, c.lost) << run.out;
        EXPECT_EQ(file_text(dir / c.file), c.bytes);  // the source as it was
        size_t written = 0;
        // Counting the folder's entries catches a file that was written but not reported in the
        // JSON.
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "out")) ++written;
        EXPECT_EQ(written, c.files.size());
    }
}

// No --output-dir is given, so the files land beside the source, where wb_Dane.csv already exists
// and pushes the export to wb_Dane_1.csv.
TEST(ExportCommand, CountsRowsAndCellsAndNeverReplacesAFile)
{
    TempDir dir;
    write_file(dir / "wb.xlsx", build_zip(workbook_parts()));
    write_file(dir / "wb_Dane.csv", "mine");
    const CliRun run = run_args({"export", "--json", (dir / "wb.xlsx").string()});
    ASSERT_EQ(run.code, 0) << run.err;
    const Json doc = json_lines(run.out).at(0);
    // The full list of keys is compared, so adding, dropping or renaming one in the JSON object
    // fails here.
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"source", "kind", "salvaged", "files", "lost", "log"}));
    EXPECT_EQ(doc["kind"], "EXCEL");
    EXPECT_EQ(doc["salvaged"], false);
    // Rows run to the last one used, so the absent row 3 counts and gives 4. Cells count only
    // those present: 2 + 3 + 4 = 9.
    EXPECT_EQ(doc["files"][0], (Json{{"path", (dir / "wb_Dane_1.csv").string()}, {"sheet", "Dane"}, {"rows", 4}, {"cells", 9}}));
    EXPECT_EQ(file_text(dir / "wb_Dane.csv"), "mine");
    EXPECT_EQ(file_text(dir / "wb_Dane_1.csv"), SHEET1_CSV);

    // Without --json: a line per file, and the names taken by the first run are passed over.
    const CliRun again = run_args({"export", (dir / "wb.xlsx").string()});
    EXPECT_EQ(again.code, 0) << again.err;
    // The number is sought for each name by itself: wb_Dane.csv and wb_Dane_1.csv exist, so Dane
    // gets _2, while only wb_A_B.csv exists and A/B gets _1.
    EXPECT_EQ(again.out, "ZAPISANO\t" + (dir / "wb_Dane_2.csv").string() + "\tarkusz \"Dane\", wierszy: 4, komórek: 9\n"
                         "ZAPISANO\t" + (dir / "wb_A_B_1.csv").string() + "\tarkusz \"A/B\", wierszy: 1, komórek: 1\n");
}

TEST(ExportCommand, FailuresAndUsage)
{
    TempDir dir;
    write_file(dir / "junk.xlsx", "no package here");
    // A source that is no package at all still yields a JSON line on the output, holding "error",
    // along with exit code 2. Compare the damaged packages above, which give 1 because something
    // was saved.
    const CliRun junk = run_args({"export", "--json", (dir / "junk.xlsx").string()});
    EXPECT_EQ(junk.code, 2);
    EXPECT_TRUE(json_lines(junk.out).at(0).contains("error")) << junk.out;
    EXPECT_EQ(run_args({"export", "--output", "x.csv", (dir / "junk.xlsx").string()}).code, 2);
    EXPECT_EQ(run_args({"analyze", "--output-dir", dir.path().string(), (dir / "junk.xlsx").string()}).code, 2);
}

}  // namespace
}  // namespace ostrevo::test
