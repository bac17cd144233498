// The standard repair's corrections of references through relationships a part lacks: a sheet
// whose part it leaves out goes from the workbook with its defined names, as in the salvage, and
// other such references go, so that the copy names no relationship it lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/repair_engine.h"
#include "engine/zip/zip_reader.h"
#include "tests/engine/repair/repair_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

const std::string WORKBOOK = "xl/workbook.xml";
const std::string SHEET1 = "xl/worksheets/sheet1.xml";

// The sound workbook with a second sheet "Druga" after "Dane", the second one active, and
// defined names bound to each sheet by formula or index.
Parts two_sheet_workbook()
{
    Parts parts = sound_workbook_parts();
    const std::string ns = std::string(" xmlns=\"") + NS_MAIN_XLSX + "\" xmlns:r=\"" + NS_DOC_REL + "\"";
    put_part(parts, WORKBOOK,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook" + ns +
                 "><bookViews><workbookView activeTab=\"1\"/></bookViews><sheets>"
                 "<sheet name=\"Dane\" sheetId=\"1\" r:id=\"rId1\"/>"
                 "<sheet name=\"Druga\" sheetId=\"2\" r:id=\"rId3\"/></sheets><definedNames>"
                 "<definedName name=\"Stawka\">Dane!$A$1</definedName>"
                 "<definedName name=\"Lokalna\" localSheetId=\"1\">Druga!$A$1</definedName>"
                 "<definedName name=\"Tylko\" localSheetId=\"0\">42</definedName>"
                 "<definedName name=\"Stała\">42</definedName></definedNames></workbook>");
    std::string rels = part_of(parts, "xl/_rels/workbook.xml.rels");
    rels.insert(rels.find("</Relationships>"),
                "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                "relationships/worksheet\" Target=\"worksheets/sheet2.xml\"/>");
    put_part(parts, "xl/_rels/workbook.xml.rels", rels);
    put_part(parts, "xl/worksheets/sheet2.xml", part_of(parts, SHEET1));
    return parts;
}

// The zip with the local header of `part` destroyed, as when its 30 bytes are zeroed.
std::string with_unreadable(const Parts& parts, const std::string& part)
{
    std::vector<ZipItem> items = items_of(parts);
    for (ZipItem& item : items)
        if (item.name == part) item.bad_local_signature = true;
    return build_zip(items);
}

std::vector<std::string> codes_of(const RepairReport& report)
{
    std::vector<std::string> out;
    for (const Finding& f : report.findings) out.push_back(f.code);
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

TEST(SheetListRepair, UnreadableSheetLeavesTheWorkbookWithItsNames)
{
    TempDir dir;
    write_file(dir / "a.xlsx", with_unreadable(two_sheet_workbook(), SHEET1));

    const Outcome out = repair(dir / "a.xlsx");

    const std::vector<std::string> sheet_actions = {
        "Usunięto ze skoroszytu arkusz bez części: Dane",
        "Usunięto nazwę zdefiniowaną usuniętego arkusza: Stawka",
        "Usunięto nazwę zdefiniowaną usuniętego arkusza: Tylko",
    };
    std::vector<std::string> expected = {
        "Pominięto nieczytelną część: " + SHEET1,
        "Usunięto osieroconą relację: xl/_rels/workbook.xml.rels -> worksheets/sheet1.xml",
    };
    expected.insert(expected.end(), sheet_actions.begin(), sheet_actions.end());
    EXPECT_EQ(out.report.repaired_actions, expected);
    EXPECT_TRUE(has(out.log, "Usunięto odwołania do brakujących arkuszy: xl/workbook.xml"));
    EXPECT_TRUE(out.report.success);

    // The copy keeps the other sheet, its name bound to the index it now has and the view on it.
    ZipArchive copy(out.report.output_path);
    const std::string workbook = copy.read(WORKBOOK);
    EXPECT_EQ(workbook.find("Dane"), std::string::npos) << workbook;
    EXPECT_EQ(workbook.find("Tylko"), std::string::npos) << workbook;
    EXPECT_NE(workbook.find("<sheet name=\"Druga\" sheetId=\"2\" r:id=\"rId3\"/>"), std::string::npos) << workbook;
    EXPECT_NE(workbook.find("<definedName name=\"Lokalna\" localSheetId=\"0\">"), std::string::npos) << workbook;
    EXPECT_NE(workbook.find("<definedName name=\"Stała\">"), std::string::npos) << workbook;
    EXPECT_NE(workbook.find("activeTab=\"0\""), std::string::npos) << workbook;
    const RepairReport check = OfficeRepairEngine().analyze(out.report.output_path);
    EXPECT_EQ(codes_of(check), std::vector<std::string>{"NO_PROBLEMS"});

    // The salvage removes the same entries and names through the same rule where the part is gone.
    TempDir other;
    Parts without = two_sheet_workbook();
    drop_part(without, SHEET1);
    write_file(other / "a.xlsx", build_zip(without));
    const RepairReport salvaged = OfficeRepairEngine().salvage((other / "a.xlsx").string());
    auto at = std::search(salvaged.repaired_actions.begin(), salvaged.repaired_actions.end(),
                          sheet_actions.begin(), sheet_actions.end());
    EXPECT_NE(at, salvaged.repaired_actions.end()) << testing::PrintToString(salvaged.repaired_actions);
}

// With its only sheet gone, the standard repair has no sheet to keep: the workbook stays as it
// is, the copy's analysis says what is left to the salvage, and the copy is not called repaired.
TEST(SheetListRepair, OnlySheetUnreadableLeavesTheListAsItIs)
{
    TempDir dir;
    const Parts parts = sound_workbook_parts();
    write_file(dir / "a.xlsx", with_unreadable(parts, SHEET1));

    const Outcome out = repair(dir / "a.xlsx");

    EXPECT_EQ(out.report.repaired_actions,
              (std::vector<std::string>{
                  "Pominięto nieczytelną część: " + SHEET1,
                  "Usunięto osieroconą relację: xl/_rels/workbook.xml.rels -> worksheets/sheet1.xml"}));
    EXPECT_FALSE(out.report.success);
    ZipArchive copy(out.report.output_path);
    EXPECT_EQ(copy.read(WORKBOOK), part_of(parts, WORKBOOK));
    const RepairReport check = OfficeRepairEngine().analyze(out.report.output_path);
    EXPECT_EQ(check.findings,
              (std::vector<Finding>{{"ERROR", "DANGLING_RELATIONSHIP_ID",
                                     "Odwołanie rId1 w części xl/workbook.xml nie wskazuje żadnej relacji.",
                                     WORKBOOK, true}}));
}

// Beyond the sheet list, the standard repair removes references through relationships a part
// lacks: those the source lacked already, and those that went with a part it left out.
TEST(SheetListRepair, OtherReferencesThroughLostRelationshipsGo)
{
    const std::string DRAWING = "xl/drawings/drawing1.xml";
    const std::string IMAGE = "xl/media/image1.png";
    Parts drawn = sound_workbook_parts();
    put_part(drawn, DRAWING,
             "<?xml version=\"1.0\"?><wsDr xmlns=\"urn:d\" xmlns:r=\"" + std::string(NS_DOC_REL) +
                 "\"><pic><blip r:embed=\"rId1\"/></pic></wsDr>");
    put_part(drawn, "xl/drawings/_rels/drawing1.xml.rels",
             "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
             "relationships\"><Relationship Id=\"rId1\" Type=\"t\" Target=\"../media/image1.png\"/></Relationships>");
    put_part(drawn, IMAGE, "PNG");
    Parts linked = sound_workbook_parts();
    std::string sheet = part_of(linked, SHEET1);
    sheet.insert(sheet.find("<pageMargins"), "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId9\"/></hyperlinks>");
    put_part(linked, SHEET1, sheet);
    Parts external = sound_workbook_parts();
    std::string workbook = part_of(external, WORKBOOK);
    workbook.insert(workbook.find("<calcPr"), "<externalReferences><externalReference r:id=\"rId8\"/></externalReferences>");
    put_part(external, WORKBOOK, workbook);

    struct Case
    {
        const char* label;
        Parts parts;
        std::string unreadable;
        std::vector<std::string> actions;
    } cases[] = {
        {"all held", drawn, "", {}},
        {"an image left out",
         drawn,
         IMAGE,
         {"Pominięto nieczytelną część: " + IMAGE,
          "Usunięto osieroconą relację: xl/drawings/_rels/drawing1.xml.rels -> ../media/image1.png",
          "Usunięto odwołanie do brakującej części: " + DRAWING + " (blip rId1)"}},
        {"a hyperlink the source lacks", linked, "", {"Usunięto odwołanie do brakującej części: " + SHEET1 + " (hyperlink rId9)"}},
        // The sheet entries keep their ids; a pointer goes with the collection it leaves empty.
        {"a workbook's external reference",
         external,
         "",
         {"Usunięto odwołanie do brakującej części: " + WORKBOOK + " (externalReference rId8)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::vector<ZipItem> items = items_of(c.parts);
        for (ZipItem& item : items)
            if (item.name == c.unreadable) item.crc_override = 0x12345678;
        write_file(dir / "a.xlsx", build_zip(items));

        const Outcome out = repair(dir / "a.xlsx");

        EXPECT_EQ(out.report.repaired_actions, c.actions);
        for (const Finding& f : OfficeRepairEngine().analyze(out.report.output_path).findings)
            EXPECT_NE(f.code, "DANGLING_RELATIONSHIP_ID") << f.message;
    }
}
