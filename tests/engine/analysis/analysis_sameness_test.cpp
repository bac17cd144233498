// Full analyses of small packages whose parts feed several checks at once, fail part-way
// through, or come in another directory order than their names, against reports recorded
// before the analysis read parts in one streaming pass; and the same checks run on their own.
#include <gtest/gtest.h>

#include "engine/analysis/excel_checks.h"
#include "engine/analysis/part_checks.h"
#include "engine/analysis/relationships.h"
#include "engine/analysis/signatures.h"
#include "engine/analysis/word_checks.h"
#include "engine/repair_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Starts with a space so that it can follow an element name directly. It makes the main
// spreadsheet namespace the default and binds the prefix r, without which the r:id attributes in
// the sheets would not parse as namespaced XML.
const std::string NS = std::string(" xmlns=\"") + NS_MAIN_XLSX + "\" xmlns:r=\"" + NS_DOC_REL + "\"";
// An XML declaration is allowed only at the very start of a document, so the helpers put DECL in
// front of everything else.
const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The body goes in as it is, without escaping, so a case can pass any markup, including a
// DOCTYPE-free fragment with odd elements.
std::string sheet(const std::string& body) { return DECL + "<worksheet" + NS + ">" + body + "</worksheet>"; }

std::string rels(const std::string& body)
{
    return DECL + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           body + "</Relationships>";
}

// A sheet that gives every structure and content check something to report.
const std::string BUSY_SHEET = sheet(
    "<dimension ref=\"A1:ZZZZ9\"/>"
    "<sheetViews><sheetView><pane xSplit=\"abc\" topLeftCell=\"A99\"/></sheetView>"
    "<sheetView><pane ySplit=\"1e3\"/><pane ySplit=\"3\"/></sheetView></sheetViews>"
    "<sheetData><row r=\"1\"><c r=\"C7\"><f>SUM((#REF!</f><v>1</v></c><c r=\"B2\"><f> 1+#NAME?<x/>)</f></c>"
    "<c r=\"D3\"><f>  </f></c></row><row><c r=\"$E$2\"><f t=\"shared\" si=\"0\"/></c></row></sheetData>"
    "<autoFilter ref=\"A1:Z9\"/><autoFilter ref=\"A1:E1009\"/><autoFilter ref=\"\"/>"
    "<mergeCells count=\"3\"><mergeCell ref=\"A1\"/><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"A1:\"/>"
    "<mergeCell/></mergeCells>"
    "<conditionalFormatting sqref=\"A1:\"><cfRule type=\"x\"/></conditionalFormatting>"
    "<conditionalFormatting sqref=\"\"/><conditionalFormatting sqref=\"A1:B2 D4\"/>"
    "<dataValidations count=\" +7 \"><dataValidation sqref=\"A:A\"/><!-- c --><?p q?>"
    "<dataValidation sqref=\"A1\"/><x sqref=\"1:1\"/></dataValidations>"
    "<dataValidations count=\"1\"/>"
    "<hyperlinks><hyperlink ref=\"\" r:id=\"rId1\"/><hyperlink ref=\"B1:\" r:id=\"rId9\"/><hyperlink/>"
    "</hyperlinks>"
    "<drawing r:id=\"rId9\"/><legacyDrawing r:id=\"\"/>");

// The sound package gives no findings of its own, so whatever a case reports comes from the parts
// it changes. The changes are applied in the order of the list.
Parts workbook_with(std::initializer_list<std::pair<std::string, std::string>> changes)
{
    Parts parts = sound_workbook_parts();
    for (const auto& [name, content] : changes) put_part(parts, name, content);
    return parts;
}

// For example <a><b/></a> becomes <a><b/><unclosed></a>: the last end tag no longer matches the
// open element, so the parser fails after it has passed all the content. The text must hold an end
// tag; without one rfind gives npos and insert throws.
std::string broken_late(std::string xml)
{
    // Damage the part just before its last end tag, after all of its content.
    xml.insert(xml.rfind("</"), "<unclosed>");
    return xml;
}

// One package and the report it must give, used by both tests below.
struct Case
{
    const char* label;
    // Becomes the extension of the file written for the case: .xlsx, .xlsm or .docx.
    std::string suffix;
    // A list of entries rather than a map by name, so that directory order, repeated names and
    // damage to a single entry can be part of a case.
    std::vector<ZipItem> items;
    std::vector<std::string> expected;
};

// Works on its own copy, so the caller's list keeps its order. The entries themselves stay the
// same, so any difference in the report would come from their position.
std::vector<ZipItem> reversed(std::vector<ZipItem> items)
{
    std::reverse(items.begin(), items.end());
    return items;
}

// Puts the compared fields into one line, for example "WARNING INVALID_MERGE [xl/a.xml] text (r)".
// The ending (r) marks a repairable finding, so a change of that flag shows up as a difference in
// text.
std::string line_of(const Finding& f)
{
    return f.severity + " " + f.code + " [" + f.part + "] " + f.message + (f.repairable ? " (r)" : "");
}

// Keeps the order of the findings, so comparing the lines also compares the order in which the
// checks report.
std::vector<std::string> lines_of(const std::vector<Finding>& findings)
{
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(line_of(f));
    return out;
}

// Builds the list anew on each call. Inside a block, later cases change the parts or items of the
// case before them, so the statements of a block cannot be reordered freely.
std::vector<Case> cases()
{
    std::vector<Case> out;
    const std::string sheet_rels = "xl/worksheets/_rels/sheet1.xml.rels";
    // Defines rId1 alone. The busy sheet also uses rId9, in a hyperlink and in its drawing, and
    // those two uses give the two MISSING_SHEET_REL_ID lines. The target is relative to
    // xl/worksheets, so it names xl/drawings/d1.xml.
    const std::string rels_rid1 =
        rels("<Relationship Id=\"rId1\" Type=\"t\" Target=\"../drawings/d1.xml\"/>");

    // The drawing part is here so that the target of rId1 exists; the case with the broken sheet
    // leaves it out and gets an ORPHAN_REL. It is also the drawings=1 of the last expected line.
    const Parts busy = workbook_with(
        {{"xl/worksheets/sheet1.xml", BUSY_SHEET}, {sheet_rels, rels_rid1}, {"xl/drawings/d1.xml", "<d/>"}});
    // The data reaches E7 although no such cell exists: the furthest column comes from $E$2 and
    // the furthest row from C7. SUM((#REF! appears twice, for its open brackets and for #REF!,
    // while 1+#NAME? ends at the child element, before the closing bracket, and gives one line.
    // The validations number 5 because the comment, the processing instruction and the x element
    // count along with the two dataValidation elements; the 7 is read from " +7 ".
    const std::vector<std::string> busy_expected = {
        "WARNING SUSPICIOUS_AUTOFILTER [xl/worksheets/sheet1.xml] Podejrzany zakres AutoFilter 'A1:Z9' "
        "przy danych około E7. (r)",
        "WARNING SUSPICIOUS_AUTOFILTER [xl/worksheets/sheet1.xml] Podejrzany zakres AutoFilter "
        "'A1:E1009' przy danych około E7. (r)",
        "WARNING SUSPICIOUS_AUTOFILTER [xl/worksheets/sheet1.xml] Podejrzany zakres AutoFilter '' przy "
        "danych około E7. (r)",
        "WARNING SUSPICIOUS_FREEZE_PANE [xl/worksheets/sheet1.xml] Podejrzane zamrożenie widoku: "
        "topLeftCell=A99, xSplit=abc, ySplit=None. (r)",
        "WARNING SUSPICIOUS_FREEZE_PANE [xl/worksheets/sheet1.xml] Podejrzane zamrożenie widoku: "
        "topLeftCell=, xSplit=None, ySplit=1e3. (r)",
        "WARNING INVALID_MERGE [xl/worksheets/sheet1.xml] Nieprawidłowy zakres scalania: A1 (r)",
        "WARNING INVALID_MERGE [xl/worksheets/sheet1.xml] Nieprawidłowy zakres scalania: A1: (r)",
        "WARNING BAD_DIMENSION [xl/worksheets/sheet1.xml] Nieprawidłowy dimension: A1:ZZZZ9 (r)",
        "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: SUM((#REF!",
        "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: SUM((#REF!",
        "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: 1+#NAME?",
        "WARNING VALIDATION_COUNT_MISMATCH [xl/worksheets/sheet1.xml] dataValidations count=7, "
        "faktycznie=5. (r)",
        "WARNING INVALID_VALIDATION_RANGE [xl/worksheets/sheet1.xml] Nieprawidłowy zakres walidacji: "
        "A:A (r)",
        "WARNING INVALID_VALIDATION_RANGE [xl/worksheets/sheet1.xml] Nieprawidłowy zakres walidacji: "
        "1:1 (r)",
        "WARNING INVALID_HYPERLINK_REF [xl/worksheets/sheet1.xml] Nieprawidłowy zakres hiperłącza:  (r)",
        "WARNING INVALID_HYPERLINK_REF [xl/worksheets/sheet1.xml] Nieprawidłowy zakres hiperłącza: B1: "
        "(r)",
        "WARNING INVALID_CF_RANGE [xl/worksheets/sheet1.xml] Nieprawidłowy zakres formatowania "
        "warunkowego: A1: (r)",
        "WARNING MISSING_SHEET_REL_ID [xl/worksheets/sheet1.xml] Arkusz używa brakującej relacji rId9. "
        "(r)",
        "WARNING MISSING_SHEET_REL_ID [xl/worksheets/sheet1.xml] Arkusz używa brakującej relacji rId9. "
        "(r)",
        "INFO DRAWING_CONTENT [xl] Grafika/wykresy: drawings=1, charts=0, media=0.",
    };
    // The sheet also shows what stays out of the report. The merge and the hyperlink without a ref
    // give no line, while an empty ref does for the hyperlink and the filter. The second
    // dataValidations, with a count of 1 and no children, and the formula made of spaces give none
    // either.
    out.push_back({"several checks on one sheet", ".xlsx", items_of(busy), busy_expected});
    // The relationship part of the sheet read after the sheet: the same report.
    out.push_back({"the sheet's relationship part listed after the sheet", ".xlsx", reversed(items_of(busy)),
                   busy_expected});
    // By the time the parse fails, all the content with its findings has gone by, and those
    // findings must be dropped: the part reports its syntax error and nothing else. The ORPHAN_REL
    // comes from the relationship part, whose drawing this package does not contain.
    out.push_back({"a sheet broken after all its findings",
                   ".xlsx",
                   items_of(workbook_with(
                       {{"xl/worksheets/sheet1.xml", broken_late(BUSY_SHEET)}, {sheet_rels, rels_rid1}})),
                   {
                       "ERROR BROKEN_XML [xl/worksheets/sheet1.xml] Uszkodzony XML: xl/worksheets/sheet1.xml "
                       "(XMLSyntaxError) (r)",
                       "WARNING ORPHAN_REL [xl/worksheets/_rels/sheet1.xml.rels] Relacja wskazuje na "
                       "brakującą część: ../drawings/d1.xml (r)",
                   }});
    // rId1 stands before the break, but a relationship part that does not parse yields neither ids
    // nor targets to compare: there is no MISSING_SHEET_REL_ID for rId9 and no ORPHAN_REL for the
    // absent drawing. The findings from inside the sheet stay.
    out.push_back(
        {"a sheet relationship part broken after its ids",
         ".xlsx",
         items_of(workbook_with(
             {{"xl/worksheets/sheet1.xml", BUSY_SHEET}, {sheet_rels, broken_late(rels_rid1 + "")}})),
         {
             "ERROR BROKEN_XML [xl/worksheets/_rels/sheet1.xml.rels] Uszkodzony XML: "
             "xl/worksheets/_rels/sheet1.xml.rels (XMLSyntaxError) (r)",
             "WARNING SUSPICIOUS_AUTOFILTER [xl/worksheets/sheet1.xml] Podejrzany zakres AutoFilter 'A1:Z9' "
             "przy danych około E7. (r)",
             "WARNING SUSPICIOUS_AUTOFILTER [xl/worksheets/sheet1.xml] Podejrzany zakres AutoFilter "
             "'A1:E1009' przy danych około E7. (r)",
             "WARNING SUSPICIOUS_AUTOFILTER [xl/worksheets/sheet1.xml] Podejrzany zakres AutoFilter '' przy "
             "danych około E7. (r)",
             "WARNING SUSPICIOUS_FREEZE_PANE [xl/worksheets/sheet1.xml] Podejrzane zamrożenie widoku: "
             "topLeftCell=A99, xSplit=abc, ySplit=None. (r)",
             "WARNING SUSPICIOUS_FREEZE_PANE [xl/worksheets/sheet1.xml] Podejrzane zamrożenie widoku: "
             "topLeftCell=, xSplit=None, ySplit=1e3. (r)",
             "WARNING INVALID_MERGE [xl/worksheets/sheet1.xml] Nieprawidłowy zakres scalania: A1 (r)",
             "WARNING INVALID_MERGE [xl/worksheets/sheet1.xml] Nieprawidłowy zakres scalania: A1: (r)",
             "WARNING BAD_DIMENSION [xl/worksheets/sheet1.xml] Nieprawidłowy dimension: A1:ZZZZ9 (r)",
             "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: SUM((#REF!",
             "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: SUM((#REF!",
             "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: 1+#NAME?",
             "WARNING VALIDATION_COUNT_MISMATCH [xl/worksheets/sheet1.xml] dataValidations count=7, "
             "faktycznie=5. (r)",
             "WARNING INVALID_VALIDATION_RANGE [xl/worksheets/sheet1.xml] Nieprawidłowy zakres walidacji: "
             "A:A (r)",
             "WARNING INVALID_VALIDATION_RANGE [xl/worksheets/sheet1.xml] Nieprawidłowy zakres walidacji: "
             "1:1 (r)",
             "WARNING INVALID_HYPERLINK_REF [xl/worksheets/sheet1.xml] Nieprawidłowy zakres hiperłącza:  (r)",
             "WARNING INVALID_HYPERLINK_REF [xl/worksheets/sheet1.xml] Nieprawidłowy zakres hiperłącza: B1: "
             "(r)",
             "WARNING INVALID_CF_RANGE [xl/worksheets/sheet1.xml] Nieprawidłowy zakres formatowania "
             "warunkowego: A1: (r)",
         }});
    // The NUL is built with std::string(1, '\0') because a literal holding it would end there when
    // appended. The characters behind the root element make the whole part count as broken, so the
    // sheet's own findings go too.
    out.push_back(
        {"a NUL behind the root of a sheet",
         ".xlsx",
         items_of(workbook_with({{"xl/worksheets/sheet1.xml", BUSY_SHEET + std::string(1, '\0') + "x"}})),
         {
             "ERROR BROKEN_XML [xl/worksheets/sheet1.xml] Uszkodzony XML: xl/worksheets/sheet1.xml "
             "(XMLSyntaxError) (r)",
         }});

    // Styles, tables and the workbook, each sound and each broken after its findings.
    const std::string styles =
        DECL + "<styleSheet" + NS +
        "><cellXfs count=\"+2\"><xf/><!--x--><xf/></cellXfs>"
        "<cellStyleXfs count=\"q\"><xf/></cellStyleXfs><cellXfs count=\"9\"/></styleSheet>";
    // Two children are counted, the tableColumn and the processing instruction, against a count of
    // 3. The message repeats that count as written, " 03", while the styles message shows +2 as 2.
    // The second tableColumns, with a count of 7 and no children, gives no line.
    const std::string table = DECL + "<table" + NS +
                              " ref=\"A1:\"><tableColumns count=\" 03\"><tableColumn/><?p?></tableColumns>"
                              "<tableColumns count=\"7\"/></table>";
    // The ref is a good range, but the count says 1 and there is no tableColumn, so this table
    // gives one finding. It stays unbroken in both variants, which shows that broken neighbours do
    // not silence it.
    const std::string table_ok = DECL + "<table" + NS + " ref=\"A1:B2\"><tableColumns count=\"1\"/></table>";
    // A name's text is read up to its first child element and trimmed, so #REF!!A1 is reported
    // without the word tail, and &amp; is decoded. Sheet names are compared across both sheets
    // elements: the second and third Dane are duplicates, and so is the second sheet without a
    // name, since a missing name counts as an empty one.
    const std::string workbook =
        DECL + "<workbook" + NS +
        "><definedNames><definedName name=\"a\"> #REF!!A1 <x/>tail</definedName>"
        "<definedName name=\"b\">&amp;#REF!</definedName><definedName>ok</definedName></definedNames>"
        "<sheets><sheet name=\"Dane\"/><sheet name=\"Dane\" state=\"veryHidden\"/><sheet/><sheet/></sheets>"
        "<sheets><sheet name=\"Dane\"/></sheets></workbook>";
    // One package in two states: with broken set, the styles, table2, table10 and the workbook
    // each fail at their end, while table3, the macro project and the external link stay as they
    // are.
    auto with_findings = [&](bool broken) {
        auto b = [&](const std::string& xml) { return broken ? broken_late(xml) : xml; };
        return items_of(workbook_with({{"xl/styles.xml", b(styles)},
                                       {"xl/tables/table2.xml", b(table)},
                                       {"xl/tables/table10.xml", b(table)},
                                       {"xl/tables/table3.xml", table_ok},
                                       {"xl/workbook.xml", b(workbook)},
                                       {"xl/vbaProject.bin", "bin"},
                                       {"xl/externalLinks/externalLink1.xml", "<e/>"}}));
    };
    // table10 comes before table2 because the names are ordered as text, where 1 sorts before 2.
    // In the styles the comment counts as a child, which makes 3 against 2; the count q is not a
    // number and gives no line, and neither does the second cellXfs.
    out.push_back(
        {"styles, tables and workbook with findings",
         ".xlsm",
         with_findings(false),
         {
             "WARNING STYLE_COUNT_MISMATCH [xl/styles.xml] cellXfs: count=2, faktycznie=3. (r)",
             "WARNING INVALID_TABLE_REF [xl/tables/table10.xml] Nieprawidłowy zakres tabeli: A1: (r)",
             "WARNING TABLE_COLUMN_COUNT_MISMATCH [xl/tables/table10.xml] tableColumns count= 03, "
             "faktycznie=2. (r)",
             "WARNING INVALID_TABLE_REF [xl/tables/table2.xml] Nieprawidłowy zakres tabeli: A1: (r)",
             "WARNING TABLE_COLUMN_COUNT_MISMATCH [xl/tables/table2.xml] tableColumns count= 03, "
             "faktycznie=2. (r)",
             "WARNING TABLE_COLUMN_COUNT_MISMATCH [xl/tables/table3.xml] tableColumns count=1, faktycznie=0. "
             "(r)",
             "WARNING DUPLICATE_SHEET_NAME [xl/workbook.xml] Zduplikowana nazwa arkusza: Dane",
             "INFO VERY_HIDDEN_SHEET [xl/workbook.xml] Arkusz 'Dane' ma stan veryHidden.",
             "WARNING DUPLICATE_SHEET_NAME [xl/workbook.xml] Zduplikowana nazwa arkusza: ",
             "WARNING DUPLICATE_SHEET_NAME [xl/workbook.xml] Zduplikowana nazwa arkusza: Dane",
             "WARNING BROKEN_DEFINED_NAME [xl/workbook.xml] Nazwany zakres 'a' zawiera #REF!: #REF!!A1 (r)",
             "WARNING BROKEN_DEFINED_NAME [xl/workbook.xml] Nazwany zakres 'b' zawiera #REF!: &#REF! (r)",
             "INFO EXTERNAL_LINKS [xl/externalLinks] Skoroszyt zawiera linki zewnętrzne.",
             "INFO VBA_PROJECT [xl/vbaProject.bin] Skoroszyt zawiera projekt VBA/makra.",
         }});
    // Each broken part leaves one BROKEN_XML line and table3 keeps its finding. The notes on
    // external links and the VBA project are absent as well, although both parts are still in the
    // package.
    out.push_back(
        {"styles, tables and workbook broken after their findings",
         ".xlsm",
         with_findings(true),
         {
             "ERROR BROKEN_XML [xl/styles.xml] Uszkodzony XML: xl/styles.xml (XMLSyntaxError) (r)",
             "ERROR BROKEN_XML [xl/tables/table10.xml] Uszkodzony XML: xl/tables/table10.xml "
             "(XMLSyntaxError) (r)",
             "ERROR BROKEN_XML [xl/tables/table2.xml] Uszkodzony XML: xl/tables/table2.xml (XMLSyntaxError) "
             "(r)",
             "ERROR BROKEN_XML [xl/workbook.xml] Uszkodzony XML: xl/workbook.xml (XMLSyntaxError) (r)",
             "WARNING TABLE_COLUMN_COUNT_MISMATCH [xl/tables/table3.xml] tableColumns count=1, faktycznie=0. "
             "(r)",
         }});

    // Order across parts: sheets and relationship parts whose directory order is not their
    // name order, and duplicate entries whose last copy is the one read.
    {
        // In the relationship part of sheet2 rId9 exists and rId1 does not, the reverse of the
        // cases above, so one missing id is reported. A comment there is taken as a relationship
        // without attributes, which gives EMPTY_REL. A processing instruction is taken as one with
        // the attributes it spells out, so the x.xml in a/b.rels is looked for and not found.
        Parts parts = workbook_with({{"xl/worksheets/sheet2.xml", BUSY_SHEET},
                                     {"xl/worksheets/sheet10.xml", sheet("<mergeCells><mergeCell ref=\"B9\"/>"
                                                                         "</mergeCells><x><f>#REF!</f></x>")},
                                     {"xl/worksheets/_rels/sheet2.xml.rels",
                                      rels("<Relationship Id=\"rId9\" Target=\"gone.xml\"/><!--c-->")},
                                     {"a/b.rels", rels("<?r Target='x.xml' Id=\"rZ\"?><Relationship/>")},
                                     {"xl/calcChain.xml", "<calcChain/>"}});
        // The report goes by groups of checks and by part name within a group: the merge of
        // sheet10 comes before the layout findings of sheet2, and the formulas of both sheets
        // follow after those. The reversed directory must leave no trace in it. The formula in
        // sheet10 counts although it stands outside any cell.
        out.push_back(
            {"order across parts",
             ".xlsx",
             reversed(items_of(parts)),
             {
                 "WARNING ORPHAN_REL [a/b.rels] Relacja wskazuje na brakującą część: x.xml (r)",
                 "WARNING EMPTY_REL [a/b.rels] Pusta relacja w a/b.rels (r)",
                 "WARNING ORPHAN_REL [xl/worksheets/_rels/sheet2.xml.rels] Relacja wskazuje na brakującą "
                 "część: gone.xml (r)",
                 "WARNING EMPTY_REL [xl/worksheets/_rels/sheet2.xml.rels] Pusta relacja w "
                 "xl/worksheets/_rels/sheet2.xml.rels (r)",
                 "INFO CALC_CHAIN [xl/calcChain.xml] Plik zawiera calcChain.xml; przy naprawie może zostać "
                 "usunięty, aby Excel go odbudował. (r)",
                 "WARNING INVALID_MERGE [xl/worksheets/sheet10.xml] Nieprawidłowy zakres scalania: B9 (r)",
                 "WARNING SUSPICIOUS_AUTOFILTER [xl/worksheets/sheet2.xml] Podejrzany zakres AutoFilter "
                 "'A1:Z9' przy danych około E7. (r)",
                 "WARNING SUSPICIOUS_AUTOFILTER [xl/worksheets/sheet2.xml] Podejrzany zakres AutoFilter "
                 "'A1:E1009' przy danych około E7. (r)",
                 "WARNING SUSPICIOUS_AUTOFILTER [xl/worksheets/sheet2.xml] Podejrzany zakres AutoFilter '' "
                 "przy danych około E7. (r)",
                 "WARNING SUSPICIOUS_FREEZE_PANE [xl/worksheets/sheet2.xml] Podejrzane zamrożenie widoku: "
                 "topLeftCell=A99, xSplit=abc, ySplit=None. (r)",
                 "WARNING SUSPICIOUS_FREEZE_PANE [xl/worksheets/sheet2.xml] Podejrzane zamrożenie widoku: "
                 "topLeftCell=, xSplit=None, ySplit=1e3. (r)",
                 "WARNING INVALID_MERGE [xl/worksheets/sheet2.xml] Nieprawidłowy zakres scalania: A1 (r)",
                 "WARNING INVALID_MERGE [xl/worksheets/sheet2.xml] Nieprawidłowy zakres scalania: A1: (r)",
                 "WARNING BAD_DIMENSION [xl/worksheets/sheet2.xml] Nieprawidłowy dimension: A1:ZZZZ9 (r)",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet10.xml] Podejrzana formuła: #REF!",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet2.xml] Podejrzana formuła: SUM((#REF!",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet2.xml] Podejrzana formuła: SUM((#REF!",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet2.xml] Podejrzana formuła: 1+#NAME?",
                 "WARNING VALIDATION_COUNT_MISMATCH [xl/worksheets/sheet2.xml] dataValidations count=7, "
                 "faktycznie=5. (r)",
                 "WARNING INVALID_VALIDATION_RANGE [xl/worksheets/sheet2.xml] Nieprawidłowy zakres "
                 "walidacji: A:A (r)",
                 "WARNING INVALID_VALIDATION_RANGE [xl/worksheets/sheet2.xml] Nieprawidłowy zakres "
                 "walidacji: 1:1 (r)",
                 "WARNING INVALID_HYPERLINK_REF [xl/worksheets/sheet2.xml] Nieprawidłowy zakres hiperłącza:  "
                 "(r)",
                 "WARNING INVALID_HYPERLINK_REF [xl/worksheets/sheet2.xml] Nieprawidłowy zakres hiperłącza: "
                 "B1: (r)",
                 "WARNING INVALID_CF_RANGE [xl/worksheets/sheet2.xml] Nieprawidłowy zakres formatowania "
                 "warunkowego: A1: (r)",
                 "WARNING MISSING_SHEET_REL_ID [xl/worksheets/sheet2.xml] Arkusz używa brakującej relacji "
                 "rId1. (r)",
             }});
        // A fresh list, not reversed. Position matters from here on, since of two entries with the
        // same name the later one is read.
        auto items = items_of(parts);
        // This broken copy stands first and gives way to the entry behind it, so its syntax error
        // must not be reported; the merge B9 of the later copy is.
        items.insert(items.begin(),
                     ZipItem{.name = "xl/worksheets/sheet10.xml", .data = broken_late(BUSY_SHEET)});
        // This copy stands last and replaces the busy sheet, so all that the busy one would report
        // disappears. What remains is the dimension A0, which is bad because rows start at 1.
        items.push_back(
            ZipItem{.name = "xl/worksheets/sheet2.xml", .data = sheet("<dimension ref=\"A0\"/>")});
        // Each repeated name gets one line, ahead of the findings about content.
        out.push_back(
            {"duplicate entries, the last copy read",
             ".xlsx",
             items,
             {
                 "WARNING DUPLICATE_ENTRY [xl/worksheets/sheet10.xml] Zduplikowana część ZIP: "
                 "xl/worksheets/sheet10.xml (r)",
                 "WARNING DUPLICATE_ENTRY [xl/worksheets/sheet2.xml] Zduplikowana część ZIP: "
                 "xl/worksheets/sheet2.xml (r)",
                 "WARNING ORPHAN_REL [a/b.rels] Relacja wskazuje na brakującą część: x.xml (r)",
                 "WARNING EMPTY_REL [a/b.rels] Pusta relacja w a/b.rels (r)",
                 "WARNING ORPHAN_REL [xl/worksheets/_rels/sheet2.xml.rels] Relacja wskazuje na brakującą "
                 "część: gone.xml (r)",
                 "WARNING EMPTY_REL [xl/worksheets/_rels/sheet2.xml.rels] Pusta relacja w "
                 "xl/worksheets/_rels/sheet2.xml.rels (r)",
                 "INFO CALC_CHAIN [xl/calcChain.xml] Plik zawiera calcChain.xml; przy naprawie może zostać "
                 "usunięty, aby Excel go odbudował. (r)",
                 "WARNING INVALID_MERGE [xl/worksheets/sheet10.xml] Nieprawidłowy zakres scalania: B9 (r)",
                 "WARNING BAD_DIMENSION [xl/worksheets/sheet2.xml] Nieprawidłowy dimension: A0 (r)",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet10.xml] Podejrzana formuła: #REF!",
             }});
    }

    // Read failures in the middle of the package.
    {
        // Neither sheet has a relationship part here. The rId1 of sheet2 is therefore reported as
        // DANGLING_RELATIONSHIP_ID, an error, in place of the MISSING_SHEET_REL_ID warnings of the
        // earlier cases, and rId9 adds no line of its own.
        auto items = items_of(workbook_with(
            {{"xl/worksheets/sheet1.xml", BUSY_SHEET}, {"xl/worksheets/sheet2.xml", BUSY_SHEET}}));
        // The stored checksum is made wrong while the data stays sound. A CRC-32 covers the whole
        // part, so the mismatch can be known only once everything, findings included, has been
        // unpacked.
        for (auto& item : items)
            if (item.name == "xl/worksheets/sheet1.xml") item.crc_override = 0x1234;
        // One wrong checksum gives two lines, CRC_ERROR and a BROKEN_XML with the reason
        // BadZipFile, and none of the sheet's own findings. Reading goes on behind it, so sheet2
        // still reports its content.
        out.push_back(
            {"a wrong CRC-32 on a sheet with findings",
             ".xlsx",
             items,
             {
                 "ERROR CRC_ERROR [xl/worksheets/sheet1.xml] Błąd CRC w części: xl/worksheets/sheet1.xml (r)",
                 "ERROR BROKEN_XML [xl/worksheets/sheet1.xml] Uszkodzony XML: xl/worksheets/sheet1.xml "
                 "(BadZipFile) (r)",
                 "WARNING SUSPICIOUS_AUTOFILTER [xl/worksheets/sheet2.xml] Podejrzany zakres AutoFilter "
                 "'A1:Z9' przy danych około E7. (r)",
                 "WARNING SUSPICIOUS_AUTOFILTER [xl/worksheets/sheet2.xml] Podejrzany zakres AutoFilter "
                 "'A1:E1009' przy danych około E7. (r)",
                 "WARNING SUSPICIOUS_AUTOFILTER [xl/worksheets/sheet2.xml] Podejrzany zakres AutoFilter '' "
                 "przy danych około E7. (r)",
                 "WARNING SUSPICIOUS_FREEZE_PANE [xl/worksheets/sheet2.xml] Podejrzane zamrożenie widoku: "
                 "topLeftCell=A99, xSplit=abc, ySplit=None. (r)",
                 "WARNING SUSPICIOUS_FREEZE_PANE [xl/worksheets/sheet2.xml] Podejrzane zamrożenie widoku: "
                 "topLeftCell=, xSplit=None, ySplit=1e3. (r)",
                 "WARNING INVALID_MERGE [xl/worksheets/sheet2.xml] Nieprawidłowy zakres scalania: A1 (r)",
                 "WARNING INVALID_MERGE [xl/worksheets/sheet2.xml] Nieprawidłowy zakres scalania: A1: (r)",
                 "WARNING BAD_DIMENSION [xl/worksheets/sheet2.xml] Nieprawidłowy dimension: A1:ZZZZ9 (r)",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet2.xml] Podejrzana formuła: SUM((#REF!",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet2.xml] Podejrzana formuła: SUM((#REF!",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet2.xml] Podejrzana formuła: 1+#NAME?",
                 "WARNING VALIDATION_COUNT_MISMATCH [xl/worksheets/sheet2.xml] dataValidations count=7, "
                 "faktycznie=5. (r)",
                 "WARNING INVALID_VALIDATION_RANGE [xl/worksheets/sheet2.xml] Nieprawidłowy zakres "
                 "walidacji: A:A (r)",
                 "WARNING INVALID_VALIDATION_RANGE [xl/worksheets/sheet2.xml] Nieprawidłowy zakres "
                 "walidacji: 1:1 (r)",
                 "WARNING INVALID_HYPERLINK_REF [xl/worksheets/sheet2.xml] Nieprawidłowy zakres hiperłącza:  "
                 "(r)",
                 "WARNING INVALID_HYPERLINK_REF [xl/worksheets/sheet2.xml] Nieprawidłowy zakres hiperłącza: "
                 "B1: (r)",
                 "WARNING INVALID_CF_RANGE [xl/worksheets/sheet2.xml] Nieprawidłowy zakres formatowania "
                 "warunkowego: A1: (r)",
                 "ERROR DANGLING_RELATIONSHIP_ID [xl/worksheets/sheet2.xml] Odwołanie rId1 w części "
                 "xl/worksheets/sheet2.xml nie wskazuje żadnej relacji. (r)",
             }});
        // Changes the same items further and keeps the wrong checksum of sheet1; the case above
        // already holds its own copy. The length 14 is passed because the bytes contain NULs, at
        // which a plain literal would end.
        for (auto& item : items)
            if (item.name == "xl/worksheets/sheet2.xml")
                item.raw_compressed =
                    std::string("\x04\xC0\x81\x08\x00\x00\x00\x00\x20\x7F\xEB\x0B\x00\x00", 14);
        // The reason in the message tells the two failures apart: DataError for a stream that does
        // not unpack, BadZipFile for a wrong checksum. sheet2 gets no CRC_ERROR line of its own.
        out.push_back(
            {"a damaged deflate stream behind the failed CRC-32",
             ".xlsx",
             items,
             {
                 "ERROR CRC_ERROR [xl/worksheets/sheet1.xml] Błąd CRC w części: xl/worksheets/sheet1.xml (r)",
                 "ERROR BROKEN_XML [xl/worksheets/sheet1.xml] Uszkodzony XML: xl/worksheets/sheet1.xml "
                 "(BadZipFile) (r)",
                 "ERROR BROKEN_XML [xl/worksheets/sheet2.xml] Uszkodzony XML: xl/worksheets/sheet2.xml "
                 "(DataError) (r)",
             }});
    }

    // Text, entities and encodings inside the parts the checks read.
    out.push_back(
        {"entities, CDATA and comments in formulas and names",
         ".xlsx",
         items_of(workbook_with(
             {{"xl/worksheets/sheet1.xml",
               DECL + "<!DOCTYPE worksheet [<!ENTITY e '#REF!'><!ENTITY m 'A1:'>]><worksheet" + NS +
                   "><sheetData><row><c r=\"A1\"><f>SUM(<![CDATA[(]]>A1)</f></c>"
                   "<c r=\"A2\"><f>(&e;</f></c><c r=\"A3\"><f>&amp;(<!--c-->)</f></c>"
                   "<c r=\"A4\"><f>#REF!&e;</f></c></row></sheetData>"
                   "<mergeCells><mergeCell ref=\"&m;\"/><mergeCell ref=\"A1&#58;B2\"/></mergeCells>"
                   "<hyperlinks><hyperlink ref=\"A1&#10;B2\"/></hyperlinks></worksheet>"}})),
         {
             "ERROR DOCTYPE_IN_PART [xl/worksheets/sheet1.xml] Część zawiera deklarację typu dokumentu "
             "(DTD), której programy biurowe nie przyjmują: xl/worksheets/sheet1.xml (r)",
             "WARNING INVALID_MERGE [xl/worksheets/sheet1.xml] Nieprawidłowy zakres scalania: A1: (r)",
             "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: SUM((A1)",
             "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (",
             "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: &(",
             "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: #REF!",
         }});
    {
        // The little-endian byte order mark. The markup below has no XML declaration, so the mark
        // is what tells the parser the encoding.
        std::string utf16 = "\xFF\xFE";
        for (char c :
             std::string("<worksheet xmlns=\"") + NS_MAIN_XLSX +
                 "\"><mergeCells><mergeCell ref=\"C3\"/></mergeCells><x><f>#NAME?</f></x></worksheet>") {
            // The markup is plain ASCII, so each UTF-16 unit is the character's own byte followed
            // by a zero byte: < becomes 3C 00. A character outside ASCII would need a real
            // conversion.
            utf16 += c;
            utf16 += '\0';
        }
        // The texts have to come out as they do for a part in UTF-8. C3 is reported because a
        // single cell is not a range to merge.
        out.push_back(
            {"a sheet in UTF-16",
             ".xlsx",
             items_of(workbook_with({{"xl/worksheets/sheet1.xml", utf16}})),
             {
                 "WARNING INVALID_MERGE [xl/worksheets/sheet1.xml] Nieprawidłowy zakres scalania: C3 (r)",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: #NAME?",
             }});
    }
    {
        std::string formulas;
        // The number makes each text different, and each one has both an open bracket and #REF!,
        // so a formula gives two findings: (#REF!0 twice, then (#REF!1 twice.
        for (int i = 0; i < 14; ++i)
            formulas += "<c r=\"A" + std::to_string(i + 1) + "\"><f>(#REF!" + std::to_string(i) + "</f></c>";
        // Fourteen formulas would give 28 lines, but the list ends at 25: twelve pairs, for 0 to
        // 11, and the first line for 12. The cap can thus fall in the middle of a formula's pair.
        out.push_back(
            {"the formula cap counts texts",
             ".xlsx",
             items_of(workbook_with({{"xl/worksheets/sheet1.xml",
                                      sheet("<sheetData><row>" + formulas + "</row></sheetData>")}})),
             {
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!0",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!0",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!1",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!1",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!2",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!2",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!3",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!3",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!4",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!4",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!5",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!5",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!6",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!6",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!7",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!7",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!8",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!8",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!9",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!9",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!10",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!10",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!11",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!11",
                 "WARNING SUSPICIOUS_FORMULA [xl/worksheets/sheet1.xml] Podejrzana formuła: (#REF!12",
             }});
    }

    // Word: tracked changes in the main part only, counted at any depth, in its namespace only.
    {
        const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
        Parts doc = sound_document_parts();
        // Holds two insertions and one deletion: the outer w:ins, the w:del inside it and the
        // second w:ins. The o:ins has the same local name in another namespace and is left out of
        // the count.
        put_part(doc, "word/document.xml",
                 DECL + "<w:document xmlns:w=\"" + w +
                     "\" xmlns:o=\"urn:o\"><w:body><w:p><w:ins><w:del/></w:ins>"
                     "<w:ins/><o:ins/></w:p></w:body></w:document>");
        // The w:ins in this header is not added to the two insertions of the main part; the part
        // itself is the one header in the last expected line.
        put_part(doc, "word/header1.xml", "<w:hdr xmlns:w=\"" + w + "\"><w:ins/></w:hdr>");
        put_part(doc, "word/comments.xml", "<c/>");
        // The document's relationships still name settings.xml, so its removal shows up twice, as
        // an ORPHAN_REL and as a missing typical part.
        drop_part(doc, "word/settings.xml");
        // The line on the missing settings part has no (r): the finding is not marked as
        // repairable, while the relationship that points to the part is.
        out.push_back(
            {"tracked changes",
             ".docx",
             items_of(doc),
             {
                 "WARNING ORPHAN_REL [word/_rels/document.xml.rels] Relacja wskazuje na brakującą część: "
                 "settings.xml (r)",
                 "WARNING WORD_OPTIONAL_CORE_MISSING [word/settings.xml] Brak typowej części Word: "
                 "word/settings.xml. Dokument może się otworzyć, ale warto ją zweryfikować.",
                 "INFO WORD_COMMENTS [word/comments.xml] Dokument zawiera komentarze.",
                 "INFO TRACK_CHANGES [word/document.xml] Wykryto śledzenie zmian: wstawienia=2, usunięcia=1.",
                 "INFO WORD_HEADERS_FOOTERS [word] Nagłówki=1, stopki=0.",
             }});
        // Replaces the main part of the case above and keeps its other changes. The insertion and
        // the deletion stand before the break, so they are met before the parse fails and must
        // still go uncounted.
        put_part(doc, "word/document.xml",
                 broken_late(DECL + "<w:document xmlns:w=\"" + w + "\"><w:ins/><w:del/></w:document>"));
        // TRACK_CHANGES is absent, while the notes on comments and headers stay: a broken main
        // part does not silence what is known from the other parts.
        out.push_back({"tracked changes in a broken main part",
                       ".docx",
                       items_of(doc),
                       {
                           "ERROR BROKEN_XML [word/document.xml] Uszkodzony XML: word/document.xml "
                           "(XMLSyntaxError) (r)",
                           "WARNING ORPHAN_REL [word/_rels/document.xml.rels] Relacja wskazuje na brakującą "
                           "część: settings.xml (r)",
                           "WARNING WORD_OPTIONAL_CORE_MISSING [word/settings.xml] Brak typowej części Word: "
                           "word/settings.xml. Dokument może się otworzyć, ale warto ją zweryfikować.",
                           "INFO WORD_COMMENTS [word/comments.xml] Dokument zawiera komentarze.",
                           "INFO WORD_HEADERS_FOOTERS [word] Nagłówki=1, stopki=0.",
                       }});
    }
    return out;
}

}  // namespace

// Writes each package to disk and runs the full analysis on the file. Text, order and the
// repairable flag of all findings have to match.
TEST(AnalysisSameness, ReportsStayAsRecorded)
{
    TempDir dir;
    // A running number keeps the file names apart within the shared directory; the suffix is added
    // last so that it remains the extension.
    int n = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const auto path = dir.path() / ("case" + std::to_string(n++) + c.suffix);
        write_file(path, build_zip(c.items));
        // A new engine for each case, so no state in the object can carry over from the package
        // before.
        const RepairReport report = OfficeRepairEngine().analyze(path.string());
        const auto actual = lines_of(report.findings);
        EXPECT_EQ(actual, c.expected);
        // EXPECT_EQ does not end the test, so the dump is still written after a mismatch and the
        // remaining cases still run.
        if (actual != c.expected) {
            // The report as initialisers, to compare by eye.
            std::string dump;
            for (const auto& l : actual) {
                dump += '"';
                // Line breaks and quotes are escaped so that each finding stays on one line of the
                // dump in the form of a string literal.
                for (char ch : l)
                    dump += ch == '\n'  ? std::string("\\n")
                            : ch == '"' ? std::string("\\\"")
                                        : std::string(1, ch);
                dump += "\",\n";
            }
            // Comes as a second failure for the same case, under its SCOPED_TRACE label.
            ADD_FAILURE() << dump;
        }
    }
}

// Each check run on its own, on a package that nothing has read yet, reports what it reports
// within the full analysis, where every part was read in directory order beforehand.
TEST(AnalysisSameness, ChecksOnTheirOwnAgreeWithTheFullAnalysis)
{
    TempDir dir;
    int n = 0;
    // One engine serves all the cases here, unlike in the test above, so its analyses must not
    // depend on each other.
    const OfficeRepairEngine engine;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const auto path = dir.path() / ("case" + std::to_string(n++) + c.suffix);
        write_file(path, build_zip(c.items));
        const RepairReport full = engine.analyze(path.string());
        // The findings the single checks have to give. Those about the package as a whole, such as
        // repeated entries, checksums, parse errors and the note that nothing was found, are taken
        // out, because the calls below do not produce them.
        std::vector<Finding> expected;
        // The order of the remaining findings is kept. A code that the full analysis reports
        // outside the checks called below has to be listed here, or the comparison fails.
        for (const Finding& f : full.findings)
            if (f.code != "DUPLICATE_ENTRY" && f.code != "CRC_ERROR" && f.code != "MISSING_CORE_PART" &&
                f.code != "BROKEN_XML" && f.code != "DOCTYPE_IN_PART" && f.code != "NO_PROBLEMS")
                expected.push_back(f);

        // A second Package on the same file, separate from the engine's run. The first check that
        // needs a part has to get it read itself.
        Package pkg(path.string(), collectors_for);
        const auto listed = pkg.entry_names();
        // As a set the names hold a repeated entry once, so the checks see each part name a single
        // time.
        const NameSet names(listed.begin(), listed.end());
        RepairReport alone;
        // The calls append to one report, so they have to follow the order of the full analysis.
        // Swapping two of them would change the order of the lines and fail the comparison, even
        // with the same findings.
        _analyze_relationships(pkg, names, alone);
        _analyze_signatures(names, alone);
        // The kind comes from the full report because nothing here sets it on the one filled by
        // hand.
        if (full.kind == "EXCEL") {
            run_excel_checks(pkg, names, alone);
        } else {
            _analyze_word(pkg, names, alone);
            _scan_word_extended(pkg, names, alone);
        }
        // Runs after the checks of either kind, so its findings stand at the end of the list, as
        // they must in the full report.
        _analyze_relationship_references(pkg, names, alone);
        // A difference here means that a check reports something else when the parts were not read
        // beforehand.
        EXPECT_EQ(lines_of(alone.findings), lines_of(expected));
    }
}
