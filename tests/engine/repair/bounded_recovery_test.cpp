// A broken part larger than the recovery's bound, through the standard repair and the salvage: its
// sound beginning is kept, or the part is left out when it has none, said in an action of loss,
// and nothing else of the package changes. A small bound stands for the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/repair_engine.h"
#include "engine/xml/xml_mend.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

using Texts = std::vector<std::string>;

const std::string SHEET = "xl/worksheets/sheet1.xml";
const std::string HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string OPEN =
    HEAD + "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
const std::string CLOSE = "</sheetData></worksheet>";

std::string row(int r)
{
    const std::string n = std::to_string(r);
    return "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c></row>";
}

std::string rows(int from, int to)
{
    std::string out;
    for (int r = from; r <= to; ++r) out += row(r);
    return out;
}

const std::string ORPHAN = "Usunięto osieroconą relację: xl/_rels/workbook.xml.rels -> worksheets/sheet1.xml";

std::string start_kept(size_t kept, size_t size)
{
    return "Zachowano poprawny początek uszkodzonej części, zbyt dużej, by odtworzyć ją w całości: " + SHEET +
           " (" + std::to_string(kept) + " z " + std::to_string(size) + " bajtów)";
}

std::string left_out(size_t size)
{
    return "Pominięto uszkodzoną część, zbyt dużą, by odtworzyć ją w całości; nie ma ona poprawnego początku: " +
           SHEET + " (" + std::to_string(size) + " bajtów)";
}

}  // namespace

TEST(BoundedRecovery, APartPastTheBoundKeepsItsSoundBeginningOrIsLeftOut)
{
    // Damage after the first cell of row 3: what stands before it is kept, cut behind that
    // cell, and its row, the sheet data and the sheet are closed.
    const std::string broken_tail = OPEN + rows(1, 2) + "<row r=\"3\"><c r=\"A3\"><v>3</v></c><<c r=\"B3\">" +
                                    rows(4, 40) + CLOSE;
    const size_t cut = broken_tail.find("<<");
    const std::string zeros(4096, '\0');
    struct Case
    {
        const char* label;
        std::string sheet;
        Texts repair;   // the standard repair's actions
        Texts salvage;  // the salvage's
        std::string copy;  // the sheet in both copies; empty for none in the repair's
    } cases[] = {
        {"damage behind sound rows", broken_tail, {start_kept(cut, broken_tail.size())},
         {start_kept(cut, broken_tail.size())},
         broken_tail.substr(0, cut) + "</row></sheetData></worksheet>"},
        {"bytes that are no XML from the start", zeros, {left_out(zeros.size()), ORPHAN},
         {left_out(zeros.size()), ORPHAN, "Utworzono pusty arkusz w miejsce utraconych: " + SHEET}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::vector<std::pair<std::string, std::string>> parts = sound_workbook_parts();
        put_part(parts, SHEET, c.sheet);
        write_file(dir / "a.xlsx", build_zip(parts));
        ASSERT_GT(c.sheet.size(), 1024u);
        const RecoveryBound bound(1024);
        const OfficeRepairEngine engine;
        const RepairReport repaired = engine.repair((dir / "a.xlsx").string(), (dir / "n.xlsx").string());
        const RepairReport salvaged = engine.salvage((dir / "a.xlsx").string(), (dir / "s.xlsx").string());
        EXPECT_EQ(repaired.repaired_actions, c.repair);
        EXPECT_EQ(salvaged.repaired_actions, c.salvage);
        EXPECT_TRUE(salvaged.success);
        for (const RepairReport* r : {&repaired, &salvaged}) {
            SCOPED_TRACE(r == &repaired ? "repair" : "salvage");
            ASSERT_FALSE(r->output_path.empty());
            ZipArchive copy(r->output_path);
            // Every other part is as it was; the salvage writes the workbook of a lost sheet from
            // its tree.
            for (const auto& [name, bytes] : parts) {
                if (name == SHEET || name.find("rels") != std::string::npos || name == "[Content_Types].xml" ||
                    (r == &salvaged && c.copy.empty() && name == "xl/workbook.xml"))
                    continue;
                EXPECT_EQ(copy.read(name), bytes) << name;
            }
            if (!c.copy.empty()) {
                EXPECT_EQ(copy.read(SHEET), c.copy);
                EXPECT_NO_THROW(_safe_xml(copy.read(SHEET)));
            }
        }
        if (c.copy.empty()) {
            const std::vector<std::string> names = ZipArchive(repaired.output_path).names();
            EXPECT_EQ(std::find(names.begin(), names.end(), SHEET), names.end());
        }
    }
}

// The bound takes only parts that fail: a sound part past it that declares a document type is
// written from its tree as ever, and one under it that fails is recovered as ever.
TEST(BoundedRecovery, PartsThatNeedNoBoundAreMendedAsEver)
{
    const std::string doctype = HEAD + "<!DOCTYPE worksheet [<!ENTITY n '7'>]>" + OPEN.substr(HEAD.size()) +
                                rows(1, 40) + "<row r=\"41\"><c r=\"A41\"><v>&n;</v></c></row>" + CLOSE;
    const std::string small_broken = OPEN + rows(1, 2) + "<row r=\"3\"><c r=\"A3\"><v>3</v></c><<" + CLOSE;
    struct Case
    {
        const char* label;
        std::string sheet;
        Texts actions;
        std::string holds;
    } cases[] = {
        {"sound part past the bound with a document type", doctype,
         {"Usunięto deklarację typu dokumentu: " + SHEET}, "<v>7</v>"},
        {"broken part under the bound", small_broken, {"Odzyskano strukturę XML: " + SHEET}, row(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::vector<std::pair<std::string, std::string>> parts = sound_workbook_parts();
        put_part(parts, SHEET, c.sheet);
        write_file(dir / "a.xlsx", build_zip(parts));
        const RecoveryBound bound(1024);
        const RepairReport r = OfficeRepairEngine().repair((dir / "a.xlsx").string(), (dir / "n.xlsx").string());
        EXPECT_TRUE(r.success);
        for (const std::string& a : c.actions)
            EXPECT_NE(std::find(r.repaired_actions.begin(), r.repaired_actions.end(), a), r.repaired_actions.end())
                << a;
        EXPECT_NE(ZipArchive(r.output_path).read(SHEET).find(c.holds), std::string::npos);
    }
}
