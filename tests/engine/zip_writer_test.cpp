/*
 * Exercises write_package by taking apart the bytes it leaves on disk and comparing them with the
 * parts that went in. parse follows the end record to the central directory and from there to the
 * local headers, inflating the data, so flags, methods and time stamps are seen as stored. libzip
 * then opens the same path as a second opinion. The three tests cover a map of mixed entries, an
 * empty map, and two paths that cannot be written, where the exact error text and the untouched
 * file system are checked.
 */
#include "engine/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/report.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using ostrevo::EngineError;
using ostrevo::PartMap;
using ostrevo::write_package;
using ostrevo::test::read_file;
using ostrevo::test::TempDir;
using ostrevo::test::write_file;

namespace {

// One central-directory record as stored, with the entry's data inflated from its local
// header. Reading the bytes directly shows what libzip's reading API would smooth over.
struct Record
{
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc = 0;
    uint32_t external_attributes = 0;
    std::string extra;
    std::string data;
};

struct Archive
{
    std::vector<Record> records;
    std::string comment;
};

// Little-endian read: bytes 34 12 give 0x1234. The casts to unsigned char keep bytes of 0x80 and
// above from being sign-extended, and at() throws past the end, so a short file fails the test
// instead of being read out of bounds.
uint16_t u16(const std::string& b, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                 static_cast<unsigned char>(b.at(at + 1)) << 8);
}
uint32_t u32(const std::string& b, size_t at)
{
    return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16;
}

std::string inflate_raw(const std::string& in, size_t size)
{
    std::string out(size, '\0');
    z_stream zs{};
    // Negative window bits select raw deflate, because ZIP entries carry no zlib header or
    // trailer.
    EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // With Z_FINISH and a buffer of exactly the declared size, Z_STREAM_END means the stream fits;
    // the total_out check then catches a stream that ends too early.
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(zs.total_out, size);
    inflateEnd(&zs);
    return out;
}

Archive parse(const std::string& b)
{
    Archive a;
    // The search runs backwards because the end record comes last. ZIP64 records are not read, so
    // the count and offsets must fit the plain 16-bit and 32-bit fields.
    const size_t eocd = b.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos) {
        ADD_FAILURE() << "no end record";
        return a;
    }
    const uint16_t count = u16(b, eocd + 10);
    size_t at = u32(b, eocd + 16);
    a.comment = b.substr(eocd + 22, u16(b, eocd + 20));
    for (uint16_t i = 0; i < count; ++i) {
        EXPECT_EQ(u32(b, at), 0x02014b50u);
        Record r;
        r.flags = u16(b, at + 8);
        r.method = u16(b, at + 10);
        r.dos_time = u16(b, at + 12);
        r.dos_date = u16(b, at + 14);
        r.crc = u32(b, at + 16);
        const uint32_t csize = u32(b, at + 20);
        const uint32_t usize = u32(b, at + 24);
        const uint16_t nlen = u16(b, at + 28), xlen = u16(b, at + 30), clen = u16(b, at + 32);
        r.external_attributes = u32(b, at + 38);
        const uint32_t local = u32(b, at + 42);
        r.name = b.substr(at + 46, nlen);
        r.extra = b.substr(at + 46 + nlen, xlen);
        EXPECT_EQ(u32(b, local), 0x04034b50u) << r.name;
        EXPECT_EQ(b.substr(local + 30, u16(b, local + 26)), r.name);
        // The local extra field may differ in length from the central one, so the data's start is
        // worked out from the local header's own lengths, while the compressed size comes from the
        // central record.
        const std::string raw = b.substr(local + 30 + u16(b, local + 26) + u16(b, local + 28), csize);
        r.data = r.method == 8 ? inflate_raw(raw, usize) : raw;
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(r.data.data()), static_cast<uInt>(r.data.size())),
                  r.crc)
            << r.name;
        a.records.push_back(std::move(r));
        // The fixed part of a central record is 46 bytes, so a 19-byte name with no extra field or
        // comment moves on by 65.
        at += 46 + nlen + xlen + clen;
    }
    return a;
}

// Seconds since the epoch of a DOS date and time read as local time.
time_t dos_to_time(uint16_t date, uint16_t time)
{
    std::tm tm{};
    // DOS years count from 1980 and tm years from 1900; DOS months start at 1 and tm months at 0.
    // The date 0x5A21 splits into 45, 1 and 1, which is 1 January 2025.
    tm.tm_year = (date >> 9) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

bool libzip_accepts(const std::string& path, zip_int64_t entries)
{
    int err = 0;
    // ZIP_CHECKCONS makes libzip compare the local headers with the central directory, which a
    // plain open does not do.
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) return false;
    const bool ok = zip_get_num_entries(za, 0) == entries;
    zip_discard(za);
    return ok;
}

}  // namespace

TEST(ZipWriter, WritesEveryPartInMapOrderAsDeflatedEntries)
{
    std::string binary;
    for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 7919) >> 3));
    struct Case
    {
        std::string name;
        std::string content;
        bool utf8_flag;
        bool folder;
    };
    // The names are not in sorted order, so a writer that sorted them would fail the comparison by
    // index below.
    const std::vector<Case> cases = {
        {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>", false, false},
        {"xl/workbook.xml", std::string(5000, 'w'), false, false},
        {"docProps/", "", false, true},
        {"xl/media/żółw ünï.png", binary, true, false},
        {"xl/empty.xml", "", false, false},
        {"a/\xff\xfe.bin", "raw name bytes", false, false},         // not UTF-8: kept as bytes, unflagged
        {"notes/", "data under a folder-like name", false, false},  // content is kept, not dropped
        {"_rels/.rels", "<Relationships/>", false, false},
    };
    PartMap parts;
    for (const auto& c : cases) parts.set(c.name, c.content);

    TempDir dir;
    const std::string path = (dir / "out.xlsx").string();
    const time_t before = std::time(nullptr);
    write_package(parts, path);
    const time_t after = std::time(nullptr);

    const Archive a = parse(read_file(path));
    EXPECT_EQ(a.comment, "");
    // ASSERT ends the test on a wrong count, since the loop indexes the records by case number.
    ASSERT_EQ(a.records.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Record& r = a.records[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.data, c.content);
        EXPECT_EQ(r.method, 8);
        EXPECT_EQ((r.flags >> 11) & 1, c.utf8_flag ? 1 : 0);
        EXPECT_EQ(r.flags & 1, 0) << "encrypted";
        EXPECT_EQ(r.extra.find(std::string("\x01\x00", 2)), std::string::npos) << "ZIP64 extra field";
        // The upper 16 bits hold the Unix mode. Only the empty entry whose name ends in a slash is
        // expected to be a folder; "notes/" has content and must stay a file.
        const bool dir_attr = ((r.external_attributes >> 16) & S_IFMT) == S_IFDIR;
        EXPECT_EQ(dir_attr, c.folder);
        // DOS times have two-second steps.
        const time_t stamp = dos_to_time(r.dos_date, r.dos_time);
        // The stored time may be rounded down: a write at second 1001 can read back as 1000,
        // before the test's start.
        EXPECT_GE(stamp, before - 2);
        EXPECT_LE(stamp, after);
    }
    EXPECT_TRUE(libzip_accepts(path, static_cast<zip_int64_t>(cases.size())));
}

TEST(ZipWriter, EmptyMapGivesAnEmptyArchive)
{
    TempDir dir;
    const std::string path = (dir / "empty.docx").string();
    write_package(PartMap{}, path);
    const std::string bytes = read_file(path);
    // An end record without a comment is 22 bytes long, so nothing else may be in the file.
    EXPECT_EQ(bytes.size(), 22u);
    EXPECT_TRUE(parse(bytes).records.empty());
    EXPECT_TRUE(libzip_accepts(path, 0));
}

TEST(ZipWriter, FailsNamingTheFileAndLeavesExistingFilesAlone)
{
    TempDir dir;
    PartMap parts;
    parts.set("[Content_Types].xml", "<Types/>");

    const std::string existing = (dir / "taken.xlsx").string();
    write_file(existing, "keep these bytes");
    const std::string missing_folder = (dir / "no-such-folder" / "out.xlsx").string();
    struct Case
    {
        std::string path;
        std::string reason;
    };
    for (const Case& c : {Case{existing, "plik już istnieje"}, Case{missing_folder, "folder nie istnieje"}}) {
        SCOPED_TRACE(c.path);
        try {
            write_package(parts, c.path);
            ADD_FAILURE() << "no failure";
        } catch (const EngineError& e) {
            // The whole message is compared, so a change to its wording or to the path's spelling
            // fails here.
            EXPECT_EQ(std::string(e.what()), "Nie można zapisać pliku " + c.path + ": " + c.reason);
        }
    }
    EXPECT_EQ(read_file(existing), "keep these bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}
