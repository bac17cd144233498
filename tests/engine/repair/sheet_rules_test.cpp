// The worksheet and count repairs are rules over a part's pass whose plans the rewriter applies.
// Each sheet below sits where writing from a pass could drift from libxml2's serialisation, or
// where a rule could misread the part; the steps run through their layer, without a cache.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/repair/count_repair.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/repair/worksheet_repairs.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_rewrite.h"
#include "tests/support/repair_step.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

const std::string NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Double quotes, a standalone flag and a carriage return before the line feed all differ from the
// declaration the repairs write, so a part that was needlessly rewritten cannot equal its input
// byte for byte.
const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
const std::string PART = "xl/worksheets/sheet1.xml";
// Cells up to C5.
const std::string DATA =
    "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
    "<row r=\"5\"><c r=\"C5\" t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData>";
const std::string WIDE = "<dimension ref=\"A1:D5\"/>";  // one column too wide
// The cells of DATA end at C5, so a range down to Z9999 reaches far past them and costs one
// correction.
const std::string BAD_FILTER = "<autoFilter ref=\"A1:Z9999\"/>";
// The split at row 99 lies beyond row 5, the last row of DATA. The line break and the selection
// after the pane give its removal a neighbouring text and a sibling to deal with.
const std::string BAD_PANE =
    "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"99\"/>\n"
    "<selection pane=\"bottomLeft\"/></sheetView></sheetViews>";
// The count of 2 is right until the single-cell merge A2 is dropped. One member then remains, so
// the attribute has to follow the removal, and the white space between the members must survive
// being written from a pass.
const std::string BAD_MERGE =
    "<mergeCells count=\"2\"><mergeCell ref=\"A1:B1\"/>\n  <mergeCell ref=\"A2\"/>\n"
    "</mergeCells>";

// The body is inserted as raw markup, so a case can hold entities, CDATA or odd spacing exactly as
// typed; nothing is escaped on the way.
std::string sheet(const std::string& body)
{
    return DECL + "<worksheet xmlns=\"" + NS + "\">" + body + "</worksheet>";
}

// Both steps, as the repair runs them, on a map holding `bytes` as `part`.
StepOutcome both_steps(const std::string& part, const std::string& bytes)
{
    // The order matters: the count step works on the map the worksheet step has already edited.
    // Reversed, it would settle a merge count before bad merges are taken out of the collection.
    return run_step({{part, bytes}}, [](PartMap& parts, RepairReport& report, const LogCallback& log) {
        repair_excel_parts(parts, report, log, nullptr);
        repair_count_attributes(parts, report, log, nullptr);
    });
}

// Both steps append to one report, so the action type is what tells them apart. Subtracting this
// number from the total leaves the corrections of the worksheet step.
size_t count_actions(const std::vector<Action>& actions)
{
    size_t n = 0;
    for (const Action& a : actions)
        if (a.type == ActionType::count_corrected || a.type == ActionType::count_rebuilt) ++n;
    return n;
}

// What both steps leave of a part they changed parses strictly and gives the steps nothing more
// to do.
void expect_settled(const std::string& part, const std::string& out)
{
    EXPECT_NO_THROW(_safe_xml(out));
    // The second run takes the output as its input, so a correction that does not hold, or that
    // gives rise to another one, shows up as a new action here.
    const StepOutcome again = both_steps(part, out);
    EXPECT_TRUE(again.report.repaired_actions.empty());
    // An empty action list would not reveal a part rewritten without a report; comparing the bytes
    // does.
    EXPECT_EQ(again.parts.get(part), out);
}

struct Case
{
    const char* label;
    std::string bytes;
    // Counts are left out of this number: a case whose collections also have wrong counts still
    // states just the worksheet corrections, and the test subtracts the others.
    size_t sheet_actions;  // what the worksheet repair corrects, so that the case edits what it means to
};

// Two tests share this table, so a new case has to satisfy both: it must parse strictly, come out
// of the rewriter as the serializer writes it, and give the stated number of worksheet
// corrections. Parts with a document type or in UTF-16 are kept in a test of their own, because no
// plan can be made for them from a pass.
std::vector<Case> cases()
{
    // 1 shifted by 20 is 1,048,576 characters. The case puts this value on both sides of an
    // escaped ampersand, so the attribute is 2,097,153 characters long once read and has an escape
    // in its middle.
    const std::string long_value(1 << 20, 'v');
    // The last number counts reported corrections, not elements touched. "every edit together"
    // gives 5: the dimension, the pane, the merge A2 and two filters, one too large and one with
    // an empty ref. "every merge bad" gives 2, the dimension and the merge A1, since dropping the
    // emptied collection is not reported separately. A lower-case a1:c5 counts as 1 although it
    // names the right cells.
    return {
        {"sound", sheet("<dimension ref=\"A1:C5\"/>" + DATA), 0},
        {"dimension alone", sheet(WIDE + DATA), 1},
        {"dimension without ref", sheet("<dimension/>" + DATA), 1},
        {"dimension written with an end tag", sheet("<dimension ref=\"a1:c5\"></dimension>" + DATA), 1},
        {"filter alone", sheet("<dimension ref=\"A1:C5\"/>" + DATA + BAD_FILTER), 1},
        {"pane alone", sheet("<dimension ref=\"A1:C5\"/>" + BAD_PANE + DATA), 1},
        {"pane that leaves its view empty",
         sheet("<dimension ref=\"A1:C5\"/><sheetViews><sheetView><pane "
               "ySplit=\"99\"/></sheetView></sheetViews>" +
               DATA),
         1},
        {"pane followed by text that goes with it",
         sheet("<dimension ref=\"A1:C5\"/><sheetViews><sheetView>\n  <pane ySplit=\"99\"/>\n  </sheetView>"
               "</sheetViews>" +
               DATA),
         1},
        {"merge alone", sheet("<dimension ref=\"A1:C5\"/>" + DATA + BAD_MERGE), 1},
        {"every merge bad: the collection goes with its text",
         sheet(WIDE + DATA + "<mergeCells count=\"1\"><mergeCell ref=\"A1\"/></mergeCells>\n<pageMargins/>"),
         2},
        {"merge count set beside another correction, comments and instructions counted",
         sheet(WIDE + DATA +
               "<mergeCells count=\"9\"><!--m--><mergeCell ref=\"A1:B1\"/><?pi x?></mergeCells>"),
         1},
        {"merge count added where it was absent",
         sheet(WIDE + DATA + "<mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells>"), 1},
        {"every edit together",
         sheet(WIDE + BAD_PANE + DATA + BAD_FILTER + BAD_MERGE + "<autoFilter ref=\"\"/>"), 5},
        {"prefixed main namespace and a default one below",
         DECL + "<x:worksheet xmlns:x=\"" + NS +
             "\" xmlns:r=\"urn:r\"><x:dimension ref=\"Q9\"/>"
             "<x:sheetData><x:row r=\"1\"><x:c r=\"B2\" r:id=\"r1\"/></x:row></x:sheetData>"
             "<ext xmlns=\"urn:e\"><inner xmlns=\"\" a=\"1\"/></ext></x:worksheet>",
         1},
        {"namespace declared after attributes, and twice the same URI",
         DECL + "<worksheet a=\"1\" xmlns=\"" + NS + "\" b=\"2\" xmlns:y=\"" + NS +
             "\"><y:dimension ref=\"Z1\"/>" + DATA + "</worksheet>",
         1},
        {"URIs needing quotes", sheet(WIDE + DATA + "<e xmlns:q=\"urn:a&amp;b\" xmlns:s='urn:&apos;s'/>"), 1},
        {"attributes needing escapes",
         sheet("<dimension ref=\"A1:C5\" note=\"&lt;&gt;&amp;&quot;'&#9;&#10;&#13;\t\n tail\"/>" + DATA +
               "<autoFilter ref=\"A1:Z9999\" c='say \"hi\"'/>"),
         1},
        {"text needing escapes and CDATA",
         sheet(WIDE +
               "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a &lt; b &amp;&gt; c&#13;\r\n"
               "<![CDATA[<raw> & ]]]]><![CDATA[>]]></t></is></c></row></sheetData>"),
         1},
        {"an empty CDATA section gives its element an end tag",
         sheet(WIDE + DATA + "<extLst><ext><![CDATA[]]></ext><ext></ext></extLst>"), 1},
        {"comments and instructions inside and outside the root",
         "<?xml version=\"1.0\"?><!--before--><?before x?>\n<worksheet xmlns=\"" + NS +
             "\"><!-- first --><?pi?><?pi ?><?pi  data  ?>" + WIDE + DATA +
             "<!----></worksheet>\n<!--after--><?after?>\n",
         1},
        {"whitespace-only text everywhere",
         sheet("\n  " + WIDE + "\n  " + BAD_PANE + "\n\t" + DATA + "\n  " + BAD_MERGE + "\r\n  \n"), 3},
        {"empty elements written both ways",
         sheet(WIDE + "<sheetViews></sheetViews><sheetFormatPr/>" + DATA + "<pageMargins></pageMargins>"), 1},
        {"characters beyond the basic plane",
         sheet(WIDE +
               "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>\xF0\x9F\x98\x80&#x1F600;"
               "</t></is></c></row></sheetData><!--\xF0\x9F\x8E\x89--><e a=\"\xF0\x9F\x98\x80&#128512;\"/>"),
         1},
        {"a very long attribute value",
         sheet(WIDE + DATA + "<e a=\"" + long_value + "&amp;" + long_value + "\"/>"), 1},
        {"xml:space and other prefixed attributes",
         sheet(WIDE +
               "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">  </t>"
               "</is></c></row></sheetData>"),
         1},
        {"version 1.1, another encoding and a byte-order mark",
         "<?xml version=\"1.1\" encoding=\"ISO-8859-2\"?><worksheet xmlns=\"" + NS + "\" n=\"\xB1\">" + WIDE +
             DATA + "<t>\xB6</t></worksheet>",
         1},
        {"byte-order mark", "\xEF\xBB\xBF" + sheet(WIDE + DATA), 1},
        {"collections with wrong counts beside the sheet's edits",
         sheet(WIDE + DATA + BAD_MERGE +
               "<dataValidations count=\"3\"><dataValidation/><!--c--></dataValidations>"
               "<extLst><x:cellXfs xmlns:x=\"urn:x\" count=\" x \"><x:xf/></x:cellXfs></extLst>"),
         2},
        {"root that is a collection, with a merge collection that goes",
         DECL + "<cellXfs count=\"3\" xmlns=\"" + NS + "\"><mergeCells><mergeCell/></mergeCells><xf/>" +
             WIDE + "</cellXfs>",
         2},
    };
}

}  // namespace

// The rewriter writes a part as serialize_part writes its tree: with an empty plan, exactly that.
TEST(SheetRules, RewriterWritesWhatTheSerializerWrites)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        XmlMemorySource source(c.bytes);
        // With no edits planned, a difference can come only from the writing, not from a rule. The
        // comparison is with the serializer and not with the input, whose declaration and empty
        // elements may be spelled differently.
        EXPECT_EQ(apply_plan(source, EditPlan{}, c.bytes.size()), serialize_part(_safe_xml(c.bytes)));
    }
}

TEST(SheetRules, WorksheetThenCountRepair)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const StepOutcome out = both_steps(PART, c.bytes);
        const auto& actions = out.report.actions;
        EXPECT_EQ(actions.size() - count_actions(actions), c.sheet_actions);
        // This tests all actions, those of the count step included, so a case with no worksheet
        // correction but a wrong count would still go on to the settled check.
        if (actions.empty()) {
            // With nothing to correct, the part must keep its original bytes, declaration and line
            // ends included, and not a reserialised equivalent.
            EXPECT_EQ(out.parts.get(PART), c.bytes);
            continue;
        }
        expect_settled(PART, out.parts.get(PART));
    }
}

// The exact bytes where the merge collection's count follows the sheet's corrections.
TEST(SheetRules, MergeCollectionAfterTheCorrections)
{
    // The declaration as the repairs write it: single quotes, no standalone flag and a bare line
    // feed. The input from sheet() has none of these, so the expected bytes also show that the
    // part was written anew.
    const std::string root = "<?xml version='1.0' encoding='UTF-8'?>\n<worksheet xmlns=\"" + NS + "\">";
    const std::string dim = "<dimension ref=\"A1:C5\"/>";
    const struct
    {
        const char* label;
        std::string bytes;
        // In the first case the line break after the merge collection disappears with it, so
        // pageMargins follows the sheet data directly. In the second the count goes from 9 to 3,
        // for a comment, a merge and an instruction.
        std::string expected;
        // The lists are compared in order: the merge is reported before the dimension, though the
        // dimension stands first in the sheet. A count set along with other worksheet corrections
        // gets no entry, so the second case names the dimension alone; on a sound sheet the count
        // step reports its change from 9 to 1.
        std::vector<std::string> actions;
    } cases[] = {
        {"every merge bad: the collection goes with its text",
         sheet(WIDE + DATA + "<mergeCells count=\"1\"><mergeCell ref=\"A1\"/></mergeCells>\n<pageMargins/>"),
         root + dim + DATA + "<pageMargins/></worksheet>",
         {PART + ": usunięto błędne scalanie A1.", PART + ": dimension -> A1:C5"}},
        {"comments and instructions counted",
         sheet(WIDE + DATA +
               "<mergeCells count=\"9\"><!--m--><mergeCell ref=\"A1:B1\"/><?pi x?></mergeCells>"),
         root + dim + DATA +
             "<mergeCells count=\"3\"><!--m--><mergeCell ref=\"A1:B1\"/><?pi x?></mergeCells></worksheet>",
         {PART + ": dimension -> A1:C5"}},
        {"a wrong count on a sound sheet is the count repair's",
         sheet("<dimension ref=\"A1:C5\"/>" + DATA +
               "<mergeCells count=\"9\"><mergeCell ref=\"A1:B1\"/></mergeCells>"),
         root + dim + DATA + "<mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells></worksheet>",
         {PART + ": skorygowano mergeCells.count -> 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const StepOutcome out = both_steps(PART, c.bytes);
        EXPECT_EQ(out.report.repaired_actions, c.actions);
        EXPECT_EQ(out.parts.get(PART), c.expected);
    }
}

TEST(SheetRules, CountRepair)
{
    // The root is left open here, and each case that uses it adds its own closing tag.
    const std::string styles = "<styleSheet xmlns=\"" + NS + "\">";
    const struct
    {
        const char* label;
        std::string bytes;
        // This is the total from both steps, so it also shows that the worksheet step reports
        // nothing for these parts. A count of " +002 " reads as 2 and matches two members, so it
        // stays as spelled; one with an empty value is corrected even though there is no number to
        // compare.
        size_t actions;
    } count_cases[] = {
        {"counts right", styles + "<cellXfs count=\"2\"><xf/><xf/></cellXfs></styleSheet>", 0},
        {"counts right with spaces, sign and zeros",
         styles + "<cellXfs count=\" +002 \"><xf/><xf/></cellXfs></styleSheet>", 0},
        {"a count too low and one unreadable",
         styles + "<cellStyleXfs count=\"1\"><xf/><xf/></cellStyleXfs><cellXfs "
                  "count=\"\"><xf/></cellXfs></styleSheet>",
         2},
        {"nested collections, the inner one first to end",
         styles + "<cellXfs count=\"0\"><xf/><dataValidations "
                  "count=\"5\"><a/></dataValidations></cellXfs></styleSheet>",
         2},
        {"comments and instructions are members",
         styles + "<cellXfs count=\"1\"><xf/><!--c--><?p?></cellXfs></styleSheet>", 1},
        {"count attribute in a namespace is no count",
         styles + "<cellXfs x:count=\"9\" xmlns:x=\"urn:x\"><xf/></cellXfs></styleSheet>", 0},
        {"table columns",
         "<table xmlns=\"" + NS +
             "\"><tableColumns count=\"abc\">\n<tableColumn id=\"1\"/>\n"
             "</tableColumns></table>",
         1},
    };
    for (const auto& c : count_cases) {
        SCOPED_TRACE(c.label);
        // The table case runs under the styles path too, and its tableColumns count is still
        // corrected.
        const StepOutcome out = both_steps("xl/styles.xml", c.bytes);
        EXPECT_EQ(out.report.repaired_actions.size(), c.actions);
        // The branches can go without braces because the gtest macros are built so that a
        // following else binds to this if.
        if (c.actions == 0)
            EXPECT_EQ(out.parts.get("xl/styles.xml"), c.bytes);
        else
            expect_settled("xl/styles.xml", out.parts.get("xl/styles.xml"));
    }
    // The inner collection ends first; the actions follow the order in which they start.
    const StepOutcome nested = both_steps(
        "xl/styles.xml", styles +
                             "<cellXfs count=\"0\"><xf/><dataValidations count=\"5\"><a/></dataValidations>"
                             "</cellXfs></styleSheet>");
    // Only direct children count: cellXfs holds xf and dataValidations, which makes 2, while the
    // element a belongs to dataValidations alone and makes 1.
    EXPECT_EQ(nested.report.repaired_actions,
              (std::vector<std::string>{"xl/styles.xml: skorygowano cellXfs.count -> 2",
                                        "xl/styles.xml: skorygowano dataValidations.count -> 1"}));
}

// A pass cannot see what a document type declares (entities, default attributes), nor read an
// encoding that does not keep ASCII bytes as they are: the rules read those parts from the bytes
// of their tree, and a part they correct is written from those bytes.
TEST(SheetRules, ReadsTheTreesBytesWhereAPassCannotSee)
{
    // The two bytes are the little-endian byte-order mark, which alone tells the parser the
    // encoding, as the text has no declaration. The sheet has no cells, so its dimension B2 is
    // expected to become A1.
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character is followed by a zero byte, so "w" becomes 77 00. The braces build a
    // string of these two characters; parentheses would select the constructor taking a count and
    // a character.
    for (char ch : "<worksheet xmlns=\"" + NS + "\"><dimension ref=\"B2\"/></worksheet>")
        if (ch) utf16 += std::string{ch, '\0'};
    // The dimension element is bare in the text, and its ref of Q9 exists only through the
    // attribute default.
    const std::string doctype =
        DECL + "<!DOCTYPE worksheet [<!ATTLIST dimension ref CDATA \"Q9\">]><worksheet xmlns=\"" + NS +
        "\"><dimension/>" + DATA + "</worksheet>";
    // The bad merge appears only once the entity is expanded. The dimension is already right, so
    // the merge is the one correction expected.
    const std::string entity =
        DECL + "<!DOCTYPE worksheet [<!ENTITY m \"<mergeCell ref='A1'/>\">]><worksheet xmlns=\"" + NS +
        "\"><dimension ref=\"A1:C5\"/>" + DATA + "<mergeCells count=\"1\">&m;</mergeCells></worksheet>";
    // There is no document type here, yet the opening characters inside a comment are enough for
    // the planner to decline. That costs the route through the tree but not the result, which is
    // the usual dimension correction.
    const std::string doctype_in_comment = sheet(WIDE + DATA + "<!-- <!DOCTYPE -->");
    const struct
    {
        const char* label;
        std::string bytes;
        std::vector<std::string> actions;
    } cases[] = {
        {"UTF-16", utf16, {PART + ": dimension -> A1"}},
        {"default attribute of a document type", doctype, {PART + ": dimension -> A1:C5"}},
        {"entity of a document type", entity, {PART + ": usunięto błędne scalanie A1."}},
        {"a declaration's opening in a comment", doctype_in_comment, {PART + ": dimension -> A1:C5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        XmlMemorySource source(c.bytes);
        // An empty optional is how the planner declines a part. Without this check, a case could
        // be handled by the pass and still give the right actions, leaving the other route
        // untested.
        EXPECT_FALSE(plan_sheet(PART, source).has_value());
        const StepOutcome out = both_steps(PART, c.bytes);
        EXPECT_EQ(out.report.repaired_actions, c.actions);
        const std::string& written = out.parts.get(PART);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The root must follow the declaration at once, which shows that the document type
        // is not written back and that UTF-16 input comes out declared as UTF-8.
        EXPECT_EQ(written.rfind("<?xml version='1.0' encoding='UTF-8'?>\n<worksheet", 0), 0u);
        expect_settled(PART, written);
    }
}
