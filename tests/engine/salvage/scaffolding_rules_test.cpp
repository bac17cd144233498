// The scaffolding's corrections of parts that exist, each a rule over the part's pass: the exact
// bytes each writes and its actions, in the cases where the place of what it adds or removes
// matters (white space around it, the root's prefix, what stands before it).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/salvage/scaffolding.h"
#include "engine/salvage/scaffolding_internal.h"
#include "tests/engine/salvage/salvage_support.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

// The collections a styles part without any gets, each with its default members.
const std::string DEFAULT_COLLECTIONS =
    "<fonts count=\"1\"><font xmlns=\"" + NS_S +
    "\"><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts><fills count=\"1\"><fill "
    "xmlns=\"" +
    NS_S +
    "\"><patternFill patternType=\"none\"/></fill></fills><borders count=\"1\"><border "
    "xmlns=\"" +
    NS_S +
    "\"><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs "
    "count=\"1\"><xf xmlns=\"" +
    NS_S +
    "\" numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs "
    "count=\"3\"><xf xmlns=\"" +
    NS_S + "\" numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/><xf xmlns=\"" + NS_S +
    "\" numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/><xf xmlns=\"" + NS_S +
    "\" numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
    "xfId=\"0\"/></cellXfs>";

// Declared on the root of the content types parts below, so that the step finds their elements by
// namespace, whether the root writes it as the default or behind a prefix.
const std::string NS_CT = "http://schemas.openxmlformats.org/package/2006/content-types";
const std::string SHEET_PART = "xl/worksheets/sheet1.xml";
// Start of a content type that each use completes with a suffix: SML + "sheet.main+xml" is the
// workbook's type, SML + "worksheet+xml" a worksheet's. The trailing dot belongs to it.
const std::string SML = "application/vnd.openxmlformats-officedocument.spreadsheetml.";

// One row of a test's table. A case compares one part only, so a step that changes two parts is
// covered by two cases with the same input, one for each part.
struct Case
{
    // Printed with a failure through SCOPED_TRACE, so it should tell the case from its neighbours
    // in the table.
    const char* what;
    // The whole package the step sees. It is a sequence of name and bytes pairs, and the order
    // counts: the steps' additions and reports can follow it, and some tests below change entries
    // by index.
    Parts parts;
    std::string part;                  // the part the step corrects
    std::string expected;              // its bytes after the step
    std::vector<std::string> actions;  // the actions, rendered
};

// Runs `step` over each case's parts, held in memory, and compares the part and the actions.
void expect_cases(const Step& step, const std::vector<Case>& cases)
{
    // Each case gets its own PartMap and its own report, so nothing that a step changes or reports
    // in one case reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PartMap parts;
        for (const auto& [name, bytes] : c.parts) parts.set(name, bytes);
        RepairReport report;
        // The step runs once. Its log lines are thrown away, so what a user is told is checked
        // only through the report's actions.
        step(parts, report, [](const std::string&) {});
        // A comparison of exact bytes, not of XML meaning: a moved line break, another attribute
        // order or another kind of quote fails the case. EXPECT rather than ASSERT lets the
        // actions and the remaining cases still be checked.
        EXPECT_EQ(parts.get(c.part), c.expected);
        // Compares the whole list, so order and number count: an extra action fails as a lost one
        // does, and an empty list in a case demands that the step reports nothing.
        EXPECT_EQ(report.repaired_actions, c.actions);
    }
}

// Takes the part name as the package map holds it, without a leading slash, and adds the slash
// that PartName needs: "xl/gone.xml" becomes PartName="/xl/gone.xml". Nothing is escaped, so names
// and types must hold no XML special characters.
std::string ct_override(const std::string& name, const std::string& type)
{
    return "<Override PartName=\"/" + name + "\" ContentType=\"" + type + "\"/>";
}

}  // namespace

// Runs settle_content_types over content types parts that are sound, stale or incomplete. A part
// counts as covered by an Override of its name or a Default of its extension; an Override whose
// part is not in the package is removed.
TEST(ScaffoldingRules, ContentTypesLoseStaleOverridesAndGainMissingTypes)
{
    const std::string wb_type = SML + "sheet.main+xml";
    // Covers the workbook through its Override, and the Default for xml would cover further xml
    // parts. It is both input and expected output, so a step that has nothing to correct must give
    // back the very bytes it got.
    const std::string sound = XML_HEAD + "<Types xmlns=\"" + NS_CT +
                              "\"><Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
                              ct_override("xl/workbook.xml", wb_type) + "</Types>";
    // Fixes the document kind and the extension for every case, which brings the function to the
    // Step signature that expect_cases calls.
    const Step step = [](PartMap& parts, RepairReport& report, const LogCallback& log) {
        settle_content_types(parts, "EXCEL", ".xlsx", report, log);
    };
    // In the second case the line break after the removed Override goes with it, while the break
    // and space before it stay and lead to the first addition. The png gets a Default by its
    // extension, the worksheet an Override of its own, and the thumbnail, without an extension, an
    // Override with the general binary type. Additions come in the order in which the parts were
    // set, not by the alphabet. In the third case PNG already covers a.png, so only emf is added,
    // and the ampersand in b&c.emf never reaches the output.
    expect_cases(
        step,
        {
            {"sound: left as it is",
             {{CONTENT_TYPES_PART, sound}, {"xl/workbook.xml", "<workbook/>"}},
             CONTENT_TYPES_PART,
             sound,
             {}},
            {"a stale override goes with the line break after it; new types follow the last text",
             {{CONTENT_TYPES_PART, XML_HEAD + "<Types xmlns=\"" + NS_CT + "\">\n " +
                                       ct_override("xl/workbook.xml", wb_type) + "\n " +
                                       ct_override("xl/gone.xml", "x") + "\n</Types>"},
              {"xl/workbook.xml", "<workbook/>"},
              {"xl/media/image1.png", "png"},
              {"xl/worksheets/sheet1.xml", "<worksheet/>"},
              {"docProps/thumbnail", "bytes"}},
             CONTENT_TYPES_PART,
             OUT_HEAD + "<Types xmlns=\"" + NS_CT +
                 "\">\n <Override PartName=\"/xl/workbook.xml\" ContentType=\"" + SML +
                 "sheet.main+xml\"/>\n <Default Extension=\"png\" ContentType=\"image/png\"/><Override "
                 "PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" +
                 SML +
                 "worksheet+xml\"/><Override PartName=\"/docProps/thumbnail\" "
                 "ContentType=\"application/octet-stream\"/></Types>",
             {"Usunięto typ zawartości brakującej części: /xl/gone.xml",
              "Dodano typ zawartości rozszerzenia: png",
              "Dodano typ zawartości części: xl/worksheets/sheet1.xml",
              "Dodano typ zawartości części: docProps/thumbnail"}},
            {"a prefixed root gives its prefix; an extension of another letter case counts",
             {{CONTENT_TYPES_PART,
               "<ct:Types xmlns:ct=\"" + NS_CT +
                   "\"><ct:Default Extension=\"PNG\" ContentType=\"image/png\"/></ct:Types>"},
              {"xl/workbook.xml", "<workbook/>"},
              {"xl/media/a.png", "png"},
              {"xl/media/b&c.emf", "emf"}},
             CONTENT_TYPES_PART,
             OUT_HEAD + "<ct:Types xmlns:ct=\"" + NS_CT +
                 "\"><ct:Default Extension=\"PNG\" ContentType=\"image/png\"/><ct:Override "
                 "PartName=\"/xl/workbook.xml\" ContentType=\"" +
                 SML +
                 "sheet.main+xml\"/><ct:Default Extension=\"emf\" ContentType=\"image/x-emf\"/></ct:Types>",
             {"Dodano typ zawartości części: xl/workbook.xml", "Dodano typ zawartości rozszerzenia: emf"}},
        });
}

// Follows drop_missing_sheets from a sheet entry's r:id through the workbook's relationships to
// the target part. An entry whose target is absent leaves, and what counts sheets by position must
// then be renumbered. If no entry would stay, one is kept and bound to a worksheet that the
// package does hold.
TEST(ScaffoldingRules, LostSheetEntriesLeaveWithTheirNamesAndViews)
{
    // Shared by the cases: rId1 to rId3 lead to sheets 1 to 3, and sheet2.xml is in none of the
    // packages below, so rId2 leads nowhere. The type is a bare "t", yet sheets bound through
    // these entries are kept, so the id and target are enough here.
    const std::string rels =
        XML_HEAD + "<Relationships xmlns=\"" + NS_PR + "\">" +
        "<Relationship Id=\"rId1\" Type=\"t\" Target=\"worksheets/sheet1.xml\"/>" +
        "<Relationship Id=\"rId2\" Type=\"t\" Target=\"worksheets/sheet2.xml\"/>" +
        "<Relationship Id=\"rId3\" Type=\"t\" Target=\"worksheets/sheet3.xml\"/></Relationships>";
    // Declares both namespaces on the root, since the bodies use r:id and would not be well-formed
    // without the prefix. The body goes in as it is, unescaped.
    const auto workbook = [](const std::string& body) {
        return XML_HEAD + "<workbook xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R + "\">" + body + "</workbook>";
    };
    // The entry that goes is in the middle, so positions shift: One stays at 0, Gone Sheet was 1,
    // and Three moves from 2 to 1. The line breaks show that an entry leaves with the break after
    // it, and so no blank line remains.
    const std::string three =
        "<sheets>\n<sheet name=\"One\" sheetId=\"1\" r:id=\"rId1\"/>\n"
        "<sheet name=\"Gone Sheet\" sheetId=\"2\" r:id=\"rId2\"/>\n"
        "<sheet name=\"Three\" sheetId=\"3\" r:id=\"rId3\"/>\n</sheets>";
    // Tabs are zero-based positions in the sheet list. With two sheets left, activeTab 2 is past
    // the end and the expected value is 0, as it is for "x", which is no number. firstSheet 1 is
    // still in range and stays.
    const std::string views =
        "<bookViews><workbookView activeTab=\"2\" firstSheet=\"1\"/>"
        "<workbookView activeTab=\"x\"/></bookViews>";
    // Each name tries one rule. The scope of a follows Three from 2 to 1. b is scoped to the lost
    // sheet and goes, though its formula points to One. c goes because its formula names the lost
    // sheet. d names it only after a comment and stays. e keeps its scope of 9, which no sheet
    // had, and its "Gone" is not "Gone Sheet": a sheet name must match whole.
    const std::string names =
        "<definedNames>\n<definedName name=\"a\" localSheetId=\"2\">One!A1</definedName>\n"
        "<definedName name=\"b\" localSheetId=\"1\">One!A1</definedName>\n"
        "<definedName name=\"c\">'Gone Sheet'!A1</definedName>\n"
        "<definedName name=\"d\">One!A1<!--x-->'Gone Sheet'!A1</definedName>\n"
        "<definedName name=\"e\" localSheetId=\"9\">Gone!A1</definedName>\n</definedNames>";
    const Step step = [](PartMap& parts, RepairReport& report, const LogCallback& log) {
        scaffolding_detail::drop_missing_sheets(parts, report, log);
    };
    // The worksheets that survive; sheet2.xml is left out, which is what makes rId2 a lost sheet.
    const Parts sheets13 = {{"xl/worksheets/sheet1.xml", sheet_xml("")},
                            {"xl/worksheets/sheet3.xml", sheet_xml("")}};
    // The workbook must stand before the worksheets that are added next only for the reader's sake
    // here: the case looks its part up by name.
    Parts one_gone = {{"xl/workbook.xml", workbook(views + three + names)},
                      {"xl/_rels/workbook.xml.rels", rels}};
    one_gone.insert(one_gone.end(), sheets13.begin(), sheets13.end());
    // The only entry leads to the absent sheet2.xml, while two worksheets that no entry lists are
    // present. Dropping the entry would leave a workbook without sheets, so it is expected to be
    // bound again to sheet1.xml through the existing rId1.
    Parts all_gone = {
        {"xl/workbook.xml", workbook("<sheets><sheet name=\"Gone\" sheetId=\"2\" r:id=\"rId2\"/></sheets>")},
        {"xl/_rels/workbook.xml.rels", rels}};
    all_gone.insert(all_gone.end(), sheets13.begin(), sheets13.end());
    // Here the entry's rId9 has no relationship and the one worksheet, sheet4.xml, has none
    // either. The expected result keeps rId9 in the workbook and adds a relationship with that id,
    // so the workbook's bytes need no new id.
    Parts unbound = {
        {"xl/workbook.xml", workbook("<sheets><sheet name=\"Gone\" sheetId=\"2\" r:id=\"rId9\"/></sheets>")},
        {"xl/_rels/workbook.xml.rels", rels},
        {"xl/worksheets/sheet4.xml", sheet_xml("")}};
    // In the document type case the formula '&g;'!A1 names the lost sheet only once the entity is
    // expanded; comparing raw text would keep the name f. The expected output has no document type
    // any more. The last two cases share one input and check the two parts that the binding
    // touches, with the same action for both.
    expect_cases(
        step,
        {
            {"a sheet stays",
             one_gone,
             "xl/workbook.xml",
             OUT_HEAD + "<workbook xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R +
                 "\"><bookViews><workbookView activeTab=\"0\" firstSheet=\"1\"/><workbookView "
                 "activeTab=\"0\"/></bookViews><sheets>\n<sheet name=\"One\" sheetId=\"1\" "
                 "r:id=\"rId1\"/>\n<sheet name=\"Three\" sheetId=\"3\" "
                 "r:id=\"rId3\"/>\n</sheets><definedNames>\n<definedName name=\"a\" "
                 "localSheetId=\"1\">One!A1</definedName>\n<definedName name=\"d\">One!A1<!--x-->'Gone "
                 "Sheet'!A1</definedName>\n<definedName name=\"e\" "
                 "localSheetId=\"9\">Gone!A1</definedName>\n</definedNames></workbook>",
             {"Usunięto ze skoroszytu arkusz bez części: Gone Sheet",
              "Usunięto nazwę zdefiniowaną usuniętego arkusza: b",
              "Usunięto nazwę zdefiniowaną usuniętego arkusza: c"}},
            {"a document type: the formula is read with its entities expanded",
             {{"xl/workbook.xml",
               workbook(three + "<definedNames><definedName name=\"f\">'&g;'!A1</definedName>"
                                "<definedName name=\"k\">One!A1</definedName></definedNames>")
                   .insert(XML_HEAD.size(), "<!DOCTYPE workbook [<!ENTITY g \"Gone Sheet\">]>")},
              {"xl/_rels/workbook.xml.rels", rels},
              sheets13[0],
              sheets13[1]},
             "xl/workbook.xml",
             OUT_HEAD + "<workbook xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R +
                 "\"><sheets>\n<sheet name=\"One\" sheetId=\"1\" r:id=\"rId1\"/>\n<sheet name=\"Three\" "
                 "sheetId=\"3\" r:id=\"rId3\"/>\n</sheets><definedNames><definedName "
                 "name=\"k\">One!A1</definedName></definedNames></workbook>",
             {"Usunięto ze skoroszytu arkusz bez części: Gone Sheet",
              "Usunięto nazwę zdefiniowaną usuniętego arkusza: f"}},
            {"no sheet stays: the first is bound to the first worksheet",
             all_gone,
             "xl/workbook.xml",
             OUT_HEAD + "<workbook xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R +
                 "\"><sheets><sheet name=\"Gone\" sheetId=\"2\" r:id=\"rId1\"/></sheets></workbook>",
             {"Powiązano arkusz Gone z częścią xl/worksheets/sheet1.xml"}},
            {"no sheet stays, none bound: a relationship is added",
             unbound,
             "xl/workbook.xml",
             OUT_HEAD + "<workbook xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R +
                 "\"><sheets><sheet name=\"Gone\" sheetId=\"2\" r:id=\"rId9\"/></sheets></workbook>",
             {"Powiązano arkusz Gone z częścią xl/worksheets/sheet4.xml"}},
            {"no sheet stays, none bound: the relationship",
             unbound,
             "xl/_rels/workbook.xml.rels",
             OUT_HEAD + "<Relationships xmlns=\"" + NS_PR +
                 "\"><Relationship Id=\"rId1\" Type=\"t\" Target=\"worksheets/sheet1.xml\"/><Relationship "
                 "Id=\"rId2\" Type=\"t\" Target=\"worksheets/sheet2.xml\"/><Relationship Id=\"rId3\" "
                 "Type=\"t\" Target=\"worksheets/sheet3.xml\"/><Relationship Id=\"rId9\" Type=\"" +
                 NS_R + "/worksheet\" Target=\"worksheets/sheet4.xml\"/></Relationships>",
             {"Powiązano arkusz Gone z częścią xl/worksheets/sheet4.xml"}},
        });
}

// Goes through the ways to give a workbook its one required sheet: bind an entry that exists, add
// an entry or a whole list, or make an empty worksheet when the package holds none. Most cases
// turn on which prefix the new id is written with and where a new element lands.
TEST(ScaffoldingRules, AWorkbookLeftWithoutASheetKeepsOneBoundToAWorksheet)
{
    // rId1 leads to sheet1.xml, which with() puts into the package, and rId2 to sheet2.xml, which
    // no case holds. A successful binding therefore ends at rId1.
    const std::string rels =
        XML_HEAD + "<Relationships xmlns=\"" + NS_PR + "\">" +
        "<Relationship Id=\"rId1\" Type=\"t\" Target=\"worksheets/sheet1.xml\"/>" +
        "<Relationship Id=\"rId2\" Type=\"t\" Target=\"worksheets/sheet2.xml\"/></Relationships>";
    // Expected when an entry that is already in the workbook is kept and bound: it keeps its name,
    // here Gone.
    const std::string bound = "Powiązano arkusz Gone z częścią xl/worksheets/sheet1.xml";
    // Expected when the workbook has no entry to bind. It comes before bound_new, because the
    // entry must exist before it can be bound.
    const std::string added = "Dodano do skoroszytu pozycję arkusza: Arkusz1";
    const std::string bound_new = "Powiązano arkusz Arkusz1 z częścią xl/worksheets/sheet1.xml";
    // Puts the workbook, its relationships and the worksheet in this fixed order. The code that
    // makes unreadable_rels changes them by position, so a new part may only be added with that
    // code in mind.
    const auto with = [&](const std::string& workbook) {
        return Parts{{"xl/workbook.xml", XML_HEAD + workbook},
                     {"xl/_rels/workbook.xml.rels", rels},
                     {SHEET_PART, sheet_xml("")}};
    };
    const std::string s = "xmlns=\"" + NS_S + "\"";
    // Serves as input on roots that declare the prefix, and in the expected bytes as the
    // declaration that the step itself adds to roots without it.
    const std::string r = "xmlns:r=\"" + NS_R + "\"";
    // An entry that leads to the absent sheet2.xml through rId2, used where the entry's own
    // attributes are not the point of the case.
    const std::string gone = "<sheet name=\"Gone\" sheetId=\"2\" r:id=\"rId2\"/>";
    const Step step = [](PartMap& parts, RepairReport& report, const LogCallback& log) {
        scaffolding_detail::drop_missing_sheets(parts, report, log);
    };
    // Starts from an ordinary package with a lost sheet, so that only the two changes below make
    // the difference.
    Parts unreadable_rels = with("<workbook " + s + " " + r + "><sheets>" + gone + "</sheets></workbook>");
    // Index 1 is the relationships part. A start tag without its end cannot be parsed, so no id
    // can be looked up or added.
    unreadable_rels[1].second = "<Relationships";
    // Takes the worksheet, the last part, out of the package. A sheet1.xml found after the step is
    // then one that the step made.
    unreadable_rels.pop_back();
    // An id attribute in place is replaced where it stands, so it keeps its position among the
    // attributes; a new one goes at the end. A new list stands after bookViews and before calcPr,
    // the order the workbook schema asks for, and the white space that followed the element before
    // it comes after the list. When a worksheet is made, the entry keeps rId2 and only the making
    // is reported. With relationships that cannot be parsed the workbook keeps its exact bytes,
    // and the worksheet is made without an action.
    expect_cases(
        step,
        {
            // The binding takes the prefix in scope for the relationships namespace.
            {"no prefix in scope: the root declares r after its declarations",
             with("<workbook " + s +
                  " xmlns:x=\"urn:x\" x:a=\"1\"><sheets><sheet name=\"Gone\" sheetId=\"2\"/>"
                  "</sheets></workbook>"),
             "xl/workbook.xml",
             OUT_HEAD + "<workbook " + s + " xmlns:x=\"urn:x\" " + r +
                 " x:a=\"1\"><sheets><sheet name=\"Gone\" sheetId=\"2\" r:id=\"rId1\"/></sheets></workbook>",
             {bound}},
            {"another prefix, declared on the list, replaces the entry's r:id in place",
             with("<workbook " + s + " " + r + "><sheets xmlns:rel=\"" + NS_R +
                  "\"><sheet r:id=\"rId2\" name=\"Gone\"/></sheets></workbook>"),
             "xl/workbook.xml",
             OUT_HEAD + "<workbook " + s + " " + r + "><sheets xmlns:rel=\"" + NS_R +
                 "\"><sheet rel:id=\"rId1\" name=\"Gone\"/></sheets></workbook>",
             {bound}},
            {"a prefix other than r on the root",
             with("<workbook " + s + " xmlns:rel=\"" + NS_R +
                  "\"><sheets><sheet name=\"Gone\" rel:id=\"rId2\" sheetId=\"2\"/></sheets></workbook>"),
             "xl/workbook.xml",
             OUT_HEAD + "<workbook " + s + " xmlns:rel=\"" + NS_R +
                 "\"><sheets><sheet name=\"Gone\" rel:id=\"rId1\" sheetId=\"2\"/></sheets></workbook>",
             {bound}},
            {"r shadowed on the entry, the root holding r: the id goes without namespace",
             with("<workbook " + s + " " + r +
                  "><sheets><sheet xmlns:r=\"urn:other\" name=\"Gone\" id=\"x\"/>"
                  "</sheets></workbook>"),
             "xl/workbook.xml",
             OUT_HEAD + "<workbook " + s + " " + r +
                 "><sheets><sheet xmlns:r=\"urn:other\" name=\"Gone\" id=\"rId1\"/></sheets></workbook>",
             {bound}},
            // A missing list comes after the last element that stands before it, or first.
            {"a missing list after the views",
             with("<workbook " + s + " " + r +
                  "><fileVersion/>\n<bookViews><workbookView activeTab=\"3\"/>"
                  "</bookViews>\n<calcPr/></workbook>"),
             "xl/workbook.xml",
             OUT_HEAD + "<workbook " + s + " " + r +
                 "><fileVersion/>\n<bookViews><workbookView activeTab=\"0\"/></bookViews><sheets><sheet "
                 "name=\"Arkusz1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>\n<calcPr/></workbook>",
             {added, bound_new}},
            {"a missing list first, before text",
             with("<workbook " + s + " " + r + ">\n<calcPr/></workbook>"),
             "xl/workbook.xml",
             OUT_HEAD + "<workbook " + s + " " + r +
                 "><sheets><sheet name=\"Arkusz1\" sheetId=\"1\" "
                 "r:id=\"rId1\"/></sheets>\n<calcPr/></workbook>",
             {added, bound_new}},
            {"a missing list as the only child, in the root's prefix",
             with("<x:workbook xmlns:x=\"" + NS_S + "\"/>"),
             "xl/workbook.xml",
             OUT_HEAD + "<x:workbook xmlns:x=\"" + NS_S + "\" " + r +
                 "><x:sheets><x:sheet name=\"Arkusz1\" sheetId=\"1\" r:id=\"rId1\"/></x:sheets></x:workbook>",
             {added, bound_new}},
            {"an empty list gets an entry after its text",
             with("<workbook " + s + " " + r + "><sheets>\n</sheets><sheets/></workbook>"),
             "xl/workbook.xml",
             OUT_HEAD + "<workbook " + s + " " + r +
                 "><sheets>\n</sheets><sheets><sheet name=\"Arkusz1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
                 "</workbook>",
             {added, bound_new}},
            {"no worksheet is left: an empty one is made and bound",
             {{"xl/workbook.xml",
               XML_HEAD + "<workbook " + s + " " + r + "><sheets>" + gone + "</sheets></workbook>"},
              {"xl/_rels/workbook.xml.rels", XML_HEAD + "<Relationships xmlns=\"" + NS_PR + "\"/>"}},
             "xl/workbook.xml",
             OUT_HEAD + "<workbook " + s + " " + r +
                 "><sheets><sheet name=\"Gone\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>",
             {"Utworzono pusty arkusz w miejsce utraconych: xl/worksheets/sheet1.xml"}},
            {"a relationship part that does not parse leaves the workbook",
             unreadable_rels,
             "xl/workbook.xml",
             unreadable_rels[0].second,
             {}},
            {"a relationship part that does not parse: the empty worksheet is still made",
             unreadable_rels,
             SHEET_PART,
             "<?xml version='1.0' encoding='UTF-8'?>\n<worksheet xmlns=\"" + NS_S +
                 "\"><sheetData/></worksheet>",
             {}},
        });
}

// Runs settle_styles, which completes the style collections, pads the cell formats up to what the
// sheets use, turns pointers past the end to 0 and drops named styles without a format. The order
// matters: pointers and named styles can be judged only once the collections they point into are
// complete.
TEST(ScaffoldingRules, StylesGainWhatTheirFormatsPointTo)
{
    // Names xl/styles.xml among the cut parts. That is what permits padding the cell formats;
    // uncut differs from it in this argument alone.
    const Step step = [](PartMap& parts, RepairReport& report, const LogCallback& log) {
        scaffolding_detail::settle_styles(parts, "EXCEL", {}, {"xl/styles.xml"}, report, log);
    };
    // The same call with an empty list of cut parts. Pointers and empty collections are still
    // corrected, but a sheet's format index past the end does not make the step invent formats.
    const Step uncut = [](PartMap& parts, RepairReport& report, const LogCallback& log) {
        scaffolding_detail::settle_styles(parts, "EXCEL", {}, {}, report, log);
    };
    const auto styles = [](const std::string& body) {
        return XML_HEAD + "<styleSheet xmlns=\"" + NS_S + "\">" + body + "</styleSheet>";
    };
    // Format indices count from 0, so s="2" needs three cell formats. This is where the count of 3
    // in DEFAULT_COLLECTIONS comes from: one default member and two of padding, which the actions
    // report as (2).
    const std::string sheet = sheet_xml("<row r=\"1\"><c r=\"A1\" s=\"2\"/></row>");
    // Meets every demand at once: each collection has a member, the third cell format answers the
    // sheet's index 2, and the pointers written out are all 0. The step must return it byte for
    // byte, though the formats leave most pointers out.
    const std::string sound = styles(
        "<fonts count=\"1\"><font/></fonts><fills count=\"1\"><fill/></fills>"
        "<borders count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf/></cellStyleXfs>"
        "<cellXfs count=\"3\"><xf/><xf/><xf fontId=\"0\" xfId=\"0\"/></cellXfs>"
        "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\"/></cellStyles>");
    // An empty collection is filled but not listed as absent: with fonts count="0" the action
    // names only the other four. New collections take the root's prefix, while their members
    // declare the namespace themselves. In the prefixed case fontId 3 becomes 0, as there is one
    // font, and cellXfs gets no count because it had none. In the named styles cases cellStyleXfs
    // is added with one member, so xfId 0 stays and 5 or 1 goes; a list that loses its last style
    // is removed whole.
    expect_cases(
        step,
        {
            {"sound: left as it is",
             {{"xl/styles.xml", sound}, {SHEET_PART, sheet}},
             "xl/styles.xml",
             sound,
             {}},
            {"collections after an empty one, members after the last text",
             {{"xl/styles.xml", styles("<fonts count=\"0\"/>\n")}, {SHEET_PART, sheet}},
             "xl/styles.xml",
             OUT_HEAD + "<styleSheet xmlns=\"" + NS_S + "\">" + DEFAULT_COLLECTIONS + "\n</styleSheet>",
             {"Uzupełniono style o brakujące zbiory: xl/styles.xml (fills, borders, cellStyleXfs, cellXfs)",
              "Uzupełniono ucięte style o domyślne formaty komórek: xl/styles.xml (2)",
              "Utracono formaty komórek (xl/styles.xml): daty i wartości procentowe będą widoczne "
              "jako zwykłe liczby"}},
            {"a prefixed root: collections after the number formats, pointers past the end",
             {{"xl/styles.xml",
               "<x:styleSheet xmlns:x=\"" + NS_S +
                   "\"><x:numFmts/> <x:cellXfs><x:xf fontId=\"3\"/></x:cellXfs></x:styleSheet>"},
              {SHEET_PART, sheet}},
             "xl/styles.xml",
             OUT_HEAD + "<x:styleSheet xmlns:x=\"" + NS_S +
                 "\"><x:numFmts/><x:fonts count=\"1\"><font xmlns=\"" + NS_S +
                 "\"><sz val=\"11\"/><name val=\"Calibri\"/></font></x:fonts><x:fills count=\"1\"><fill "
                 "xmlns=\"" +
                 NS_S +
                 "\"><patternFill patternType=\"none\"/></fill></x:fills><x:borders count=\"1\"><border "
                 "xmlns=\"" +
                 NS_S +
                 "\"><left/><right/><top/><bottom/><diagonal/></border></x:borders><x:cellStyleXfs "
                 "count=\"1\"><xf xmlns=\"" +
                 NS_S +
                 "\" numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></x:cellStyleXfs> "
                 "<x:cellXfs><x:xf fontId=\"0\"/><xf xmlns=\"" +
                 NS_S +
                 "\" numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/><xf xmlns=\"" +
                 NS_S +
                 "\" numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
                 "xfId=\"0\"/></x:cellXfs></x:styleSheet>",
             {"Uzupełniono style o brakujące zbiory: xl/styles.xml (fonts, fills, borders, cellStyleXfs)",
              "Uzupełniono ucięte style o domyślne formaty komórek: xl/styles.xml (2)",
              "Utracono formaty komórek (xl/styles.xml): daty i wartości procentowe będą widoczne "
              "jako zwykłe liczby",
              "Skierowano na format domyślny odwołania formatów do brakujących elementów: xl/styles.xml "
              "(1)"}},
            {"named styles of a format that is gone",
             {{"xl/styles.xml",
               styles(
                   " <cellStyles count=\"2\"><cellStyle xfId=\"0\"/> <cellStyle xfId=\"5\"/> </cellStyles>")},
              {SHEET_PART, sheet}},
             "xl/styles.xml",
             OUT_HEAD + "<styleSheet xmlns=\"" + NS_S + "\">" + DEFAULT_COLLECTIONS +
                 " "
                 "<cellStyles count=\"1\"><cellStyle xfId=\"0\"/> </cellStyles></styleSheet>",
             {"Uzupełniono style o brakujące zbiory: xl/styles.xml (fonts, fills, borders, cellStyleXfs, "
              "cellXfs)",
              "Uzupełniono ucięte style o domyślne formaty komórek: xl/styles.xml (2)",
              "Utracono formaty komórek (xl/styles.xml): daty i wartości procentowe będą widoczne "
              "jako zwykłe liczby",
              "Usunięto style nazwane bez swojego formatu: xl/styles.xml (1)"}},
            {"named styles all gone, first in an empty root",
             {{"xl/styles.xml",
               "<styleSheet xmlns=\"" + NS_S +
                   "\"><!--c--><cellStyles><cellStyle xfId=\"1\"/></cellStyles></styleSheet>"},
              {SHEET_PART, sheet}},
             "xl/styles.xml",
             OUT_HEAD + "<styleSheet xmlns=\"" + NS_S + "\">" + DEFAULT_COLLECTIONS + "<!--c--></styleSheet>",
             {"Uzupełniono style o brakujące zbiory: xl/styles.xml (fonts, fills, borders, cellStyleXfs, "
              "cellXfs)",
              "Uzupełniono ucięte style o domyślne formaty komórek: xl/styles.xml (2)",
              "Utracono formaty komórek (xl/styles.xml): daty i wartości procentowe będą widoczne "
              "jako zwykłe liczby",
              "Usunięto style nazwane bez swojego formatu: xl/styles.xml (1)"}},
        });
    // The sheet asks for format 2 and cellXfs still keeps its single member. The (3) counts the
    // pointers set to 0: fontId 1, borderId -1 and xfId 1, each outside a collection of one;
    // fillId 0 is in range. The empty fonts gets its member without an action, and its absent
    // count stays absent.
    expect_cases(
        uncut,
        {
            {"not cut: the cell formats are not padded",
             {{"xl/styles.xml",
               styles(
                   "<fonts/><fills count=\"1\"><fill/></fills><borders><border/></borders>"
                   "<cellStyleXfs count=\"1\"><xf fontId=\"1\" fillId=\"0\" borderId=\"-1\"/></cellStyleXfs>"
                   "<cellXfs count=\"1\"><xf xfId=\"1\"/></cellXfs>")},
              {SHEET_PART, sheet}},
             "xl/styles.xml",
             OUT_HEAD + "<styleSheet xmlns=\"" + NS_S + "\"><fonts><font xmlns=\"" + NS_S +
                 "\"><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts><fills "
                 "count=\"1\"><fill/></fills><borders><border/></borders><cellStyleXfs count=\"1\"><xf "
                 "fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs count=\"1\"><xf "
                 "xfId=\"0\"/></cellXfs></styleSheet>",
             {"Skierowano na format domyślny odwołania formatów do brakujących elementów: xl/styles.xml "
              "(3)"}},
        });
}

// Covers two functions that add an element the format requires: complete_cut_parts for worksheets
// and comments that lost their end, and drop_references_to_missing_parts, which also gives a Word
// document without a body an empty one.
TEST(ScaffoldingRules, CutPartsAndBodylessDocumentsGainTheirElements)
{
    // The list names both parts, but each case holds just one of them. A listed part that is not
    // in the package must therefore be passed over, without an action.
    const Step cut = [](PartMap& parts, RepairReport& report, const LogCallback& log) {
        complete_cut_parts(parts, {"xl/worksheets/sheet1.xml", "xl/comments1.xml"}, report, log);
    };
    // The root has a prefix, so the added sheetData must come out as x:sheetData. There is no XML
    // declaration in the input; the expected bytes have one because the part is written anew.
    const auto sheet = [](const std::string& body) {
        return "<x:worksheet xmlns:x=\"" + NS_S + "\">" + body + "</x:worksheet>";
    };
    // Uses the default namespace, so the added elements are expected without a prefix.
    const auto comments = [](const std::string& body) {
        return "<comments xmlns=\"" + NS_S + "\">" + body + "</comments>";
    };
    // The first case has cols before sheetPr, against the schema's order, and sheetData still goes
    // after sheetPr: the place is set by the last child that may stand before it, not by the
    // first. Text after that child, or at the start of the root when there is none, ends up behind
    // the new element. In comments the authors come first and commentList right after them, each
    // with its own action, and a list of authors that is there is not added twice.
    expect_cases(
        cut,
        {
            {"sheet data after the last element that stands before it",
             {{SHEET_PART, sheet("<x:cols/> <x:sheetPr/>\n<x:pageMargins/>")}},
             SHEET_PART,
             OUT_HEAD + "<x:worksheet xmlns:x=\"" + NS_S +
                 "\"><x:cols/> <x:sheetPr/><x:sheetData/>\n<x:pageMargins/></x:worksheet>",
             {"Uzupełniono uciętą część o wymagany element: xl/worksheets/sheet1.xml (sheetData)"}},
            {"sheet data first",
             {{SHEET_PART, sheet(" <x:pageMargins/>")}},
             SHEET_PART,
             OUT_HEAD + "<x:worksheet xmlns:x=\"" + NS_S + "\"><x:sheetData/> <x:pageMargins/></x:worksheet>",
             {"Uzupełniono uciętą część o wymagany element: xl/worksheets/sheet1.xml (sheetData)"}},
            {"sheet data in an empty root",
             {{SHEET_PART, sheet("")}},
             SHEET_PART,
             OUT_HEAD + "<x:worksheet xmlns:x=\"" + NS_S + "\"><x:sheetData/></x:worksheet>",
             {"Uzupełniono uciętą część o wymagany element: xl/worksheets/sheet1.xml (sheetData)"}},
            {"authors and comment list",
             {{"xl/comments1.xml", comments(" <!--c-->")}},
             "xl/comments1.xml",
             OUT_HEAD + "<comments xmlns=\"" + NS_S + "\"><authors/><commentList/> <!--c--></comments>",
             {"Uzupełniono uciętą część o wymagany element: xl/comments1.xml (authors)",
              "Uzupełniono uciętą część o wymagany element: xl/comments1.xml (commentList)"}},
            {"comment list after the authors",
             {{"xl/comments1.xml", comments("<authors/> <x/>")}},
             "xl/comments1.xml",
             OUT_HEAD + "<comments xmlns=\"" + NS_S + "\"><authors/><commentList/> <x/></comments>",
             {"Uzupełniono uciętą część o wymagany element: xl/comments1.xml (commentList)"}},
        });
    // The kind "WORD" selects the main part that needs a body. The parts hold no references at
    // all, so the actions of these cases come from the body alone.
    const Step body = [](PartMap& parts, RepairReport& report, const LogCallback& log) {
        drop_references_to_missing_parts(parts, "WORD", report, log);
    };
    // Input and expected output at once: with a body present, even an empty one, the part must
    // keep its bytes.
    const std::string with_body = XML_HEAD + "<w:document xmlns:w=\"" + NS_W + "\"><w:body/></w:document>";
    // Unlike sheetData above, the body goes to the very end of the root, behind the line break
    // that follows the last child, so the text before it stays where it was.
    expect_cases(
        body,
        {
            {"a body is added after the last text",
             {{"word/document.xml", XML_HEAD + "<w:document xmlns:w=\"" + NS_W + "\"><w:x/>\n</w:document>"}},
             "word/document.xml",
             OUT_HEAD + "<w:document xmlns:w=\"" + NS_W + "\"><w:x/>\n<w:body/></w:document>",
             {"Dodano pustą treść dokumentu: word/document.xml"}},
            {"a document with a body is left as it is",
             {{"word/document.xml", with_body}},
             "word/document.xml",
             with_body,
             {}},
        });
}

// Runs rebuild_main_part on a package that has worksheets and the workbook's relationships but no
// workbook. It must make the workbook from the worksheets, using again the relationships that lead
// to them and adding the others.
TEST(ScaffoldingRules, RebuiltWorkbookBindsItsSheetsInTheRelationshipsPresent)
{
    const Step step = [](PartMap& parts, RepairReport& report, const LogCallback& log) {
        rebuild_main_part(parts, "EXCEL", {}, report, log);
    };
    // rId1 leads to sheet2.xml, so ids and sheet numbers disagree and a binding by position would
    // show up as an error. rId2 belongs to the styles and must be neither used for a sheet nor
    // given out again. The prefix p has to carry over to the relationships added.
    const std::string rels =
        XML_HEAD + "<p:Relationships xmlns:p=\"" + NS_PR + "\">\n" +
        "<p:Relationship Id=\"rId1\" Type=\"t\" Target=\"worksheets/sheet2.xml\"/>\n" +
        "<p:Relationship Id=\"rId2\" Type=\"t\" Target=\"styles.xml\"/>\n</p:Relationships>";
    // Without xl/workbook.xml, which is the condition for the rebuild. Both cases take a copy of
    // this package.
    const Parts parts = {{"xl/_rels/workbook.xml.rels", rels},
                         {"xl/worksheets/sheet1.xml", sheet_xml("")},
                         {"xl/worksheets/sheet2.xml", sheet_xml("")},
                         {"xl/worksheets/sheet3.xml", sheet_xml("")}};
    // Sheet1 has no relationship and gets rId3, the first id after those in use; sheet2 keeps
    // rId1; sheet3 gets rId4. The workbook lists the sheets by part, so its ids read rId3, rId1,
    // rId4, while names and sheetId count from 1. The new relationships follow the last line break
    // with no white space between them. The (3) counts all sheets, not only those newly bound.
    expect_cases(
        step,
        {
            {"the relationships",
             parts,
             "xl/_rels/workbook.xml.rels",
             OUT_HEAD + "<p:Relationships xmlns:p=\"" + NS_PR +
                 "\">\n<p:Relationship Id=\"rId1\" Type=\"t\" "
                 "Target=\"worksheets/sheet2.xml\"/>\n<p:Relationship Id=\"rId2\" Type=\"t\" "
                 "Target=\"styles.xml\"/>\n<p:Relationship Id=\"rId3\" Type=\"" +
                 NS_R + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><p:Relationship Id=\"rId4\" Type=\"" +
                 NS_R + "/worksheet\" Target=\"worksheets/sheet3.xml\"/></p:Relationships>",
             {"Odbudowano skoroszyt z arkuszy obecnych w pakiecie: xl/workbook.xml (3)"}},
            {"the workbook",
             parts,
             "xl/workbook.xml",
             OUT_HEAD + "<workbook xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R +
                 "\"><sheets><sheet name=\"Arkusz1\" sheetId=\"1\" r:id=\"rId3\"/><sheet name=\"Arkusz2\" "
                 "sheetId=\"2\" r:id=\"rId1\"/><sheet name=\"Arkusz3\" sheetId=\"3\" "
                 "r:id=\"rId4\"/></sheets></workbook>",
             {"Odbudowano skoroszyt z arkuszy obecnych w pakiecie: xl/workbook.xml (3)"}},
        });
}

// A rebuilt workbook has lost the setting of the day its dates count from: the report says so
// when a sheet holds a number that its cell format shows as a date, and only then.
TEST(ScaffoldingRules, ARebuiltWorkbookWithDatesSaysTheirSystemIsUnknown)
{
    // Builds a styles part with two cell formats: index 0 is general and index 1 has the format
    // under test. The code goes into an attribute unescaped, so it must hold no quotes, ampersands
    // or angle brackets.
    const auto styles = [](const std::string& format_id, const std::string& code) {
        std::string formats;
        // An empty code leaves numFmts out, so the id can be known as a date only by its built-in
        // meaning, as with 14. With a code, as for 164, the format must be judged by the code's
        // text.
        if (!code.empty())
            formats = "<numFmts count=\"1\"><numFmt numFmtId=\"" + format_id + "\" formatCode=\"" + code +
                      "\"/></numFmts>";
        return XML_HEAD + "<styleSheet xmlns=\"" + NS_S + "\">" + formats +
               "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"" + format_id +
               "\"/></cellXfs></styleSheet>";
    };
    // s="1" takes the second cell format, the one each case sets. Without a t attribute the value
    // is a number, so that format decides whether it shows as a date.
    const std::string number = "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45413</v></c></row>";
    // The same cell format, but t="s" makes the value an index into the shared strings. It is no
    // day count, so a date format on it must not raise the message.
    const std::string text = "<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"s\"><v>0</v></c></row>";
    // Used only by the case that keeps its workbook. It carries no setting for the date system, so
    // the silence expected there comes from the workbook having survived, not from a setting found
    // in it.
    const std::string workbook =
        XML_HEAD + "<workbook xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R +
        "\"><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    // The exact text that the report must hold, compared as a whole. The shift it names is the
    // distance between the 1900 and 1904 date systems, 1462 days: four years with one leap day
    // make 1461, and one more day.
    const std::string unknown =
        "Nie udało się ustalić, od jakiego dnia skoroszyt liczył daty (xl/workbook.xml): daty w arkuszach "
        "mogą być przesunięte o 4 lata i 1 dzień";
    // A table of its own instead of Case, because only the presence of one action is checked here,
    // not the bytes of a part.
    const struct
    {
        const char* what;
        std::string styles;
        std::string rows;
        // True leaves the workbook out of the package, so that rebuild_main_part has to make it;
        // false puts the ready workbook in.
        bool rebuilt;
        // True only where all three conditions meet: a rebuilt workbook, a numeric cell and a date
        // format. Each of the last three cases takes one of them away.
        bool said;
    } cases[] = {
        {"a built-in date format", styles("14", ""), number, true, true},
        {"a custom date format", styles("164", "d\\-mmm\\-yy"), number, true, true},
        {"a percentage", styles("164", "0.00%"), number, true, false},
        {"text in a date format", styles("14", ""), text, true, false},
        {"the workbook kept", styles("14", ""), number, false, false},
    };
    // Goes through the whole path for each case on a fresh map and report, since an action left
    // from an earlier case would make the search below succeed wrongly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PartMap parts;
        parts.set("xl/styles.xml", c.styles);
        parts.set("xl/worksheets/sheet1.xml", sheet_xml(c.rows));
        // Must come before rebuild_main_part, which finds out from the package whether there is a
        // workbook to keep.
        if (!c.rebuilt) parts.set("xl/workbook.xml", workbook);
        RepairReport report;
        const LogCallback log = [](const std::string&) {};
        // Called for the kept workbook too, so the two kinds of case differ in their input and not
        // in the calls made.
        rebuild_main_part(parts, "EXCEL", {}, report, log);
        // Runs after the rebuild, with the same parts and the same report, because the message
        // concerns a workbook that the rebuild has made; called first, it would find no workbook
        // in the package.
        scaffolding_detail::note_date_system(parts, "xl/workbook.xml", report, log);
        // Searches the list instead of comparing it whole, since the rebuild adds an action of its
        // own that is not the subject here.
        const bool said = std::find(report.repaired_actions.begin(), report.repaired_actions.end(),
                                    unknown) != report.repaired_actions.end();
        // Prints the actions on failure, which tells a message that was not given from one whose
        // wording has changed.
        EXPECT_EQ(said, c.said) << ::testing::PrintToString(report.repaired_actions);
    }
}
