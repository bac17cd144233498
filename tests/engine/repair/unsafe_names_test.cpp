// Entry names that a program unpacking the copy would write outside its folder, or fold into
// another part's file: the analysis names each, and the repair leaves each out of the copy with
// an action, keeping everything else.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/analysis/entry_names.h"
#include "engine/repair_engine.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

std::vector<std::string> names_in(const std::string& path)
{
    ZipArchive zip(path);
    std::vector<std::string> out;
    for (const auto& e : zip.entries()) out.push_back(e.name);
    return out;
}

}  // namespace

TEST(UnsafeNames, NamesThatLeaveThePackage)
{
    const struct
    {
        const char* name;
        bool escapes;
    } cases[] = {
        {"../../../../tmp/evil.txt", true},
        {"xl/../../evil2.xml", true},
        {"/etc/evil.xml", true},
        {"C:\\evil.xml", true},
        {"C:/evil.xml", true},
        {"xl\\worksheets\\s.xml", true},
        {"xl//a.xml", true},
        {"./a.xml", true},
        {"xl/./a.xml", true},
        {"", true},
        {"a\x01.xml", true},
        {"xl/media/", false},
        {"xl/a..b.xml", false},
        {"xl/.hidden", false},
        {"docProps/core.xml", false},
        {"1:2.xml", false},
        {"xl/\xC5\xBC\xC3\xB3\xC5\x82w.xml", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escapes_package(c.name), c.escapes);
    }
    EXPECT_TRUE(escapes_package(std::string("a\0b.xml", 7)));
}

TEST(UnsafeNames, OfNamesAlikeButForLetterCaseTheReachedOneStays)
{
    const std::vector<std::string> listed = {
        "[CONTENT_TYPES].xml", "[Content_Types].xml", "xl/a.xml", "XL/A.xml", "xl/b.xml", "xl/B.xml"};
    // The content types are reached by name; of a and A neither is, so the first stays; B is a
    // relationship's target.
    EXPECT_EQ(unsafe_entry_names(listed, {"[Content_Types].xml", "xl/B.xml"}),
              (std::set<std::string>{"[CONTENT_TYPES].xml", "XL/A.xml", "xl/b.xml"}));
}

TEST(UnsafeNames, AnalysisNamesThemAndTheRepairLeavesThemOut)
{
    const std::vector<std::string> hostile = {
        "../../../../tmp/evil.txt", "xl/../../evil2.xml", "/etc/evil.xml", "C:\\evil.xml",
        "[CONTENT_TYPES].xml",      "xl/a\x7f.xml"};
    TempDir dir;
    auto parts = sound_workbook_parts();
    std::vector<ZipItem> items;
    for (const auto& [name, data] : parts) items.push_back(ZipItem{.name = name, .data = data});
    for (const std::string& name : hostile)
        items.push_back(ZipItem{
            .name = name,
            .data = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
                    "Extension=\"exe\" ContentType=\"application/octet-stream\"/></Types>"});
    const auto source = dir / "a.xlsx";
    write_file(source, build_zip(items));

    const RepairReport analysis = OfficeRepairEngine().analyze(source.string());
    std::vector<Finding> expected;
    // The reader takes a backslash for the folder separator it stands for.
    std::vector<std::string> read = hostile;
    read[3] = "C:/evil.xml";
    for (const std::string& name : read)
        expected.push_back(
            {"WARNING", "UNSAFE_ENTRY_PATH", "Niebezpieczna nazwa wpisu ZIP: " + name, name, true});
    EXPECT_EQ(analysis.findings, expected);

    std::vector<std::string> log;
    const RepairReport repair = OfficeRepairEngine().repair(
        source.string(), "", [&](const std::string& line) { log.push_back(line); });
    ASSERT_TRUE(repair.success);
    std::vector<std::string> actions;
    for (const std::string& name : read) actions.push_back("Pominięto wpis o niebezpiecznej nazwie: " + name);
    EXPECT_EQ(repair.repaired_actions, actions);
    std::vector<std::string> sound;
    for (const auto& [name, data] : parts) sound.push_back(name);
    EXPECT_EQ(names_in(repair.output_path), sound);
    EXPECT_EQ(OfficeRepairEngine().analyze(repair.output_path).findings.at(0).code, "NO_PROBLEMS");

    // The salvage judges the names it reads itself, since it also reads packages the analysis
    // cannot open; it leaves out the same entries and declares no content type for them.
    // A name with a control character it leaves out as a damaged name, as it always has.
    const RepairReport salvage = OfficeRepairEngine().salvage(source.string());
    ASSERT_TRUE(salvage.success);
    actions.back() = "Pominięto część o uszkodzonej nazwie: xl/a?.xml";
    for (const std::string& action : actions)
        EXPECT_NE(std::find(salvage.repaired_actions.begin(), salvage.repaired_actions.end(), action),
                  salvage.repaired_actions.end())
            << action;
    EXPECT_EQ(names_in(salvage.output_path), sound);
    EXPECT_EQ(OfficeRepairEngine().analyze(salvage.output_path).findings.at(0).code, "NO_PROBLEMS");
}

TEST(UnsafeNames, RepeatedNamesSayWhichEntryWasLeftOut)
{
    TempDir dir;
    std::vector<ZipItem> items;
    for (const auto& [name, data] : sound_workbook_parts())
        items.push_back(ZipItem{.name = name, .data = data});
    items.push_back(ZipItem{.name = "docProps/app.xml", .data = "<Properties>1</Properties>"});
    items.push_back(ZipItem{.name = "docProps/app.xml", .data = "<Properties>2</Properties>"});
    const auto source = dir / "a.xlsx";
    write_file(source, build_zip(items));
    for (const bool salvage : {false, true}) {
        SCOPED_TRACE(salvage ? "salvage" : "repair");
        const RepairReport r = salvage ? OfficeRepairEngine().salvage(source.string())
                                       : OfficeRepairEngine().repair(source.string());
        ASSERT_TRUE(r.success);
        EXPECT_EQ(std::count(r.repaired_actions.begin(), r.repaired_actions.end(),
                             "Pominięto powtórzony wpis ZIP: docProps/app.xml"),
                  1);
        ZipArchive copy(r.output_path);
        EXPECT_EQ(copy.read("docProps/app.xml"), "<Properties>2</Properties>");
    }
}

// A NUL in a stored name ends no name: the entry is unsafe to unpack, shown with "\0" where the
// NUL stands, left out of both repairs, and never taken for the part whose name precedes the NUL,
// whose own data reach the copy.
TEST(UnsafeNames, ANulInANameHidesNoPartAndIsLeftOut)
{
    const auto parts = sound_workbook_parts();
    std::string real_sheet;
    for (const auto& [name, data] : parts)
        if (name == "xl/worksheets/sheet1.xml") real_sheet = data;
    std::string hidden_sheet = real_sheet;
    hidden_sheet.replace(hidden_sheet.find("12.5"), 4, "666");
    std::vector<std::string> sound;
    for (const auto& [name, data] : parts) sound.push_back(name);

    const struct
    {
        std::string stored;
        std::string shown;
    } cases[] = {
        {std::string("xl/worksheets/sheet1.xml\0x", 26), "xl/worksheets/sheet1.xml\\0x"},
        {std::string("xl/nul\0name.xml", 15), "xl/nul\\0name.xml"},
    };
    for (const auto& c : cases) {
        // The directory's name, or (with the directory cut off) the local header's alone, which
        // only the salvage reads.
        for (const bool local_only : {false, true}) {
            SCOPED_TRACE(c.shown + (local_only ? ", local header" : ", directory"));
            TempDir dir;
            std::vector<ZipItem> items = items_of(parts);
            items.push_back(ZipItem{.name = c.stored, .data = hidden_sheet});
            const auto source = dir / "a.xlsx";
            write_file(source, build_zip(items, {.truncate_central_directory = local_only}));
            const std::string left_out = "Pominięto wpis o niebezpiecznej nazwie: " + c.shown;

            if (!local_only) {
                EXPECT_EQ(OfficeRepairEngine().analyze(source.string()).findings,
                          (std::vector<Finding>{{"WARNING", "UNSAFE_ENTRY_PATH",
                                                 "Niebezpieczna nazwa wpisu ZIP: " + c.shown, c.shown, true}}));
                std::vector<std::string> log;
                const RepairReport repair = OfficeRepairEngine().repair(
                    source.string(), "", [&](const std::string& line) { log.push_back(line); });
                ASSERT_TRUE(repair.success);
                EXPECT_EQ(repair.repaired_actions, std::vector<std::string>{left_out});
                EXPECT_NE(std::find(log.begin(), log.end(), left_out), log.end());
                EXPECT_EQ(names_in(repair.output_path), sound);
                EXPECT_EQ(ZipArchive(repair.output_path).read("xl/worksheets/sheet1.xml"), real_sheet);
            }

            const RepairReport salvage = OfficeRepairEngine().salvage(source.string());
            ASSERT_TRUE(salvage.success);
            EXPECT_EQ(std::count(salvage.repaired_actions.begin(), salvage.repaired_actions.end(), left_out), 1);
            EXPECT_EQ(names_in(salvage.output_path), sound);
            EXPECT_EQ(ZipArchive(salvage.output_path).read("xl/worksheets/sheet1.xml"), real_sheet);
        }
    }
}
