// The fixture builder is checked against an independent reader (Info-ZIP's unzip), so that a
// fault in the builder cannot hide behind the same fault in the engine's reader.
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace ostrevo::test {
namespace {

// Info-ZIP's `unzip -v` prints its version and exits with 0, while a shell that can't find the
// program returns a non-zero status. Tests that need the tool skip on false, so a machine without
// it reports no failure.
bool have_unzip() { return std::system("unzip -v >/dev/null 2>&1") == 0; }

// The shell's status of `unzip -tqq` on the archive: 0 when every entry tests good.
int unzip_test(const TempDir& dir, const std::string& bytes)
{
    const auto path = dir / "t.zip";
    write_file(path, bytes);
    const std::string cmd = "unzip -tqq '" + path.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

// std::system gives back just a status, so the entry's bytes travel through p.out. A failed run
// returns a marker that equals none of the expected contents, which makes it show up as a plain
// mismatch in the caller's EXPECT_EQ.
std::string unzip_print(const TempDir& dir, const std::string& bytes, const std::string& name)
{
    const auto path = dir / "p.zip";
    const auto out = dir / "p.out";
    write_file(path, bytes);
    const std::string cmd =
        "unzip -p '" + path.string() + "' '" + name + "' >'" + out.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return "<unzip failed>";
    return read_file(out);
}

TEST(ZipBuilder, ArchivesReadBackWithAnIndependentReader)
{
    if (!have_unzip()) GTEST_SKIP() << "unzip not installed";
    TempDir dir;
    std::string big(200000, 'x');
    // Every seventh byte becomes a letter: 'a' at 0, 'h' at 7, 'o' at 14. As 7 and 26 share no
    // factor, all 26 letters take a turn before the pattern repeats after 182 bytes.
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);

    ZipItem deflated{.name = "xl/worksheets/sheet1.xml", .data = big};
    ZipItem stored{.name = "docProps/app.xml", .data = "<Properties/>", .method = 0};
    ZipItem utf8{.name = "xl/media/\xc5\xbc\xc3\xb3\xc5\x82w.png", .data = "\x89PNG", .utf8_flag = true};
    ZipItem empty{.name = "xl/empty.bin", .data = ""};
    ZipItem folder{.name = "xl/media/", .data = "", .method = 0};

    struct Case
    {
        const char* label;
        ZipOptions options;
    };
    // Both options change what stands around the end record: a comment follows it, so it no longer
    // closes the file, and ZIP64 puts further records in front of it.
    const Case cases[] = {
        {"plain", {}},
        {"with comment", {.comment = "archive comment"}},
        {"zip64", {.force_zip64 = true}},
        {"zip64 with comment", {.comment = "c", .force_zip64 = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string zip = build_zip({deflated, stored, utf8, empty, folder}, c.options);
        EXPECT_EQ(unzip_test(dir, zip), 0);
        EXPECT_EQ(unzip_print(dir, zip, deflated.name), big);
        EXPECT_EQ(unzip_print(dir, zip, stored.name), stored.data);
    }
    for (const auto& parts : {sound_workbook_parts(), sound_document_parts()}) {
        const std::string zip = build_zip(parts);
        EXPECT_EQ(unzip_test(dir, zip), 0);
        // Each list must hold at least three parts. unzip takes the name as a pattern, so one with
        // brackets, such as [Content_Types].xml, would not match itself here.
        EXPECT_EQ(unzip_print(dir, zip, parts[2].first), parts[2].second);
    }
}

TEST(ZipBuilder, DamageKnobsAreSeenByAnIndependentReader)
{
    if (!have_unzip()) GTEST_SKIP() << "unzip not installed";
    TempDir dir;
    const ZipItem good{.name = "a.xml", .data = "<a>content content content</a>"};
    ZipItem bad_crc = good;
    bad_crc.crc_override = 0x12345678;
    ZipItem bad_sig = good;
    bad_sig.bad_local_signature = true;
    ZipItem garbage = good;
    // The low three bits of 0xFF announce a final block of the reserved type 3, so inflating fails
    // at the first block.
    garbage.raw_compressed = std::string("\xff\xff\xff\xff\xff", 5);
    // The data field is empty, so the entry tests good just when its recorded sizes and CRC-32
    // describe the raw bytes.
    ZipItem stored_raw{.name = "a.xml", .data = "", .method = 0, .raw_compressed = "verbatim"};

    struct Case
    {
        const char* label;
        std::vector<ZipItem> items;
        ZipOptions options;
        bool tests_good;
    };
    const Case cases[] = {
        {"wrong crc", {bad_crc}, {}, false},
        {"bad local signature", {good, bad_sig}, {}, false},
        {"data that cannot be inflated", {garbage}, {}, false},
        {"truncated directory", {good, good, good}, {.truncate_central_directory = true}, false},
        {"raw stored bytes are the content", {stored_raw}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int rc = unzip_test(dir, build_zip(c.items, c.options));
        if (c.tests_good)
            EXPECT_EQ(rc, 0);
        else
            EXPECT_NE(rc, 0);
    }
    EXPECT_EQ(unzip_print(dir, build_zip({stored_raw}), "a.xml"), "verbatim");
}

TEST(ZipBuilder, LocalNameAndFlagsGoWhereAsked)
{
    const ZipItem item{.name = "central.xml",
                       .data = "x",
                       .method = 0,
                       .utf8_flag = true,
                       .encrypted_flag = true,
                       .local_name = "local.xml"};
    const std::string zip = build_zip({item});
    // ZIP fields are little-endian. The casts to uint8_t keep a byte of 0x80 or more from being
    // sign-extended into the upper bits.
    auto u16 = [&](size_t at) {
        return static_cast<uint8_t>(zip[at]) | static_cast<uint8_t>(zip[at + 1]) << 8;
    };
    // The first local header starts at 0 and has 30 fixed bytes before its name.
    EXPECT_EQ(zip.substr(30, 9), "local.xml");
    EXPECT_EQ(u16(6), 0x0801);  // local flags: bit 11 and bit 0
    const size_t cd = zip.find("PK\x01\x02");
    ASSERT_NE(cd, std::string::npos);
    // A directory record has one more version field than a local header, so its flags sit at 8
    // instead of 6, and its name follows 46 fixed bytes.
    EXPECT_EQ(u16(cd + 8), 0x0801);
    EXPECT_EQ(zip.substr(cd + 46, 11), "central.xml");
}

}  // namespace
}  // namespace ostrevo::test
