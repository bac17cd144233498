// Cell format indexes past the styles' list of cell formats: the analysis reports each sheet
// that names one, the standard repair points those cells, rows and columns at the default
// format with one action per sheet, and the copy passes the strict parse and the analysis.
#include <gtest/gtest.h>

#include <optional>

#include "engine/analysis/excel_checks.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/repair_engine.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Joined to the names of findings and actions below, so the path must match the part's name in the
// package exactly, case included.
const std::string SHEET1 = "xl/worksheets/sheet1.xml";
const std::string SHEET2 = "xl/worksheets/sheet2.xml";
// Held as a std::string so that the literals around it join with +.
const std::string NS = NS_MAIN_XLSX;

// The sound workbook's styles list two cell formats.
std::string sheet(const std::string& body)
{
    // The declaration stands in double quotes, while a sheet the repair writes back gets single
    // quotes. Comparing bytes therefore tells a sheet left alone from one that was parsed and
    // written again.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns=\"" + NS + "\">" + body +
           "</worksheet>";
}

// Finds the part by walking the entries in archive order and reads the first of that name. A
// missing part fails the test without ending it, and the empty string returned then fails the
// caller's comparison too.
std::string part_in(const std::string& path, const std::string& name)
{
    ZipArchive zip(path);
    for (size_t i = 0; i < zip.entries().size(); ++i)
        if (zip.entries()[i].name == name) return zip.read(i);
    ADD_FAILURE() << "no part " << name << " in " << path;
    return "";
}

// Keeps the report's order and its duplicates, so a comparison with the result checks how many
// findings there are as well as which.
std::vector<std::string> codes(const RepairReport& report)
{
    std::vector<std::string> out;
    for (const Finding& f : report.findings) out.push_back(f.code);
    return out;
}

// Builds the whole message of the finding. The example carries its kind in front, as in "komórka
// C1", "wiersz 3" or "kolumna C"; an empty one drops the bracket.
std::string out_of_range(const std::string& part, const std::string& example)
{
    return "Komórki arkusza wskazują nieistniejący format (poza listą cellXfs): " + part +
           (example.empty() ? "" : " (np. " + example + ")");
}

}  // namespace

TEST(CellFormats, AnalysisReportsAndRepairResetsIndexesPastTheList)
{
    // Two formats are listed, so 0 and 1 stand and s="2" is the first index past the end. With
    // indexes 1, 4, 9 and 9 the last three go, which makes the count 3, and the example is C1, the
    // first cell with the largest. An unreadable index outranks a readable one: "-1" at A1 is
    // named before 3 at C1. A column element counts once, though min 3 to max 5 spans three
    // columns, and is named by its first.
    struct Case
    {
        const char* label;
        std::string body;
        std::string example;                 // empty: no finding
        // Text rather than a number, because the action carries its arguments as strings.
        std::string count;                   // the action's count
        // No value means that the copy must hold the sheet's input byte for byte.
        std::optional<std::string> written;  // the body written back
    } cases[] = {
        {"a cell one past the list",
         "<sheetData><row r=\"2\"><c r=\"B2\" s=\"2\"><v>1</v></c></row></sheetData>", "komórka B2", "1",
         "<sheetData><row r=\"2\"><c r=\"B2\"><v>1</v></c></row></sheetData>"},
        {"a cell at the last format",
         "<sheetData><row r=\"2\"><c r=\"B2\" s=\"1\"><v>1</v></c></row></sheetData>", "", "", std::nullopt},
        {"the example is the largest index, every index past the list goes",
         "<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"/><c r=\"B1\" s=\"4\"/><c r=\"C1\" s=\"9\"/>"
         "<c r=\"D1\" s=\"9\"/></row></sheetData>",
         "komórka C1", "3",
         "<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"/><c r=\"B1\"/><c r=\"C1\"/><c "
         "r=\"D1\"/></row></sheetData>"},
        {"a row with its own format",
         "<sheetData><row r=\"3\" s=\"2\" customFormat=\"1\"><c r=\"A3\"/></row></sheetData>", "wiersz 3",
         "1", "<sheetData><row r=\"3\" customFormat=\"1\"><c r=\"A3\"/></row></sheetData>"},
        {"a column", "<cols><col min=\"3\" max=\"5\" style=\"7\" width=\"9\"/></cols><sheetData/>",
         "kolumna C", "1", "<cols><col min=\"3\" max=\"5\" width=\"9\"/></cols><sheetData/>"},
        {"an unreadable index counts as past the list",
         "<sheetData><row r=\"1\"><c r=\"A1\" s=\"-1\"/><c r=\"B1\" s=\"x\"/><c r=\"C1\" s=\"3\"/></row>"
         "</sheetData>",
         "komórka A1", "3",
         "<sheetData><row r=\"1\"><c r=\"A1\"/><c r=\"B1\"/><c r=\"C1\"/></row></sheetData>"},
        {"format attributes of other namespaces stay",
         "<sheetData><row r=\"1\"><x:c xmlns:x=\"urn:x\" r=\"A1\" s=\"9\"/></row></sheetData>", "", "",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Parts parts = sound_workbook_parts();
        // Only this sheet differs from the sound workbook, so a finding can come from nothing but
        // the case's body.
        put_part(parts, SHEET1, sheet(c.body));
        TempDir dir;
        const auto path = dir / "f.xlsx";
        write_file(path, build_zip(parts));

        const RepairReport analysis = OfficeRepairEngine().analyze(path.string());
        if (c.example.empty()) {
            EXPECT_EQ(codes(analysis), std::vector<std::string>{"NO_PROBLEMS"});
        } else {
            // Ends the test on a wrong number of findings, since the next line reads the first
            // element.
            ASSERT_EQ(analysis.findings.size(), 1u);
            const Finding& f = analysis.findings[0];
            EXPECT_EQ(f.severity, "ERROR");
            EXPECT_EQ(f.code, "CELL_STYLE_OUT_OF_RANGE");
            EXPECT_EQ(f.message, out_of_range(SHEET1, c.example));
            EXPECT_EQ(f.part, SHEET1);
            EXPECT_TRUE(f.repairable);
        }

        // No output path is given here, so the copy is looked up where the report says it was
        // written.
        const RepairReport repair = OfficeRepairEngine().repair(path.string());
        ASSERT_TRUE(repair.success);
        const std::string copy = part_in(repair.output_path, SHEET1);
        // With nothing to reset there must be no action at all, and the double-quoted declaration
        // has to survive. The checks after this block are for rewritten sheets only.
        if (!c.written) {
            EXPECT_TRUE(repair.repaired_actions.empty());
            EXPECT_EQ(copy, sheet(c.body));
            continue;
        }
        // The typed action and its Polish sentence are checked apart: both must name the sheet and
        // give the same count.
        EXPECT_EQ(repair.actions,
                  (std::vector<Action>{{ActionType::missing_cell_formats_reset, SHEET1, {c.count}}}));
        EXPECT_EQ(repair.repaired_actions,
                  std::vector<std::string>{
                      "Przywrócono format domyślny komórkom wskazującym nieistniejący format: " + SHEET1 +
                      " (" + c.count + ")"});
        // Only the index attribute is gone from each element; neighbours such as customFormat,
        // width and the indexes in range stay.
        EXPECT_EQ(copy, "<?xml version='1.0' encoding='UTF-8'?>\n<worksheet xmlns=\"" + NS + "\">" +
                            *c.written + "</worksheet>");
        EXPECT_NO_THROW(_safe_xml(copy));
        // Closes the circle: what the repair wrote must no longer raise the finding that called
        // for it.
        EXPECT_EQ(codes(OfficeRepairEngine().analyze(repair.output_path)),
                  std::vector<std::string>{"NO_PROBLEMS"});
    }
}

// Each sheet gets its own finding and action, beside the other corrections of its sheet; a
// workbook whose styles name no list, or have no styles part, gets neither.
TEST(CellFormats, OnePerSheetAndNothingWithoutAList)
{
    const std::string past = "<sheetData><row r=\"1\"><c r=\"A1\" s=\"5\"/></row></sheetData>";
    Parts parts = sound_workbook_parts();
    // The dimension claims A1:Z9 while the only cell is A1, so this sheet needs a second
    // correction beside its format. The analysis below reports the format alone.
    put_part(parts, SHEET1, sheet("<dimension ref=\"A1:Z9\"/>" + past));
    put_part(parts, SHEET2, sheet(past));
    TempDir dir;
    const auto path = dir / "two.xlsx";
    write_file(path, build_zip(parts));
    const RepairReport analysis = OfficeRepairEngine().analyze(path.string());
    EXPECT_EQ(codes(analysis),
              (std::vector<std::string>{"CELL_STYLE_OUT_OF_RANGE", "CELL_STYLE_OUT_OF_RANGE"}));
    const RepairReport repair = OfficeRepairEngine().repair(path.string());
    // Order matters in this comparison: the first sheet's dimension comes before its formats, and
    // both before the second sheet.
    EXPECT_EQ(repair.actions, (std::vector<Action>{{ActionType::dimension_corrected, SHEET1, {"A1"}},
                                                   {ActionType::missing_cell_formats_reset, SHEET1, {"1"}},
                                                   {ActionType::missing_cell_formats_reset, SHEET2, {"1"}}}));

    std::string styles;
    for (const auto& [name, data] : parts)
        if (name == "xl/styles.xml") styles = data;
    // The range runs from the opening tag to just behind the closing one, so erasing it leaves the
    // styles well formed. Cutting the text at its start instead leaves the root element open,
    // which gives the broken case.
    const size_t from = styles.find("<cellXfs");
    const size_t to = styles.find("</cellXfs>") + std::string("</cellXfs>").size();
    struct Case
    {
        const char* label;
        std::optional<std::string> styles;  // nullopt: no styles part
        std::vector<std::string> codes;
    } cases[] = {
        {"styles without a list of cell formats",
         std::string(styles).erase(from, to - from),
         {"NO_PROBLEMS"}},
        {"styles that do not parse", styles.substr(0, from), {"BROKEN_XML"}},
        {"no styles part", std::nullopt, {"ORPHAN_REL", "MISSING_STYLES"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh copy for each case. The second sheet keeps its index 5 from above, so both
        // sheets would be reset if a list were assumed.
        Parts without = parts;
        if (c.styles)
            put_part(without, "xl/styles.xml", *c.styles);
        else
            drop_part(without, "xl/styles.xml");
        // The same cell without the wrong dimension, which leaves this sheet no other correction.
        put_part(without, SHEET1, sheet(past));
        // The cases share one directory, so the first twelve characters of their labels must
        // differ: "styles witho", "styles that " and "no styles pa".
        const auto other = dir / (std::string(c.label).substr(0, 12) + ".xlsx");
        write_file(other, build_zip(without));
        EXPECT_EQ(codes(OfficeRepairEngine().analyze(other.string())), c.codes);
        // Other actions may well appear for broken or missing styles; only the reset of formats is
        // ruled out.
        for (const Action& a : OfficeRepairEngine().repair(other.string()).actions)
            EXPECT_NE(a.type, ActionType::missing_cell_formats_reset);
    }
}

// The plan a pass made without the list serves a sheet whose indexes all stand, and only such.
TEST(CellFormats, PlanHoldsForAListOnlyWhereNoIndexLiesPastIt)
{
    const std::string body = sheet("<sheetData><row r=\"1\"><c r=\"A1\" s=\"3\"/></row></sheetData>");
    XmlMemorySource unknown(body);
    // Planned with no list given, so index 3 cannot be judged and nothing is marked for
    // correction.
    const std::optional<SheetPlans> blind = plan_sheet(SHEET1, unknown);
    ASSERT_TRUE(blind);
    EXPECT_FALSE(blind->sheet.corrects());
    EXPECT_TRUE(blind->sheet.holds_for(std::nullopt));
    // A list of four covers the indexes 0 to 3, so the plan stands; a list of three ends at 2, and
    // the sheet would have to be planned again.
    EXPECT_TRUE(blind->sheet.holds_for(4));
    EXPECT_FALSE(blind->sheet.holds_for(3));

    XmlMemorySource known(body);
    // Judged against three formats, index 3 lies past the end and the plan resets it.
    const std::optional<SheetPlans> judged = plan_sheet(SHEET1, known, 3);
    ASSERT_TRUE(judged);
    EXPECT_TRUE(judged->sheet.corrects());
    EXPECT_TRUE(judged->sheet.holds_for(3));
    // With four formats the index is sound, and with no list nothing may be reset, so reusing this
    // plan in either case would strip a format wrongly.
    EXPECT_FALSE(judged->sheet.holds_for(4));
    EXPECT_FALSE(judged->sheet.holds_for(std::nullopt));
}
