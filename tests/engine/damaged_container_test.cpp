// Damage of the container itself: a central directory that cannot be read, an entry encrypted
// with the ZIP password, one whose data do not inflate or whose method is unknown. The analysis
// reports each as a finding; the standard repair stops before writing anything where the
// directory is lost and leaves the unreadable entries out otherwise; the salvage writes a copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/repair_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

constexpr const char* SALVAGE_POINTER =
    ". Spróbuj ocalić dane (naprawa z ocaleniem danych, ostrevo-cli repair --salvage).";

// The entries of the sound workbook and, last, a picture that no XML pass reads.
std::vector<ZipItem> workbook_items()
{
    std::vector<ZipItem> items = items_of(sound_workbook_parts());
    items.push_back({.name = "xl/media/image1.png", .data = std::string("\x89PNG\r\n\x1a\n obraz", 15)});
    return items;
}

size_t index_of(const std::vector<ZipItem>& items, const std::string& name)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].name == name) return i;
    ADD_FAILURE() << "no entry " << name;
    return 0;
}

// The position of the end-of-central-directory record in a package the builder wrote (no comment).
size_t end_record(const std::string& zip) { return zip.size() - 22; }

std::string with_directory_offset_past_its_place()
{
    std::string zip = build_zip(workbook_items());
    const size_t past = zip.size();  // the directory would begin where the file ends
    for (size_t i = 0; i < 4; ++i)
        zip[end_record(zip) + 16 + i] = static_cast<char>((past >> (8 * i)) & 0xFF);
    return zip;
}

// The first record of the directory with `bytes` written at `offset` within it.
std::string with_directory_record_changed(size_t offset, const std::string& bytes)
{
    std::string zip = build_zip(workbook_items());
    zip.replace(zip.find(std::string("PK\x01\x02", 4)) + offset, bytes.size(), bytes);
    return zip;
}

std::vector<Finding> findings_for(const std::string& bytes, const std::string& name = "p.xlsx")
{
    TempDir dir;
    write_file(dir / name, bytes);
    return OfficeRepairEngine().analyze((dir / name).string()).findings;
}

bool holds(const std::vector<Finding>& findings, const Finding& f)
{
    return std::find(findings.begin(), findings.end(), f) != findings.end();
}

std::vector<std::string> codes_of(const std::vector<Finding>& findings)
{
    std::vector<std::string> out;
    for (const Finding& f : findings) out.push_back(f.code);
    return out;
}

}  // namespace

// A directory that cannot be read leaves the report with that one finding, naming the reader's
// reason and pointing to the salvage; the repair writes nothing (no backup either) and says
// why in the same words; the salvage reads the entries without it and writes a copy.
TEST(DamagedContainer, LostDirectoryIsOneFindingAndOnlyTheSalvageGoesOn)
{
    const struct
    {
        const char* label;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"directory offset past its place", with_directory_offset_past_its_place(),
         "Uszkodzony katalog centralny ZIP: nieprawidłowe położenie katalogu"},
        {"directory cut short", build_zip(workbook_items(), {.truncate_central_directory = true}),
         "Uszkodzony katalog centralny ZIP: nieprawidłowe położenie katalogu"},
        {"record signature damaged", with_directory_record_changed(0, "XXXX"),
         "Uszkodzony katalog centralny ZIP: błędna sygnatura rekordu wpisu"},
        {"record name longer than the directory", with_directory_record_changed(28, "\xff\xff"),
         "Uszkodzony katalog centralny ZIP: ucięty rekord wpisu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string message = "Uszkodzony kontener ZIP: " + c.reason + SALVAGE_POINTER;
        const Finding expected{"ERROR", "ZIP_DAMAGED", message, "", true};
        EXPECT_EQ(findings_for(c.bytes), std::vector<Finding>{expected});

        TempDir dir;
        write_file(dir / "p.xlsx", c.bytes);
        const std::string source = (dir / "p.xlsx").string();
        std::vector<std::string> log;
        const RepairReport repaired =
            OfficeRepairEngine().repair(source, "", [&](const std::string& l) { log.push_back(l); });
        EXPECT_EQ(repaired.findings, std::vector<Finding>{expected});
        EXPECT_EQ(log, (std::vector<std::string>{"Analiza: p.xlsx",
                                                 "Nie można automatycznie naprawić: " + message}));
        EXPECT_FALSE(repaired.success);
        EXPECT_EQ(repaired.output_path, "");
        EXPECT_EQ(repaired.backup_path, "");
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"p.xlsx"});

        const RepairReport salvaged = OfficeRepairEngine().salvage(source);
        // The salvage is what the finding points to: its report gives the reason alone.
        EXPECT_EQ(salvaged.findings.at(0),
                  (Finding{"ERROR", "ZIP_DAMAGED", "Uszkodzony kontener ZIP: " + c.reason, "", true}));
        EXPECT_TRUE(salvaged.success);
        EXPECT_EQ(read_file(dir / "p.xlsx"), c.bytes);
    }
}

// An entry that cannot be read is named once, in directory order with the CRC test, which goes
// on past it (and still stops at the first failed check); an XML part among them is broken XML
// as well, and the later steps run. The repair leaves each such entry out and writes its copy.
TEST(DamagedContainer, UnreadableEntriesAreFindingsAndTheRepairLeavesThemOut)
{
    const std::string styles = "xl/styles.xml";
    const std::string image = "xl/media/image1.png";
    struct Case
    {
        const char* label;
        std::vector<ZipItem> items;
        std::vector<Finding> in_order;  // these findings, in this order, among the report's
        std::vector<std::string> skipped;
    };
    auto damaged = [&](const std::string& name, auto&& damage) {
        std::vector<ZipItem> items = workbook_items();
        damage(items[index_of(items, name)]);
        return items;
    };
    auto encrypt = [](ZipItem& i) { i.encrypted_flag = true; };
    auto garble = [](ZipItem& i) { i.raw_compressed = std::string("\xff\xfe\xfd", 3); };
    auto unknown_method = [](ZipItem& i) { i.method = 12; };

    std::vector<ZipItem> ahead_of_check = damaged(styles, encrypt);
    ahead_of_check[index_of(ahead_of_check, image)].crc_override = 9;
    std::vector<ZipItem> behind_check = damaged(image, garble);
    behind_check[index_of(behind_check, "_rels/.rels")].crc_override = 9;

    const Case cases[] = {
        {"encrypted XML part",
         damaged(styles, encrypt),
         {{"ERROR", "ENCRYPTED_ENTRY", "Część zaszyfrowana hasłem ZIP: " + styles, styles, true},
          {"ERROR", "BROKEN_XML", "Uszkodzony XML: " + styles + " (EncryptedEntry)", styles, true}},
         {styles}},
        {"encrypted picture",
         damaged(image, encrypt),
         {{"ERROR", "ENCRYPTED_ENTRY", "Część zaszyfrowana hasłem ZIP: " + image, image, true}},
         {image}},
        {"garbage deflate data in an XML part",
         damaged(styles, garble),
         {{"ERROR", "UNREADABLE_ENTRY", "Nie można odczytać części: " + styles + " (DataError)", styles,
           true},
          {"ERROR", "BROKEN_XML", "Uszkodzony XML: " + styles + " (DataError)", styles, true}},
         {styles}},
        {"garbage deflate data in a picture",
         damaged(image, garble),
         {{"ERROR", "UNREADABLE_ENTRY", "Nie można odczytać części: " + image + " (DataError)", image, true}},
         {image}},
        {"unsupported method",
         damaged(image, unknown_method),
         {{"ERROR", "UNREADABLE_ENTRY", "Nie można odczytać części: " + image + " (UnsupportedMethod)", image,
           true}},
         {image}},
        {"an unreadable entry ahead of a failed check",
         ahead_of_check,
         {{"ERROR", "ENCRYPTED_ENTRY", "Część zaszyfrowana hasłem ZIP: " + styles, styles, true},
          {"ERROR", "CRC_ERROR", "Błąd CRC w części: " + image, image, true},
          {"ERROR", "BROKEN_XML", "Uszkodzony XML: " + styles + " (EncryptedEntry)", styles, true}},
         {styles, image}},
        {"an unreadable entry behind a failed check is not reached",
         behind_check,
         {{"ERROR", "CRC_ERROR", "Błąd CRC w części: _rels/.rels", "_rels/.rels", true}},
         {"_rels/.rels", image}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_file(dir / "p.xlsx", build_zip(c.items));
        const std::string source = (dir / "p.xlsx").string();
        const RepairReport analysed = OfficeRepairEngine().analyze(source);
        size_t at = 0;
        for (const Finding& f : analysed.findings)
            if (at < c.in_order.size() && f == c.in_order[at]) ++at;
        EXPECT_EQ(at, c.in_order.size()) << testing::PrintToString(codes_of(analysed.findings));
        size_t named = 0;  // each unreadable entry once, and only those the CRC test reached
        for (const Finding& f : analysed.findings)
            named += f.code == "ENCRYPTED_ENTRY" || f.code == "UNREADABLE_ENTRY";
        size_t expected_named = 0;
        for (const Finding& f : c.in_order)
            expected_named += f.code == "ENCRYPTED_ENTRY" || f.code == "UNREADABLE_ENTRY";
        EXPECT_EQ(named, expected_named);
        EXPECT_FALSE(holds(analysed.findings,
                           {"INFO", "NO_PROBLEMS", "Nie wykryto typowych uszkodzeń struktury OOXML."}));

        const RepairReport repaired = OfficeRepairEngine().repair(source);
        EXPECT_NE(repaired.output_path, "");
        std::vector<std::string> skipped;
        for (const Action& a : repaired.actions)
            if (a.type == ActionType::unreadable_part_skipped) skipped.push_back(a.part);
        EXPECT_EQ(skipped, c.skipped);
        for (const std::string& part : c.skipped)
            EXPECT_NE(std::find(repaired.repaired_actions.begin(), repaired.repaired_actions.end(),
                                "Pominięto nieczytelną część: " + part),
                      repaired.repaired_actions.end());

        const RepairReport salvaged = OfficeRepairEngine().salvage(source, (dir / "s.xlsx").string());
        ASSERT_GE(salvaged.findings.size(), analysed.findings.size());
        EXPECT_TRUE(
            std::equal(analysed.findings.begin(), analysed.findings.end(), salvaged.findings.begin()));
        EXPECT_NE(salvaged.output_path, "");
    }
}
