// The passes that let three salvage steps skip a sound part still in the source. Each step runs
// over the same parts twice, once held in memory (the tree path) and once left unread in a
// source archive: both runs must give the same actions, log and bytes, and the part must stay
// unread in the second exactly when its pass proves it sound.
#include "engine/salvage/quiet_passes.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/analysis/analysis.h"
#include "engine/analysis/relationships.h"
#include "engine/repair/dangling_references.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/salvage/salvage.h"
#include "engine/salvage/scaffolding.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/salvage/sheet_cells.h"
#include "engine/zip/zip_scan.h"
#include "tests/engine/salvage/salvage_support.h"
#include "tests/support/hostile_packages.h"
#include "tests/support/source_package.h"
#include "tests/support/temp_dir.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

const std::string SHEET = "xl/worksheets/sheet1.xml";
const std::string DOCUMENT = "word/document.xml";


// Runs `step` over `map`; `unread` tells whether the part `name` was still unread after it.
StepResult run(const Step& step, PartMap& map, const std::string& name, bool& unread)
{
    return run_keeping(step, map, [&] { unread = in_source(map, name); });
}

// Runs `step` over `parts` in memory and in the source. The tree path changes the part `name`
// (acts on it or rewrites it) as `changes` says; the run in the source gives the same outcome
// and leaves `name` unread exactly when `proven`.
void expect_same(const Step& step, const Parts& parts, const std::string& name, bool proven, bool changes)
{
    PartMap memory;
    for (const auto& [n, bytes] : parts) memory.set(n, bytes);
    bool unread = false;
    const StepResult tree = run(step, memory, name, unread);
    EXPECT_EQ(!tree.actions.empty() || part_of(tree.parts, name) != part_of(parts, name), changes);

    SourcePackage source(parts);
    const StepResult passes = run(step, source.map, name, unread);
    EXPECT_EQ(unread, proven);
    EXPECT_EQ(passes, tree);
}

// The flags are separate because a part can be unproven and still need nothing: false with false
// means the pass could not tell and the tree found no work. True with true would be a pass that
// hides a needed repair.
struct Case
{
    const char* what;
    std::string xml;
    bool proven;   // the pass proves the part needs nothing
    bool changes;  // the tree path acts on the part
};

// Binds the prefix r on the root, so hyperlinks in the body can carry r:id. The body is inserted
// as raw markup.
std::string worksheet(const std::string& body)
{
    return XML_HEAD + "<worksheet xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R + "\">" + body + "</worksheet>";
}

std::string data(const std::string& rows) { return "<sheetData>" + rows + "</sheetData>"; }

// A row 1 holding `cells`.
std::string row1(const std::string& cells) { return data("<row r=\"1\">" + cells + "</row>"); }

// The empty second argument names no sheet as suspect, so a proven sheet may be skipped; the test
// of a suspect sheet passes its name there instead.
const Step validate = [](PartMap& parts, RepairReport& report, const LogCallback& log) {
    validate_worksheets(parts, {}, report, log);
};

// The worksheet check's verdict on `xml`, a sheet whose data are not suspect: whether it
// changes it, or nullopt when the pass cannot read it.
std::optional<bool> sheet_changes(const std::string& xml)
{
    XmlMemorySource bytes(xml);
    SheetCheck check(SHEET, false);
    if (!passes_whole(bytes, check)) return std::nullopt;
    return check.corrections().changes();
}

// Each case: the check changes the sheet as `changes` says (the pass reads it as `proven`
// says: a sheet it cannot read takes the tree), the step gives the same outcome in memory and
// in the source, and in the source it leaves the sheet unread exactly when `proven`.
void expect_sheet_cases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<bool> changes = sheet_changes(c.xml);
        EXPECT_EQ(changes == std::optional<bool>(false), c.proven);
        if (changes) {
            EXPECT_EQ(*changes, c.changes);
        }
        expect_same(validate, {{SHEET, c.xml}}, SHEET, c.proven, c.changes);
        // The pass the salvage shares among its steps gives the same verdict, and the plans a
        // pass of the worksheet repair alone gives.
        XmlMemorySource shared_bytes(c.xml);
        const SheetPass shared = sheet_pass(SHEET, shared_bytes);
        XmlMemorySource plan_bytes(c.xml);
        const std::optional<SheetPlans> alone = plan_sheet(SHEET, plan_bytes);
        EXPECT_EQ(shared.passed && shared.quiet, c.proven);
        ASSERT_EQ(shared.plans.has_value(), alone.has_value());
        if (alone) {
            EXPECT_EQ(shared.plans->sheet.actions, alone->sheet.actions);
            EXPECT_EQ(shared.plans->counts.actions(SHEET), alone->counts.actions(SHEET));
        }
    }
}

TEST(SheetCheck, ProvesSoundSheetsAndLeavesThemInTheSource)
{
    const std::string cells =
        "<c r=\"A1\" s=\"1\"><v>1.5e3</v></c><c r=\"B1\" t=\"s\"><v>0</v></c>"
        "<c r=\"C1\" t=\"b\"><v>true</v></c><c r=\"D1\" t=\"e\"><v>#N/A</v></c>"
        "<c r=\"E1\" t=\"d\"><v>2024-01-02T03:04:05Z</v></c>"
        "<c r=\"F1\" t=\"inlineStr\"><is><t>x</t></is></c>"
        "<c r=\"G1\" t=\"str\"><f>A1</f><v>text</v></c>"
        "<c><v></v></c><c r=\"K1\" cm=\"1\" vm=\"2\"/><extLst><ext uri=\"u\"/></extLst>";
    const std::string rows =
        "<row r=\"1\" spans=\"1:11\" s=\"2\" ht=\"15.5\" customHeight=\"1\" hidden=\"false\">" + cells +
        "</row><row r=\"3\"><c r=\"A3\"><v> 2 </v></c></row><row><c/></row>";
    const std::string views =
        "<sheetViews><sheetView workbookViewId=\"0\">"
        "<selection activeCell=\"B2\" sqref=\"B2 C3:D4\"/></sheetView></sheetViews>";
    const std::string ranges =
        "<mergeCells count=\"2\"><mergeCell ref=\"A5:B6\"/><mergeCell ref=\"C5:D6\"/></mergeCells>"
        "<conditionalFormatting sqref=\"A1:B2 C3\">"
        "<cfRule type=\"expression\" priority=\"1\"><formula>1</formula></cfRule>"
        "</conditionalFormatting>"
        "<dataValidations count=\"1\"><dataValidation sqref=\"A1 B2:C3\"/></dataValidations>"
        "<hyperlinks><hyperlink ref=\"A1:B2\" r:id=\"rId1\"/></hyperlinks>";
    const std::string padding(100000, ' ');
    expect_sheet_cases({
        {"sound", worksheet(views + data(rows) + ranges), true, false},
        {"no sheet data", worksheet(views + ranges), true, false},
        {"value in CDATA", worksheet(row1("<c r=\"A1\"><v><![CDATA[12]]></v></c>")), true, false},
        {"value by references", worksheet(row1("<c r=\"A1\" t=\"b\"><v>&#49;</v></c>")), true, false},
        {"value around a comment", worksheet(row1("<c r=\"A1\"><v>1<!-- x -->2<?p?></v></c>")), true, false},
        {"value padded with blanks",
         worksheet(row1("<c r=\"A1\"><v>\n" + padding + "7" + padding + "</v></c>")), true, false},
        {"long value", worksheet(row1("<c r=\"A1\"><v>" + std::string(100000, '1') + "</v></c>")), true,
         false},
        // A member that holds no cell goes without an action, and so only along with others.
        {"non-row without cells", worksheet(data("<foo/>")), true, false},
        {"only the last sheet data counts",
         worksheet(data("<foo><c r=\"A1\"/></foo>") + data("<row r=\"1\"/>")), true, false},
        {"root not a worksheet",
         XML_HEAD + "<chartsheet xmlns=\"" + NS_S + "\">" + data("<foo/>") + "</chartsheet>", true, false},
        {"elements of another namespace", worksheet("<x:sheetData xmlns:x=\"urn:x\"><foo/></x:sheetData>"),
         true, false},
    });
}

// Rows past the sheet's last row go, however many: a run of them is one entry of the check's
// plan, and with no cell among them nothing is written.
TEST(SheetCheck, RowsPastTheLastRowGoAsOneRun)
{
    std::string rows;
    for (long long r = 0; r < MAX_EXCEL_ROW + 1000; ++r) rows += "<row/>";
    struct Case
    {
        const char* what;
        std::string sheet;
        bool changes;
    } cases[] = {
        {"empty rows only", worksheet("<sheetData>" + rows + "</sheetData>"), false},
        {"a cell among them", worksheet("<sheetData>" + rows + "<row><c><v>1</v></c></row>" + rows + "</sheetData>"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XmlMemorySource bytes(c.sheet);
        SheetCheck check(SHEET, false);
        ASSERT_TRUE(passes_whole(bytes, check));
        SheetCorrections fix = check.corrections();
        EXPECT_EQ(fix.changes(), c.changes);
        EXPECT_EQ(fix.plan.dropped_runs().size(), 1u);
        if (!c.changes) continue;
        EXPECT_EQ(fix.actions, (std::vector<Action>{{ActionType::invalid_cells_removed, SHEET, {"1"}}}));
        XmlMemorySource again(c.sheet);
        const std::string written = apply_plan(again, fix.plan, c.sheet.size());
        // Every row up to the last one stays, and no other.
        size_t kept = 0;
        for (size_t at = written.find("<row/>"); at != std::string::npos; at = written.find("<row/>", at + 6))
            ++kept;
        EXPECT_EQ(kept, static_cast<size_t>(MAX_EXCEL_ROW));
        EXPECT_EQ(written.find("<v>"), std::string::npos);
    }
}

TEST(SheetCheck, CorrectsEveryFault)
{
    expect_sheet_cases({
        {"non-row in sheet data", worksheet(data("<foo><c r=\"A1\"/></foo>")), false, true},
        {"rows out of order",
         worksheet(data("<row r=\"2\"><c r=\"A2\"/></row><row r=\"1\"><c r=\"A1\"/></row>")), false, true},
        {"row number not digits", worksheet(data("<row r=\"x\"><c/></row>")), false, true},
        {"row style", worksheet(data("<row r=\"1\" s=\"a\"/>")), false, true},
        {"row outline level", worksheet(data("<row r=\"1\" outlineLevel=\"-1\"/>")), false, true},
        {"row height", worksheet(data("<row r=\"1\" ht=\"tall\"/>")), false, true},
        {"row flag", worksheet(data("<row r=\"1\" hidden=\"yes\"/>")), false, true},
        {"cell out of its row", worksheet(row1("<c r=\"A2\"/>")), false, true},
        {"cells out of order", worksheet(row1("<c r=\"B1\"/><c r=\"A1\"/>")), false, true},
        {"cell past the last column", worksheet(row1("<c r=\"XFE1\"/>")), false, true},
        {"non-cell in a row", worksheet(row1("<c r=\"A1\"/><x><c/></x>")), false, true},
        {"unknown type", worksheet(row1("<c r=\"A1\" t=\"x\"/>")), false, true},
        {"two values", worksheet(row1("<c r=\"A1\"><v>1</v><v>2</v></c>")), false, true},
        {"two formulas", worksheet(row1("<c r=\"A1\"><f>1</f><f>2</f></c>")), false, true},
        {"unknown cell child", worksheet(row1("<c r=\"A1\"><x/></c>")), false, true},
        {"value with an element", worksheet(row1("<c r=\"A1\"><v><x/>1</v></c>")), false, true},
        {"number that is none", worksheet(row1("<c r=\"A1\"><v>abc</v></c>")), false, true},
        {"boolean that is none", worksheet(row1("<c r=\"A1\" t=\"b\"><v>2</v></c>")), false, true},
        {"string index that is none", worksheet(row1("<c r=\"A1\" t=\"s\"><v>-1</v></c>")), false, true},
        {"error that is none", worksheet(row1("<c r=\"A1\" t=\"e\"><v>#BAD</v></c>")), false, true},
        {"date that is none", worksheet(row1("<c r=\"A1\" t=\"d\"><v>yesterday</v></c>")), false, true},
        {"cell style", worksheet(row1("<c r=\"A1\" s=\"a\"/>")), false, true},
        {"cell metadata", worksheet(row1("<c r=\"A1\" vm=\"1.5\"/>")), false, true},
        {"last sheet data faulty",
         worksheet(data("<row r=\"1\"/>") + data("<row r=\"2\"/><row r=\"1\"><c/></row>")), false, true},
        {"merges overlap",
         worksheet(data("") +
                   "<mergeCells><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"B2:C3\"/></mergeCells>"),
         false, true},
        {"merges in two collections overlap",
         worksheet(data("") + "<mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells>" +
                   "<mergeCells><mergeCell ref=\"A1:A2\"/></mergeCells>"),
         false, true},
        {"merge of two ranges", worksheet("<mergeCells><mergeCell ref=\"A1:B2 D4:E5\"/></mergeCells>"), false,
         true},
        {"merge with a blank", worksheet("<mergeCells><mergeCell ref=\" A1:B2\"/></mergeCells>"), false,
         true},
        {"merge of one cell", worksheet("<mergeCells><mergeCell ref=\"A1\"/></mergeCells>"), false, true},
        {"validation range",
         worksheet("<dataValidations><dataValidation sqref=\"A1 1A\"/></dataValidations>"), false, true},
        {"validation without range", worksheet("<dataValidations><dataValidation/></dataValidations>"), false,
         true},
        {"conditional format range", worksheet("<conditionalFormatting sqref=\"A0\"/>"), false, true},
        {"hyperlink reference", worksheet("<hyperlinks><hyperlink ref=\"A1:\"/></hyperlinks>"), false, true},
        {"selection's active cell",
         worksheet("<sheetViews><v><selection activeCell=\"A0\"/></v></sheetViews>"), false, true},
        {"selection's empty range list",
         worksheet("<sheetViews><v><selection sqref=\" \"/></v></sheetViews>"), false, true},
    });
}

// ASCII markup in UTF-16 with its byte order mark.
std::string utf16(const std::string& ascii)
{
    // The mark FF FE announces the low byte first, so each character is followed by a zero byte:
    // "<" becomes 3C 00. This holds for ASCII only; a character of several UTF-8 bytes would come
    // out as several wrong ones.
    std::string out = "\xFF\xFE";
    for (const char c : ascii) out += std::string{c, '\0'};
    return out;
}

TEST(SheetCheck, LeavesWhatThePassCannotReadToTheTree)
{
    expect_sheet_cases({
        {"document type declaration",
         XML_HEAD + "<!DOCTYPE worksheet>" + worksheet(data("")).substr(XML_HEAD.size()), false, false},
        {"not well formed", worksheet(data("<row>")), false, false},
        {"entity in a value",
         XML_HEAD + "<!DOCTYPE worksheet [<!ENTITY n \"abc\">]><worksheet xmlns=\"" + NS_S + "\">" +
             row1("<c r=\"A1\"><v>&n;</v></c>") + "</worksheet>",
         false, true},
        {"UTF-16", utf16("<worksheet xmlns=\"" + NS_S + "\">" + data("<row r=\"1\"/>") + "</worksheet>"),
         false, false},
    });
}

TEST(SheetCheck, ASuspectSheetLosesGarbledElements)
{
    // An attribute the sheet cannot carry is garbled in a sheet whose data may hold damage.
    const std::string xml = worksheet(data("<row r=\"1\" bogus=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
    ASSERT_EQ(sheet_changes(xml), std::optional<bool>(false));
    const Step suspect = [](PartMap& parts, RepairReport& report, const LogCallback& log) {
        validate_worksheets(parts, {SHEET}, report, log);
    };
    expect_same(suspect, {{SHEET, xml}}, SHEET, false, true);
}

// What the check writes: each edit as a tree would make it, the new merges of a split with the
// prefix of the one they come from, the counts of the collections that changed, and in a suspect
// sheet the cut with the collections it empties.
TEST(SheetCheck, WritesWhatItCorrects)
{
    struct Written
    {
        const char* what;
        std::string body;
        bool suspect;
        std::vector<std::string> actions;
        std::string written;  // the root's content after the check
    };
    const std::string head = "<?xml version='1.0' encoding='UTF-8'?>\n<x:worksheet xmlns:x=\"" + NS_S + "\">";
    const std::vector<Written> cases = {
        {"a merge of two ranges splits",
         "<x:mergeCells count=\"1\"><x:mergeCell ref=\"A1:B2 D4:E5\"/>\n</x:mergeCells>",
         false,
         {"Podzielono scalenie kilku zakresów: " + SHEET + " (A1:B2 D4:E5)"},
         "<x:mergeCells count=\"2\"><x:mergeCell ref=\"A1:B2\"/><x:mergeCell "
         "ref=\"D4:E5\"/>\n</x:mergeCells>"},
        {"collections left without members go",
         "<x:sheetData/><x:mergeCells count=\"1\"><x:mergeCell ref=\"A1\"/></x:mergeCells>"
         "<x:hyperlinks><x:hyperlink ref=\"A1\"/><x:hyperlink ref=\"1A\"/></x:hyperlinks>",
         false,
         {"Usunięto nieprawidłowe scalenie komórek: " + SHEET + " (A1)",
          "Usunięto hiperłącze o nieprawidłowym odwołaniu: " + SHEET + " (1A)"},
         "<x:sheetData/><x:hyperlinks><x:hyperlink ref=\"A1\"/></x:hyperlinks>"},
        {"cells and attributes go",
         "<x:sheetData><x:row r=\"1\" ht=\"tall\"><x:c r=\"A1\" s=\"a\"><x:v>1</x:v></x:c><x:c "
         "r=\"A1\"/></x:row>"
         "</x:sheetData>",
         false,
         {"Usunięto nieprawidłowe komórki arkusza: " + SHEET + " (1)",
          "Usunięto nieprawidłowe atrybuty wierszy i komórek arkusza: " + SHEET + " (2)"},
         "<x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c></x:row></x:sheetData>"},
        {"every faulty attribute goes, in whatever order it stands",
         "<x:sheetData><x:row xmlns:o=\"urn:o\" ph=\"x\" r=\"1\" o:s=\"z\" thickBot=\"2\" ht=\"h\" "
         "s=\"-\"><x:c vm=\"v\" t=\"n\" o:t=\"z\" s=\" 1 \" cm=\"c\" r=\"A1\"/></x:row></x:sheetData>",
         false,
         {"Usunięto nieprawidłowe atrybuty wierszy i komórek arkusza: " + SHEET + " (6)"},
         "<x:sheetData><x:row xmlns:o=\"urn:o\" r=\"1\" o:s=\"z\"><x:c t=\"n\" o:t=\"z\" s=\" 1 \" "
         "r=\"A1\"/></x:row></x:sheetData>"},
        {"a suspect sheet is cut at its first invalid cell",
         "<x:cols/><x:sheetPr bogus=\"1\"/><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c>\n"
         "<x:c r=\"B1\"><x:v>x</x:v></x:c><x:c r=\"C1\"/></x:row><x:row r=\"2\"><x:c r=\"A2\"/></x:row>"
         "</x:sheetData><!-- kept -->\n<x:mergeCells><x:mergeCell ref=\"A5:B6\"/></x:mergeCells>",
         true,
         {"Usunięto dane uszkodzonego arkusza od pierwszego nieprawidłowego elementu: " + SHEET +
              " (3 komórek)",
          "Usunięto zniekształcone elementy opisu uszkodzonego arkusza: " + SHEET + " (1)"},
         "<x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c>\n</x:row></x:sheetData><!-- kept "
         "-->\n"},
    };
    for (const Written& c : cases) {
        SCOPED_TRACE(c.what);
        PartMap parts;
        parts.set(SHEET, XML_HEAD + "<x:worksheet xmlns:x=\"" + NS_S + "\">" + c.body + "</x:worksheet>");
        RepairReport report;
        std::set<std::string> suspect;
        if (c.suspect) suspect.insert(SHEET);
        validate_worksheets(parts, suspect, report, [](const std::string&) {});
        EXPECT_EQ(report.repaired_actions, c.actions);
        EXPECT_EQ(parts.get(SHEET), head + c.written + "</x:worksheet>");
    }
}

// All relationships share one type and target, because these tests judge a reference by its id
// alone.
std::string rels(const std::vector<std::string>& ids)
{
    std::string out = XML_HEAD + "<Relationships xmlns=\"" + NS_PR + "\">";
    for (const std::string& id : ids)
        out += "<Relationship Id=\"" + id + "\" Type=\"t\" Target=\"../drawings/drawing1.xml\"/>";
    return out + "</Relationships>";
}

// attrs goes on the root and has to bind the prefix r, since the hyperlink always uses
// r:id="rId2". The id argument is a whole attribute, so a case can change its prefix as well as
// its value. A case that is to be sound therefore needs rId2 among its ids besides whatever the
// drawing names.
std::string with_drawing(const std::string& attrs, const std::string& id = "r:id=\"rId1\"")
{
    return XML_HEAD + "<worksheet xmlns=\"" + NS_S + "\" " + attrs + ">" + data("") + "<drawing " + id +
           "/><hyperlinks><hyperlink ref=\"A1\" r:id=\"rId2\"/></hyperlinks></worksheet>";
}

TEST(DanglingReferences, LeavesPartsWhoseReferencesAreHeldUnread)
{
    const std::string r = "xmlns:r=\"" + NS_R + "\"";
    struct RefCase
    {
        const char* what;
        std::string xml;
        std::optional<std::vector<std::string>> ids;  // nullopt: no relationship part
        bool proven;
        bool changes;
    };
    const std::vector<RefCase> cases = {
        {"all held", with_drawing(r), std::vector<std::string>{"rId1", "rId2"}, true, false},
        {"one lost", with_drawing(r), std::vector<std::string>{"rId1"}, false, true},
        {"pointer lost", with_drawing(r), std::vector<std::string>{"rId2"}, false, true},
        {"another prefix", with_drawing("xmlns:rel=\"" + NS_R + "\" " + r, "rel:id=\"rId1\""),
         std::vector<std::string>{"rId1", "rId2"}, true, false},
        {"another prefix, lost", with_drawing("xmlns:rel=\"" + NS_R + "\" " + r, "rel:id=\"rId3\""),
         std::vector<std::string>{"rId1", "rId2"}, false, true},
        {"empty id", with_drawing(r, "r:id=\"\""), std::vector<std::string>{"rId2"}, false, true},
        {"another namespace", with_drawing("xmlns:x=\"urn:x\" " + r, "x:id=\"rId9\""),
         std::vector<std::string>{"rId2"}, true, false},
        {"no relationship part", with_drawing(r), std::nullopt, false, true},
        {"no references, no relationship part", worksheet(data("")), std::nullopt, true, false},
        {"the root's own attributes",
         XML_HEAD + "<w:document xmlns:w=\"" + NS_W + "\" " + r + " r:id=\"rId9\"><w:body/></w:document>",
         std::nullopt, false, true},
        {"Word header lost",
         XML_HEAD + "<w:document xmlns:w=\"" + NS_W + "\" " + r +
             "><w:body><w:sectPr><w:headerReference r:id=\"rId1\"/></w:sectPr></w:body></w:document>",
         std::vector<std::string>{"rId2"}, false, true},
    };
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string part = c.xml.find("<w:document") != std::string::npos ? DOCUMENT : SHEET;
        Parts parts = {{part, c.xml}};
        if (c.ids) parts.emplace_back(rels_part_of(part), rels(*c.ids));
        expect_same(drop_dangling_references, parts, part, c.proven, c.changes);
    }
}

// Declares only the prefix w. A case that needs a foreign namespace has to bind it on its own
// element.
std::string document(const std::string& body)
{
    return XML_HEAD + "<w:document xmlns:w=\"" + NS_W + "\"><w:body><w:p>" + body +
           "</w:p></w:body></w:document>";
}

// Builds both comments and footnotes, as the two differ here only in the names of the root and its
// members.
std::string notes(const char* root, const char* member, const std::vector<std::string>& ids)
{
    std::string out = XML_HEAD + "<w:" + root + " xmlns:w=\"" + NS_W + "\">";
    for (const std::string& id : ids) out += "<w:" + std::string(member) + " w:id=\"" + id + "\"/>";
    return out + "</w:" + root + ">";
}

TEST(LostNoteReferences, LeavesStoriesWhoseNotesAreHeldUnread)
{
    const std::string comments = notes("comments", "comment", {"0", "1"});
    const std::string footnotes = notes("footnotes", "footnote", {"2"});
    const std::string comment_range =
        "<w:commentRangeStart w:id=\"0\"/><w:r><w:commentReference w:id=\"1\"/></w:r>";
    struct NoteCase
    {
        const char* what;
        std::string xml;
        bool with_notes;  // the comments and footnotes parts are present
        bool proven;
        bool changes;
    };
    const std::vector<NoteCase> cases = {
        {"all held", document(comment_range + "<w:r><w:footnoteReference w:id=\"2\"/></w:r>"), true, true,
         false},
        {"no references, no notes", document("<w:r><w:t>x</w:t></w:r>"), false, true, false},
        {"comment lost", document("<w:commentRangeEnd w:id=\"7\"/>"), true, false, true},
        {"footnote lost", document("<w:r><w:footnoteReference w:id=\"0\"/></w:r>"), true, false, true},
        {"endnotes part absent", document("<w:r><w:endnoteReference w:id=\"1\"/></w:r>"), true, false, true},
        {"comments part absent", document(comment_range), false, false, true},
        {"reference without an id", document("<w:commentReference/>"), true, false, true},
        {"id in another namespace", document("<w:commentReference xmlns:x=\"urn:x\" x:id=\"0\"/>"), true,
         false, true},
        {"name in another namespace", document("<x:commentReference xmlns:x=\"urn:x\" w:id=\"9\"/>"), true,
         true, false},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.what);
        Parts parts = {{DOCUMENT, c.xml}};
        if (c.with_notes) {
            parts.emplace_back("word/comments.xml", comments);
            parts.emplace_back("word/footnotes.xml", footnotes);
        }
        expect_same(drop_lost_note_references, parts, DOCUMENT, c.proven, c.changes);
    }
}

// What the removals write: an attribute that names no relationship goes alone, a pointer
// element whole; its collection is counted anew each time one goes, and goes once it holds
// nothing, which its own collection counts only when one of its pointers goes after it.
TEST(DanglingReferences, WritesWhatGoes)
{
    const std::string head =
        XML_HEAD + "<worksheet xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R + "\" count=\"3\">";
    const std::string body =
        "<tableParts count=\"2\"><tablePart r:id=\"rId1\"/> <tablePart r:id=\"rId9\"/>\n</tableParts>"
        "<o xmlns=\"urn:o\"><drawing xmlns=\"" +
        NS_S +
        "\" r:id=\"rId8\"/></o>"
        "<legacyDrawing r:id=\"rId7\"/><hyperlinks><hyperlink ref=\"A1\" r:id=\"rId6\"/></hyperlinks>";
    PartMap parts;
    parts.set(SHEET, head + body + "</worksheet>");
    parts.set(rels_part_of(SHEET), rels({"rId1"}));
    RepairReport report;
    drop_dangling_references(parts, report, [](const std::string&) {});
    const std::string at = "Usunięto odwołanie do brakującej części: " + SHEET;
    EXPECT_EQ(report.repaired_actions,
              (std::vector<std::string>{at + " (hyperlink rId6)", at + " (tablePart rId9)",
                                        at + " (drawing rId8)", at + " (legacyDrawing rId7)"}));
    EXPECT_EQ(parts.get(SHEET),
              "<?xml version='1.0' encoding='UTF-8'?>\n<worksheet xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R +
                  "\" count=\"2\"><tableParts count=\"1\"><tablePart r:id=\"rId1\"/> "
                  "</tableParts><hyperlinks><hyperlink ref=\"A1\"/></hyperlinks></worksheet>");
}

// A reference inside one of an earlier kind that goes goes with it and is not counted; one of
// a later kind counts with its own.
TEST(LostNoteReferences, CountsEachKindInTurn)
{
    PartMap parts;
    parts.set(
        DOCUMENT,
        document("<w:commentReference w:id=\"5\"><w:footnoteReference w:id=\"5\"/></w:commentReference>"
                 "\n<w:footnoteReference w:id=\"6\"><w:commentRangeEnd w:id=\"6\"/></w:footnoteReference>"
                 "<w:r/>"));
    parts.set("word/footnotes.xml", notes("footnotes", "footnote", {"1"}));
    RepairReport report;
    drop_lost_note_references(parts, report, [](const std::string&) {});
    EXPECT_EQ(report.repaired_actions,
              (std::vector<std::string>{
                  "Usunięto odwołania do utraconych komentarzy: " + DOCUMENT + " (2)",
                  "Usunięto odwołania do utraconych przypisów dolnych: " + DOCUMENT + " (1)"}));
    EXPECT_EQ(parts.get(DOCUMENT), "<?xml version='1.0' encoding='UTF-8'?>\n<w:document xmlns:w=\"" + NS_W +
                                       "\"><w:body><w:p><w:r/></w:p></w:body></w:document>");
}

}  // namespace

namespace {

// Sees a pass through and nothing else.
class NoHandler : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag&) override {}
    void end_element(int) override {}
};

// The parts the salvage reads from the file at `path`, still in it.
PartMap scanned(const std::string& path)
{
    ZipScan scan = scan_zip(path);
    RepairReport report;
    return read_scanned_parts(scan, report, [](const std::string&) {}).parts;
}

}  // namespace

// What the analysis' pass over a part tells the salvage is what the salvage's own pass over the
// part it keeps would tell, field by field, for every XML part of a workbook whose sheet is
// sound, faulty, or no streamable markup, deflated or stored; it is handed over once, and not for
// data other than those the analysis read.
TEST(SourcePasses, TellWhatTheSalvagesOwnPassWould)
{
    const std::string r = " xmlns:r=\"" + NS_R + "\"";
    const std::string linked = XML_HEAD + "<worksheet xmlns=\"" + NS_S + "\"" + r + ">" +
                               row1("<c r=\"A1\" s=\"3\" t=\"s\"><v>4</v></c>") +
                               "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId7\"/></hyperlinks></worksheet>";
    const struct
    {
        const char* what;
        std::string sheet;
    } cases[] = {
        {"sound, with references", linked},
        {"faulty", worksheet(data("<row r=\"2\"><c r=\"A2\"/></row><row r=\"1\"/>"))},
        {"a dimension to correct",
         worksheet("<dimension ref=\"A1:C9\"/>" + row1("<c r=\"A1\"><v>1</v></c>"))},
        {"a document type", XML_HEAD + "<!DOCTYPE worksheet>" + worksheet(data("")).substr(XML_HEAD.size())},
    };
    for (const auto& c : cases)
        for (const bool stored : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (stored ? ", stored" : ""));
            TempDir dir;
            const std::string path = (dir / "book.xlsx").string();
            write_file(path, workbook_with_sheet(c.sheet, stored));
            SourcePasses heard;
            analyze_document(path, {}, &heard);
            const PartMap parts = scanned(path);
            for (const std::string& name : parts.names()) {
                if (!_is_xml_part(name)) continue;
                SCOPED_TRACE(name);
                const std::optional<SheetPass> told = heard.take(parts, name);
                ASSERT_TRUE(told.has_value());
                EXPECT_FALSE(heard.take(parts, name).has_value());
                XmlMemorySource bytes(parts.get(name));
                NoHandler none;
                const SheetPass own = is_worksheet_part(name)
                                          ? sheet_pass(name, bytes)
                                          : SheetPass{passes_whole(bytes, none), false, {}, {}, {}};
                EXPECT_EQ(told->passed, own.passed);
                EXPECT_EQ(told->quiet, own.quiet);
                ASSERT_EQ(told->cells.has_value(), own.cells.has_value());
                if (own.cells) {
                    EXPECT_EQ(told->cells->strings, own.cells->strings);
                    EXPECT_EQ(told->cells->formats, own.cells->formats);
                    EXPECT_EQ(told->cells->differential, own.cells->differential);
                }
                EXPECT_EQ(told->relationship_ids, own.relationship_ids);
                ASSERT_EQ(told->plans.has_value(), own.plans.has_value());
                if (own.plans) {
                    EXPECT_EQ(told->plans->sheet.actions, own.plans->sheet.actions);
                    EXPECT_EQ(told->plans->counts.actions(name), own.plans->counts.actions(name));
                }
            }
        }

    // A file whose sheet changed after the analysis, to data of the same length at the same
    // place, is no file the analysis read.
    TempDir dir;
    const std::string path = (dir / "book.xlsx").string();
    write_file(path, workbook_with_sheet(linked));
    SourcePasses heard;
    analyze_document(path, {}, &heard);
    std::string changed = linked;
    changed.replace(changed.find("<v>4</v>"), 8, "<v>5</v>");
    write_file(path, workbook_with_sheet(changed));
    EXPECT_FALSE(heard.take(scanned(path), SHEET).has_value());
}

// The analysis' own passes go to the copy's analysis for the parts copied as the data the
// analysis read, and for no part whose data changed after it.
TEST(SourcePasses, HandTheAnalysisPassesOverTheDataItRead)
{
    TempDir dir;
    const std::string path = (dir / "book.xlsx").string();
    const std::string sheet = worksheet(data(row1("<c r=\"A1\"><v>4</v></c>")));
    write_file(path, workbook_with_sheet(sheet));
    const auto copied_of = [](const PartMap& parts) {
        KnownStreams copied;
        for (const std::string& name : parts.names())
            if (_is_xml_part(name) && parts.source_of(name) && parts.source_of(name)->deflated)
                copied[name] = 1;
        return copied;
    };
    {
        SourcePasses heard;
        analyze_document(path, {}, &heard);
        const PartMap parts = scanned(path);
        const KnownStreams copied = copied_of(parts);
        ASSERT_TRUE(copied.count(SHEET));
        KnownScans known = heard.known_scans(parts, copied);
        EXPECT_EQ(known.size(), copied.size());
        ASSERT_TRUE(known.count(SHEET));
        EXPECT_TRUE(known.at(SHEET).scan.ok());
        EXPECT_TRUE(heard.known_scans(parts, copied).empty());  // handed over once
    }
    SourcePasses heard;
    analyze_document(path, {}, &heard);
    std::string changed = sheet;
    changed.replace(changed.find("<v>4</v>"), 8, "<v>5</v>");
    write_file(path, workbook_with_sheet(changed));
    const PartMap parts = scanned(path);
    const KnownScans known = heard.known_scans(parts, copied_of(parts));
    EXPECT_FALSE(known.count(SHEET));
    EXPECT_TRUE(known.count("xl/workbook.xml"));
}
