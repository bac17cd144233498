/*
 * Checks how archives are opened and their entries given back. Each test builds archive bytes with
 * build_zip, writes them into a temporary folder and opens the file as a ZipArchive or asks
 * has_end_record about it. A damaged directory has to fail at opening with an EngineError, while
 * damage to one entry has to wait until that entry is read and then carry a kind. The helpers in
 * the middle make deflate streams that break off or go bad, for the test of reading in pieces.
 */
#include "engine/zip/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

TEST(ZipReader, EndRecordTest)
{
    TempDir dir;
    const std::string plain = build_zip({ZipItem{.name = "a.xml", .data = "<a/>"}});
    // The end record takes 22 bytes and its comment at most 65535, together 65557. One stray byte
    // behind them puts the signature 65558 bytes from the end, the furthest place the search
    // reaches; two put it at 65559.
    const std::string longest_comment =
        build_zip({ZipItem{.name = "a.xml", .data = "<a/>"}}, {.comment = std::string(65535, 'c')});
    // In the case with the signature too close to the end, only 14 bytes remain from the signature
    // on, fewer than the 22 of an end record, so the signature alone does not count.
    struct Case
    {
        const char* label;
        std::string bytes;
        bool expected;
    } cases[] = {
        {"plain archive", plain, true},
        {"archive with comment",
         build_zip({ZipItem{.name = "a.xml", .data = "<a/>"}}, {.comment = "komentarz"}), true},
        {"empty file", "", false},
        {"text file", "To nie jest archiwum.\n", false},
        {"end record cut short", plain.substr(0, plain.size() - 5), false},
        {"signature too close to the end", "xxxxPK\x05\x06" + std::string(10, '\0'), false},
        // The search covers the last 64 KiB + 22 bytes: a record that far from the end is found,
        // one byte further is not.
        {"longest comment and one byte behind it", longest_comment + "!", true},
        {"longest comment and two bytes behind it", longest_comment + "!!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(has_end_record(write_zip(dir, c.bytes)), c.expected);
    }
    // A path that cannot be read as a file gives false, not an exception.
    EXPECT_FALSE(has_end_record(dir.path().string()));  // a folder
    EXPECT_FALSE(has_end_record((dir / "nothing.zip").string()));
}

TEST(ZipReader, NamesAreDecodedSlashedAndShowTheirNuls)
{
    TempDir dir;
    // Names with a NUL are given with their length, since a string built from the bare literal
    // would end at the first NUL. The last name has five bytes: a, a backslash, the digit 0 and
    // two NULs.
    const std::string bytes = build_zip({
        ZipItem{.name = "caf\x82.xml", .data = "1"},                    // code page 437: é
        ZipItem{.name = "zażółć.xml", .data = "2", .utf8_flag = true},  // UTF-8
        ZipItem{.name = std::string("cut\0tail.xml", 12), .data = "3"},
        ZipItem{.name = "xl\\worksheets\\sheet1.xml", .data = "4"},
        ZipItem{.name = "bad\xff.xml", .data = "5", .utf8_flag = true},
        // A NUL is no end of the name, so this is no second "cut"; a stored backslash beside it
        // stays a slash, so the shown NUL is told from it.
        ZipItem{.name = std::string("cut\0", 4), .data = "6", .utf8_flag = true},
        ZipItem{.name = std::string("a\\0\0\0", 5), .data = "7"},
    });
    ZipArchive zip(write_zip(dir, bytes));
    // A NUL is shown as a backslash and the digit 0, a stored backslash as a slash, and the byte
    // 0xFF, which is not valid UTF-8, as U+FFFD.
    EXPECT_EQ(zip.names(),
              (std::vector<std::string>{"café.xml", "zażółć.xml", "cut\\0tail.xml", "xl/worksheets/sheet1.xml",
                                        "bad\xEF\xBF\xBD.xml", "cut\\0", "a/0\\0\\0"}));
    EXPECT_EQ(zip.read("cut\\0tail.xml"), "3");
    EXPECT_EQ(zip.read("xl/worksheets/sheet1.xml"), "4");
    EXPECT_EQ(zip.last_index_of("cut"), std::string::npos);
}

TEST(ZipReader, ReadsLastEntryOfANameAndStoredZip64AndPrefixedArchives)
{
    TempDir dir;
    const std::vector<ZipItem> items = {
        ZipItem{.name = "x.xml", .data = "first"},
        ZipItem{.name = "y.bin", .data = std::string(1000, 'y'), .method = 0},
        ZipItem{.name = "x.xml", .data = "last"},
    };
    for (const bool zip64 : {false, true}) {
        // The prefix goes in front of finished archive bytes, so with the stub the offsets
        // recorded inside are 7 too small and the reader has to make up for the shift.
        for (const std::string& prefix : {std::string(), std::string("#!stub\n")}) {
            SCOPED_TRACE(std::string(zip64 ? "zip64" : "classic") + (prefix.empty() ? "" : " with prefix"));
            ZipArchive zip(write_zip(dir, prefix + build_zip(items, {.force_zip64 = zip64})));
            EXPECT_EQ(zip.names(), (std::vector<std::string>{"x.xml", "y.bin", "x.xml"}));
            // By name the later of the two x.xml entries wins; the earlier one can still be read
            // by its index.
            EXPECT_EQ(zip.read("x.xml"), "last");
            EXPECT_EQ(zip.read(0), "first");
            EXPECT_EQ(zip.read("y.bin"), std::string(1000, 'y'));
        }
    }
}

TEST(ZipReader, DamagedDirectoryFailsToOpen)
{
    TempDir dir;
    const std::string path = write_zip(
        dir, build_zip({ZipItem{.name = "a.xml", .data = "<a/>"}, ZipItem{.name = "b.xml", .data = "<b/>"}},
                       {.truncate_central_directory = true}));
    // The end record is whole, so this check still says yes; only opening, which needs the
    // directory, finds the damage.
    EXPECT_TRUE(has_end_record(path));
    EXPECT_THROW(ZipArchive{path}, EngineError);
}

TEST(ZipReader, EntryFailuresCarryTheirKind)
{
    TempDir dir;
    struct Case
    {
        const char* label;
        ZipItem item;
        std::string kind;
        // Within these cases it is true together with BadZipFile and false for the other kinds. A
        // stream that merely stops early belongs to the first group, one that is not deflate data
        // to the second.
        bool entry_check;
    } cases[] = {
        {"wrong CRC", ZipItem{.name = "e", .data = "abc", .crc_override = 1234}, "BadZipFile", true},
        {"stored, wrong CRC", ZipItem{.name = "e", .data = "abc", .method = 0, .crc_override = 1},
         "BadZipFile", true},
        {"bad local signature", ZipItem{.name = "e", .data = "abc", .bad_local_signature = true},
         "BadZipFile", true},
        {"local name differs", ZipItem{.name = "e", .data = "abc", .local_name = "f"}, "BadZipFile", true},
        {"encrypted", ZipItem{.name = "e", .data = "abc", .encrypted_flag = true}, "EncryptedEntry", false},
        {"unsupported method", ZipItem{.name = "e", .data = "abc", .method = 12}, "UnsupportedMethod", false},
        {"not deflate data",
         ZipItem{.name = "e", .data = "abc", .raw_compressed = std::string("\xff\xff\xff\xff", 4)},
         "DataError", false},
        {"deflate stream cut short",
         ZipItem{.name = "e", .data = "abc", .raw_compressed = std::string("\x4b\x4c", 2)}, "BadZipFile",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Opening stands outside the try, so an exception here would fail the test: these faults
        // must not show before the entry is read.
        ZipArchive zip(write_zip(dir, build_zip({c.item})));
        try {
            zip.read("e");
            ADD_FAILURE() << "read succeeded";
        } catch (const EntryReadError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.entry_check(), c.entry_check);
            EXPECT_EQ(e.entry(), "e");
            EXPECT_NE(std::string(e.what()).find("e"), std::string::npos);
        }
    }
}

TEST(ZipReader, LocalHeaderPastTheEndIsAnEntryCheckFailure)
{
    TempDir dir;
    std::string bytes = build_zip({ZipItem{.name = "a.xml", .data = "<a/>", .method = 0}});
    // Point the directory record's local header offset (at 42 within the record) far away.
    const size_t cd = bytes.rfind(std::string("PK\x01\x02", 4));
    // The four bytes are little-endian, so the offset becomes 0x7F000000, far past the end of this
    // small file yet below the 0xFFFFFFFF that marks a ZIP64 value.
    bytes[cd + 42] = '\x00';
    bytes[cd + 43] = '\x00';
    bytes[cd + 44] = '\x00';
    bytes[cd + 45] = '\x7f';
    ZipArchive zip(write_zip(dir, bytes));
    try {
        zip.read("a.xml");
        ADD_FAILURE() << "read succeeded";
    } catch (const EntryReadError& e) {
        EXPECT_TRUE(e.entry_check());
    }
}

TEST(ZipReader, WrongEntryCountInTheEndRecordIsNotTrusted)
{
    TempDir dir;
    std::string bytes =
        build_zip({ZipItem{.name = "a.xml", .data = "<a/>"}, ZipItem{.name = "b.xml", .data = "<b/>"}});
    // Without an archive comment the end record is the last 22 bytes. Its two counts start at 8
    // and 10, and setting their low bytes turns 2 into 7.
    const size_t end = bytes.size() - 22;
    bytes[end + 8] = '\x07';   // entries on this disk
    bytes[end + 10] = '\x07';  // entries in all
    ZipArchive zip(write_zip(dir, bytes));
    EXPECT_EQ(zip.names(), (std::vector<std::string>{"a.xml", "b.xml"}));
    EXPECT_EQ(zip.read("b.xml"), "<b/>");
}

namespace {

// Raw deflate of `first`, flushed to a byte boundary, followed by `tail` as it is.
std::string deflate_then(const std::string& first, const std::string& tail)
{
    z_stream zs{};
    // Negative window bits give raw deflate without the zlib header and checksum, the form in
    // which ZIP stores it.
    deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers a stream ended with Z_FINISH; the 64 bytes on top leave room for what a
    // full flush adds.
    std::string out(deflateBound(&zs, first.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(first.data()));
    zs.avail_in = static_cast<uInt>(first.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // With no tail the stream is finished and valid. With one it is only flushed, so no final
    // block is written and an inflater goes on into the tail as if it were the next block.
    deflate(&zs, tail.empty() ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out + tail;
}

std::string noise(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        // The arithmetic wraps at 32 bits from a fixed start, so the bytes are the same in each
        // run. The top byte is taken because the low bits of such a generator repeat after few
        // steps.
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

}  // namespace

// Entries much larger than one piece of stored bytes come out whole however they are asked
// for; a damaged stream gives what it could inflate before it fails, and a cut one is told by
// its CRC-32 once it has ended.
TEST(ZipReader, EntriesAreReadInPieces)
{
    TempDir dir;
    // The first 300000 bytes do not shrink and the second 300000 shrink to almost nothing, so the
    // deflate stream is about 300000 bytes long and half of it yields about 150000 bytes.
    const std::string data = noise(300000) + std::string(300000, 'a');
    const std::string cut = deflate_then(data, "");
    const std::string half = data.substr(0, data.size() / 2);
    ZipArchive zip(write_zip(
        dir, build_zip({ZipItem{.name = "deflated", .data = data},
                        ZipItem{.name = "stored", .data = data, .method = 0},
                        ZipItem{.name = "cut", .data = data, .raw_compressed = cut.substr(0, cut.size() / 2)},
                        ZipItem{.name = "damaged",
                                .data = data,
                                .raw_compressed = deflate_then(half, std::string(64, '\xFF'))}})));
    for (size_t index : {size_t(0), size_t(1)}) {
        // The last size, 1048576, is larger than the whole entry of 600000 bytes.
        for (size_t piece : {size_t(1), size_t(4000), size_t(1) << 20}) {
            SCOPED_TRACE(piece);
            const auto stream = zip.open(index);
            std::string got;
            std::string buf(piece, '\0');
            while (const size_t n = stream->read(buf.data(), buf.size())) got.append(buf, 0, n);
            EXPECT_EQ(got, data);
            EXPECT_EQ(stream->read(buf.data(), buf.size()), 0u);
        }
    }
    struct Case
    {
        size_t index;
        const char* kind;
        bool entry_check;
        // Both limits come to 150000: 600000 / 4 for the cut entry and 300000 / 2 for the damaged
        // one.
        size_t at_least;  // bytes given before the failure
    } cases[] = {{2, "BadZipFile", true, data.size() / 4}, {3, "DataError", false, half.size() / 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto stream = zip.open(c.index);
        std::string buf(4000, '\0');
        try {
            while (stream->read(buf.data(), buf.size())) {
            }
            ADD_FAILURE() << "read to the end";
        } catch (const EntryReadError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.entry_check(), c.entry_check);
        }
        EXPECT_GE(stream->produced(), c.at_least);
        // A whole read reports the failure and does not return the part that could be inflated.
        EXPECT_THROW(zip.read(c.index), EntryReadError);
    }
}
