// The worksheet repairs on a package in memory: each correction with its action, the exact
// bytes written back, and the parts left alone.
#include <gtest/gtest.h>

#include <optional>

#include "engine/repair/worksheet_repairs.h"
#include "engine/zip/part_map.h"
#include "tests/support/repair_step.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

// The transitional namespace. A sheet in the strict one is left alone, as the last test shows.
const std::string NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// The declaration the step puts on what it writes back. The sheets built here have none, so a
// rewritten sheet differs from its input even where the body is the same.
const std::string DECL = "<?xml version='1.0' encoding='UTF-8'?>\n";
const std::string SHEET1 = "xl/worksheets/sheet1.xml";

// Unlike a real part, the result has no XML declaration. The expected text for a rewritten sheet
// is therefore DECL followed by this.
std::string sheet(const std::string& body)
{
    return "<worksheet xmlns=\"" + NS + "\">" + body + "</worksheet>";
}

// Sheet data whose only cell is `cell` in row `row`.
std::string data(const std::string& cell, const std::string& row)
{
    // The row number is passed apart from the reference, and the caller keeps the two in step, as
    // in J100 with 100.
    return "<sheetData><row r=\"" + row + "\"><c r=\"" + cell + "\"><v>1</v></c></row></sheetData>";
}

using Outcome = StepOutcome;

// Runs the worksheet step alone, without the count step, so the cases show which counts this step
// mends by itself.
Outcome run(const std::vector<std::pair<std::string, std::string>>& items)
{
    return run_step(items, [](PartMap& parts, RepairReport& report, const LogCallback& log) {
        // The null cache makes the step work out its plans from the sheet's bytes.
        repair_excel_parts(parts, report, log, nullptr);
    });
}

}  // namespace

TEST(RepairWorksheet, EachCorrectionWithItsActionAndBytes)
{
    // One cell is enough to set the bounds: ranges start at A1 even though that cell is absent, so
    // the filter and the dimension both become A1:J100.
    const std::string j100 = data("J100", "100");
    // Actions and written bytes go together: a case with actions states the body written back, and
    // one without expects the input bytes. A wrong merge count is not a reason to write: count 7
    // stays when it is the sole error, but beside a wrong dimension it becomes 3, for two merges
    // and a comment. An element that is removed takes the text after it along, which is why the
    // line breaks in the expected bodies look uneven. For a single cell the filter is written
    // A1:A1, the dimension A1.
    struct Case
    {
        const char* label;
        // Goes inside the worksheet root. Several bodies hold a second element of a kind to show
        // that just the first dimension and the first merge collection are judged, while every
        // sheet view has its pane checked.
        std::string body;
        std::vector<std::string> actions;    // without the part prefix
        std::optional<std::string> written;  // body written back; nullopt: bytes unchanged
    } cases[] = {
        {"filter far beyond the data",
         j100 + "<autoFilter ref=\"A1:Z2000\" x=\"1\"><filterColumn colId=\"0\"/></autoFilter>",
         {"AutoFilter A1:Z2000 -> A1:J100"},
         j100 + "<autoFilter ref=\"A1:J100\" x=\"1\"><filterColumn colId=\"0\"/></autoFilter>"},
        {"filter within the limits", j100 + "<autoFilter ref=\"A1:AX1100\"/>", {}, std::nullopt},
        {"empty filter on a sheet without cells",
         "<sheetData/><autoFilter ref=\"\"/>",
         {"AutoFilter  -> A1:A1"},
         "<sheetData/><autoFilter ref=\"A1:A1\"/>"},
        {"filter without ref, filter in a custom view",
         j100 + "<autoFilter/><customSheetViews><customSheetView>"
                "<autoFilter ref=\"A1:ZZ9999\"/></customSheetView></customSheetViews>",
         {},
         std::nullopt},
        {"panes",
         "<sheetViews>\n"
         "  <sheetView><pane ySplit=\"60\"/>\n    <selection pane=\"bottomLeft\"/></sheetView>\n"
         "  <sheetView><pane ySplit=\"50\" topLeftCell=\"A51\"/></sheetView>\n"
         "  <sheetView><pane xSplit=\"20\" topLeftCell=\"$A$60\"/></sheetView>\n"
         "</sheetViews>",
         {"usunięto nieprawidłowy Freeze Pane.", "usunięto nieprawidłowy Freeze Pane."},
         "<sheetViews>\n"
         "  <sheetView><selection pane=\"bottomLeft\"/></sheetView>\n"
         "  <sheetView/>\n"
         "  <sheetView><pane xSplit=\"20\" topLeftCell=\"$A$60\"/></sheetView>\n"
         "</sheetViews>"},
        {"merges",
         "<sheetData/>\n<mergeCells count=\"3\">\n  <mergeCell ref=\"A1:B2\"/>\n  <mergeCell ref=\"A3\"/>\n"
         "  <mergeCell ref=\"C1:C0\"/>\n</mergeCells>\n",
         {"usunięto błędne scalanie A3.", "usunięto błędne scalanie C1:C0."},
         "<sheetData/>\n<mergeCells count=\"1\">\n  <mergeCell ref=\"A1:B2\"/>\n  </mergeCells>\n"},
        {"merge without ref gets a count",
         "<mergeCells><mergeCell/><mergeCell ref=\"A1:B2\"/></mergeCells>",
         {"usunięto błędne scalanie ."},
         "<mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells>"},
        {"only the first merges element",
         "<mergeCells><x ref=\"A1\"/></mergeCells><mergeCells><mergeCell ref=\"A1\"/></mergeCells>",
         {"usunięto błędne scalanie A1."},
         "<mergeCells><mergeCell ref=\"A1\"/></mergeCells>"},
        {"no merge left: the collection goes with its text, a comment in it too",
         "<sheetData/>\n<mergeCells count=\"2\">\n  <mergeCell ref=\"A3\"/>\n  <!-- c -->\n</mergeCells>\n"
         "<pageMargins/>",
         {"usunięto błędne scalanie A3."},
         "<sheetData/>\n<pageMargins/>"},
        {"an empty collection goes when the sheet is written back",
         "<dimension ref=\"A1:Z9\"/><mergeCells count=\"0\"/>",
         {"dimension -> A1"},
         "<dimension ref=\"A1\"/>"},
        {"wrong merge count alone",
         "<mergeCells count=\"7\"><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"C1:D2\"/>"
         "<mergeCell ref=\"E1:F2\"/><mergeCell ref=\"G1:H2\"/><mergeCell ref=\"I1:J2\"/>"
         "</mergeCells>",
         {},
         std::nullopt},
        {"wrong merge count beside a dimension",
         "<dimension ref=\"A1:Z9\"/><mergeCells count=\"7\"><mergeCell ref=\"A1:B2\"/><!-- c --><mergeCell "
         "ref=\"C1:D2\"/></mergeCells>",
         {"dimension -> A1"},
         "<dimension ref=\"A1\"/><mergeCells count=\"3\"><mergeCell ref=\"A1:B2\"/><!-- c --><mergeCell "
         "ref=\"C1:D2\"/></mergeCells>"},
        {"dimension larger than the data",
         "<dimension ref=\"A1:D10\"/>" + data("C9", "9"),
         {"dimension -> A1:C9"},
         "<dimension ref=\"A1:C9\"/>" + data("C9", "9")},
        {"dimension in small letters",
         "<dimension ref=\"a1:c9\"/>" + data("C9", "9"),
         {"dimension -> A1:C9"},
         "<dimension ref=\"A1:C9\"/>" + data("C9", "9")},
        {"dimension with dollars",
         "<dimension ref=\"$A$1:$C$9\"/>" + data("C9", "9"),
         {"dimension -> A1:C9"},
         "<dimension ref=\"A1:C9\"/>" + data("C9", "9")},
        {"dimension without ref",
         "<dimension/>" + data("B3", "3"),
         {"dimension -> A1:B3"},
         "<dimension ref=\"A1:B3\"/>" + data("B3", "3")},
        {"dimension A1 on a sheet without cells", "<dimension ref=\"A1\"/><sheetData/>", {}, std::nullopt},
        {"cells without r count as none",
         "<dimension ref=\"A1:B2\"/><sheetData><row><c><v>1</v></c></row></sheetData>",
         {"dimension -> A1"},
         "<dimension ref=\"A1\"/><sheetData><row><c><v>1</v></c></row></sheetData>"},
        {"the first dimension only",
         "<dimension ref=\"A1\"/><dimension ref=\"B2\"/><sheetData/>",
         {},
         std::nullopt},
        {"filter, pane, merge and dimension in that order",
         "<dimension ref=\"A1:A1\"/><sheetViews><sheetView><pane ySplit=\"99\"/></sheetView></sheetViews>" +
             j100 + "<autoFilter ref=\"A1:A9999\"/><mergeCells><mergeCell ref=\"B1\"/></mergeCells>",
         {"AutoFilter A1:A9999 -> A1:J100", "usunięto nieprawidłowy Freeze Pane.",
          "usunięto błędne scalanie B1.", "dimension -> A1:J100"},
         "<dimension ref=\"A1:J100\"/><sheetViews><sheetView/></sheetViews>" + j100 +
             "<autoFilter ref=\"A1:J100\"/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string input = sheet(c.body);
        const Outcome out = run({{SHEET1, input}});

        std::vector<std::string> actions;
        // The step names the sheet in front of each correction, and the order counts: filter,
        // panes, merges, dimension.
        for (const auto& a : c.actions) actions.push_back(SHEET1 + ": " + a);
        EXPECT_EQ(out.report.repaired_actions, actions);
        if (c.written) {
            // The whole part is compared, so attributes and children that the correction does not
            // concern, such as x="1" and filterColumn, must come through as well.
            EXPECT_EQ(out.parts.get(SHEET1), DECL + sheet(*c.written));
            // One log line for each sheet written, however many corrections it had: the last case
            // has four actions and still one line.
            EXPECT_EQ(out.log, std::vector<std::string>{"Naprawiono strukturę arkusza: " + SHEET1});
        } else {
            // The untouched part must not even gain a declaration.
            EXPECT_EQ(out.parts.get(SHEET1), input);
            EXPECT_TRUE(out.log.empty());
        }
    }
}

TEST(RepairWorksheet, CalculationChainAndItsDeclarationGo)
{
    const std::string types_ns = "http://schemas.openxmlformats.org/package/2006/content-types";
    // The two overrides differ in one capital letter, and part names are matched exactly, so the
    // second must survive. The declaration differs from DECL to show that the part is written
    // anew.
    const std::string types = "<?xml version=\"1.0\" standalone=\"yes\"?>\n<Types xmlns=\"" + types_ns +
                              "\">\n <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
                              " <Override PartName=\"/xl/calcChain.xml\" ContentType=\"c\"/>\n"
                              " <Override PartName=\"/xl/CalcChain.xml\" ContentType=\"c\"/>\n</Types>";
    // The removed override takes the line break and indent after it along, while those before it
    // stay and now lead to the next override.
    const std::string pruned = DECL + "<Types xmlns=\"" + types_ns +
                               "\">\n <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
                               " <Override PartName=\"/xl/CalcChain.xml\" ContentType=\"c\"/>\n</Types>";
    // Both chain parts get this same content, so the name alone decides which one goes.
    const std::string chain = "<calcChain xmlns=\"" + NS + "\"><c r=\"A1\"/></calcChain>";

    {
        SCOPED_TRACE("chain and declaration");
        const Outcome out =
            run({{"[Content_Types].xml", types}, {"xl/calcChain.xml", chain}, {"xl/CalcChain.xml", chain}});
        EXPECT_EQ(out.parts.names(), (std::vector<std::string>{"[Content_Types].xml", "xl/CalcChain.xml"}));
        EXPECT_EQ(out.parts.get("[Content_Types].xml"), pruned);
        // The report gives the reason along with the removal, while the log line below has the
        // short form.
        EXPECT_EQ(out.report.repaired_actions,
                  std::vector<std::string>{"Usunięto calcChain.xml - Excel odbuduje łańcuch obliczeń."});
        EXPECT_EQ(out.log, std::vector<std::string>{"Usunięto calcChain.xml."});
    }
    {
        SCOPED_TRACE("declaration without the chain");
        // A leftover declaration is pruned without an action or a log line. An empty action list
        // therefore does not prove that the content types kept their bytes.
        const Outcome out = run({{"[Content_Types].xml", types}});
        EXPECT_EQ(out.parts.get("[Content_Types].xml"), pruned);
        EXPECT_TRUE(out.report.repaired_actions.empty());
        EXPECT_TRUE(out.log.empty());
    }
    // Removing the chain does not depend on being able to prune its declaration: content types
    // that do not parse keep their bytes, and the chain part goes all the same.
    for (const std::string& bad :
         {std::string(), std::string("<Types><Override PartName=\"/xl/calcChain.xml\">")}) {
        SCOPED_TRACE("content types that do not parse: '" + bad + "'");
        const Outcome out = run({{"[Content_Types].xml", bad}, {"xl/calcChain.xml", chain}});
        EXPECT_EQ(out.parts.get("[Content_Types].xml"), bad);
        EXPECT_EQ(out.parts.names(), std::vector<std::string>{"[Content_Types].xml"});
    }
}

TEST(RepairWorksheet, SheetsInNameOrderAndOthersLeftAlone)
{
    // Without cells the right dimension is A1, so A1:Z9 is wrong wherever the step looks at the
    // sheet. Any of these parts that keeps it was passed over.
    const std::string bad_dimension = sheet("<dimension ref=\"A1:Z9\"/>");
    // The same wrong dimension under the strict namespace, which the step does not take for a
    // worksheet it may correct.
    const std::string strict =
        "<worksheet xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\">"
        "<dimension ref=\"A1:Z9\"/></worksheet>";
    // The names are out of order on purpose. Sheet5.xml and sheet6.xml.bak miss the expected name
    // by a capital letter and a suffix, and sheet7.xml comes last to show that a malformed or
    // skipped sheet does not end the pass.
    const Outcome out = run({
        {"xl/worksheets/sheet2.xml", bad_dimension},
        {"xl/worksheets/sheet3.xml", sheet("<dimension ref=\"A1:Z9\">")},  // not well-formed
        {"xl/worksheets/sheet10.xml", bad_dimension},
        {"xl/worksheets/sheet4.xml", strict},
        {"xl/worksheets/Sheet5.xml", bad_dimension},
        {"xl/worksheets/sheet6.xml.bak", bad_dimension},
        {"xl/worksheets/sheet7.xml", bad_dimension},
    });
    // Name order is by text, not by number: sheet10 comes before sheet2 because '1' sorts before
    // '2'. The list is complete, so it also shows that the other four sheets gave no action.
    EXPECT_EQ(out.report.repaired_actions, (std::vector<std::string>{
                                               "xl/worksheets/sheet10.xml: dimension -> A1",
                                               "xl/worksheets/sheet2.xml: dimension -> A1",
                                               "xl/worksheets/sheet7.xml: dimension -> A1",
                                           }));
    EXPECT_EQ(out.log, (std::vector<std::string>{
                           "Naprawiono strukturę arkusza: xl/worksheets/sheet10.xml",
                           "Naprawiono strukturę arkusza: xl/worksheets/sheet2.xml",
                           "Naprawiono strukturę arkusza: xl/worksheets/sheet7.xml",
                       }));
    // These compare bytes, since a rewrite without an action would not show in the lists above.
    EXPECT_EQ(out.parts.get("xl/worksheets/sheet4.xml"), strict);
    EXPECT_EQ(out.parts.get("xl/worksheets/Sheet5.xml"), bad_dimension);
    EXPECT_EQ(out.parts.get("xl/worksheets/sheet6.xml.bak"), bad_dimension);
    // The map keeps its order.
    EXPECT_EQ(out.parts.names()[2], "xl/worksheets/sheet10.xml");
}
