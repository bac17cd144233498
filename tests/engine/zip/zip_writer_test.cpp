/*
 * Checks the bytes that write_package puts on disk for a PartMap. parse walks the central
 * directory of an output, follows each record to its local header, compares the two and inflates
 * the data, so the tests can look at single fields of the format. The same maps are also written
 * with libzip, whose output is the yardstick for the layout but not for the deflate streams, and
 * outputs are opened again with libzip, ZipArchive and, where installed, unzip. Further tests
 * cover writes that must fail without leaving a file, parts deflated beforehand and parts copied
 * from a source archive.
 */
#include "engine/zip/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/report.h"
#include "engine/zip/entry_copy.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using ostrevo::EngineError;
using ostrevo::PartMap;
using ostrevo::write_package;
using ostrevo::ZipArchive;
using ostrevo::test::read_file;
using ostrevo::test::TempDir;
using ostrevo::test::write_file;

namespace {

// One central-directory record as stored, with the entry's data inflated from its local
// header. Reading the bytes directly shows what libzip's reading API would smooth over.
struct Record
{
    std::string name;
    uint16_t made_by = 0;
    uint16_t needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc = 0;
    // The upper 16 bits hold a Unix mode, from which the first test reads whether the entry is a
    // folder.
    uint32_t external_attributes = 0;
    uint16_t disk = 0;
    uint16_t internal_attributes = 0;
    // Kept as raw bytes, not split into fields, so a comparison also covers the order and the
    // content of the fields.
    std::string extra;
    // The local header's own fields.
    uint16_t local_needed = 0;
    uint16_t local_flags = 0;
    uint16_t local_method = 0;
    uint32_t local_crc = 0;
    std::string local_extra;
    std::string data;
};

struct Archive
{
    std::vector<Record> records;
    std::string comment;
    uint16_t end_count = 0;  // entry count in the end record, 0xFFFF when it does not fit
    std::string zip64_end;   // the ZIP64 end record's fixed fields after its signature
    bool ends_with_end_record = false;
};

// Reads two little-endian bytes: 34 12 gives 0x1234. at() throws beyond the end of the buffer, so
// a wrong offset fails the test instead of reading foreign memory.
uint16_t u16(const std::string& b, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                 static_cast<unsigned char>(b.at(at + 1)) << 8);
}
// The high half is widened to an unsigned 32-bit value before the shift, since a uint16_t would
// first become a signed int and a half of 0x8000 or more would reach its sign bit.
uint32_t u32(const std::string& b, size_t at)
{
    return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16;
}

// Inflates a whole entry in one call. The size must be the exact length of the content: a longer
// stream does not reach Z_STREAM_END in the buffer, and a shorter one misses the total_out check.
// The checks are EXPECT because ASSERT works only in functions that return void.
std::string inflate_raw(const std::string& in, size_t size)
{
    std::string out(size, '\0');
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(zs.total_out, size);
    inflateEnd(&zs);
    return out;
}

Archive parse(const std::string& b)
{
    Archive a;
    const size_t eocd = b.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos) {
        ADD_FAILURE() << "no end record";
        return a;
    }
    a.end_count = u16(b, eocd + 10);
    // The classic end record first gives the count and the place of the directory; a ZIP64 end
    // record found below replaces both.
    uint64_t count = a.end_count;
    size_t at = u32(b, eocd + 16);
    a.comment = b.substr(eocd + 22, u16(b, eocd + 20));
    a.ends_with_end_record = eocd + 22 + a.comment.size() == b.size();
    const size_t zip64 = b.rfind(std::string("PK\x06\x06", 4), eocd);
    // 76 bytes are the ZIP64 end record of 56 and its locator of 20, which stand directly before
    // the end record. Asking for this exact distance keeps a chance match of the signature
    // elsewhere from being taken for it.
    if (zip64 != std::string::npos && eocd >= 76 && zip64 == eocd - 76) {
        // Size, versions, disks and counts; the directory's size and place are left out.
        a.zip64_end = b.substr(zip64 + 4, 36);
        count = u32(b, zip64 + 24) | static_cast<uint64_t>(u32(b, zip64 + 28)) << 32;
        // Only the low 32 bits of the 8-byte offset are read, which is enough for archives below 4
        // GiB.
        at = u32(b, zip64 + 48);
    }
    // Each record has 46 fixed bytes, then its name, extra field and comment. The position moves
    // on by all four, so a wrong length makes the signature check of the next record fail.
    for (uint64_t i = 0; i < count; ++i) {
        EXPECT_EQ(u32(b, at), 0x02014b50u);
        Record r;
        r.made_by = u16(b, at + 4);
        r.needed = u16(b, at + 6);
        r.flags = u16(b, at + 8);
        r.method = u16(b, at + 10);
        r.dos_time = u16(b, at + 12);
        r.dos_date = u16(b, at + 14);
        r.crc = u32(b, at + 16);
        const uint32_t csize = u32(b, at + 20);
        const uint32_t usize = u32(b, at + 24);
        const uint16_t nlen = u16(b, at + 28), xlen = u16(b, at + 30), clen = u16(b, at + 32);
        r.disk = u16(b, at + 34);
        r.internal_attributes = u16(b, at + 36);
        r.external_attributes = u32(b, at + 38);
        const uint32_t local = u32(b, at + 42);
        r.name = b.substr(at + 46, nlen);
        r.extra = b.substr(at + 46 + nlen, xlen);
        EXPECT_EQ(u32(b, local), 0x04034b50u) << r.name;
        EXPECT_EQ(b.substr(local + 30, u16(b, local + 26)), r.name);
        r.local_needed = u16(b, local + 4);
        r.local_flags = u16(b, local + 6);
        r.local_method = u16(b, local + 8);
        EXPECT_EQ(u32(b, local + 10), u32(b, at + 12)) << "local and central times differ";
        r.local_crc = u32(b, local + 14);
        // Both sizes must stand in the local header itself, so an entry that leaves them to a data
        // descriptor would fail here.
        EXPECT_EQ(u32(b, local + 18), csize) << r.name;
        EXPECT_EQ(u32(b, local + 22), usize) << r.name;
        r.local_extra = b.substr(local + 30 + u16(b, local + 26), u16(b, local + 28));
        // The data start behind the local header's own name and extra lengths, as its extra field
        // may differ in length from the one in the directory.
        const std::string raw = b.substr(local + 30 + u16(b, local + 26) + u16(b, local + 28), csize);
        r.data = r.method == 8 ? inflate_raw(raw, usize) : raw;
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(r.data.data()), static_cast<uInt>(r.data.size())),
                  r.crc)
            << r.name;
        a.records.push_back(std::move(r));
        at += 46 + nlen + xlen + clen;
    }
    return a;
}

// Seconds since the epoch of a DOS date and time read as local time.
time_t dos_to_time(uint16_t date, uint16_t time)
{
    std::tm tm{};
    // DOS years count from 1980 and tm_year from 1900, hence the 80: a year field of 45 gives 125.
    // DOS months start at 1, tm_mon at 0.
    tm.tm_year = (date >> 9) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 0x3F;
    // Five bits cannot count to 59, so seconds are stored halved: 29 stands for 58.
    tm.tm_sec = (time & 0x1F) * 2;
    // Lets mktime find out whether daylight saving time applies, as the DOS stamp does not say.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// ZIP_CHECKCONS makes libzip compare the directory with the local headers and refuse an archive
// where they disagree. zip_discard closes it without writing anything.
bool libzip_accepts(const std::string& path, zip_int64_t entries)
{
    int err = 0;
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
    // The names are not in alphabetical order, so a writer that sorted them would fail the
    // comparison by index below.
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
    ASSERT_EQ(a.records.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Record& r = a.records[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.data, c.content);
        EXPECT_EQ(r.method, 8);
        // Bit 11 declares the name UTF-8. Pure ASCII names go without it too, not only the name
        // that is not valid UTF-8.
        EXPECT_EQ((r.flags >> 11) & 1, c.utf8_flag ? 1 : 0);
        EXPECT_EQ(r.flags & 1, 0) << "encrypted";
        // The ID of a ZIP64 extra field is 1, stored as the bytes 01 00. Entries this small must
        // not carry one.
        EXPECT_EQ(r.extra.find(std::string("\x01\x00", 2)), std::string::npos) << "ZIP64 extra field";
        const bool dir_attr = ((r.external_attributes >> 16) & S_IFMT) == S_IFDIR;
        EXPECT_EQ(dir_attr, c.folder);
        // DOS times have two-second steps.
        const time_t stamp = dos_to_time(r.dos_date, r.dos_time);
        // Rounding down to an even second can put the stamp before the first clock reading:
        // written at second 31, it says 30.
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
    // Just the end record without a comment.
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
            // The message names the path and gives the reason in Polish: in the first case that
            // the file already exists, in the second that the folder does not.
            EXPECT_EQ(std::string(e.what()), "Nie można zapisać pliku " + c.path + ": " + c.reason);
        }
    }
    EXPECT_EQ(read_file(existing), "keep these bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

namespace {

// The same map written by libzip, with the calls the package was always written with: every
// entry deflated at level 6, names declared UTF-8 when they are, folders as folder entries.
void write_with_libzip(const PartMap& parts, const std::string& path)
{
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    ASSERT_NE(za, nullptr);
    for (const auto& [name, content] : parts.items()) {
        // A name ending in a slash makes a folder entry only when there is no content; notes/ with
        // its data becomes a file entry.
        const bool folder = !name.empty() && name.back() == '/' && content.empty();
        zip_int64_t at;
        if (folder) {
            at = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
            // the map must stay unchanged until then.
            zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
            at = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        }
        ASSERT_GE(at, 0) << name << ": " << zip_strerror(za);
        // Set for folder entries as well, since the package writer is expected to record method 8
        // for them too.
        ASSERT_EQ(zip_set_file_compression(za, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 6), 0);
    }
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

// Exit status of `unzip -tqq` on the file: 0 when every entry tests good.
int unzip_test(const std::string& path)
{
    return std::system(("unzip -tqq '" + path + "' >/dev/null 2>&1").c_str());
}

}  // namespace

// Only the deflate stream of an entry may differ from what libzip writes for the same map:
// versions, flags, names, attributes, extra fields, CRC-32 and sizes of the content, the ZIP64
// end records and their thresholds are the same, and every output reads back whole.
TEST(ZipWriter, LaysOutTheArchiveAsLibzipDoes)
{
    // Names are p/0.xml, p/1.xml and so on. Each third part, starting with the first, holds four
    // bytes and the others are empty, which keeps archives of tens of thousands of entries small.
    auto many = [](size_t n) {
        PartMap parts;
        for (size_t i = 0; i < n; ++i) parts.set("p/" + std::to_string(i) + ".xml", i % 3 ? "" : "<a/>");
        return parts;
    };
    std::string incompressible;
    for (uint32_t x = 1, i = 0; i < 100000; ++i)
        incompressible.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 23));
    PartMap mixed;
    mixed.set("[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>");
    mixed.set("docProps/", "");
    mixed.set("xl/media/żółw ünï.png", incompressible);
    mixed.set("xl/empty.xml", "");
    mixed.set("notes/", "data under a folder-like name");
    // Tab, carriage return and line feed are accepted in a name, unlike the 0x01 in the test of
    // refused names.
    mixed.set("tab\tand\rreturns\n.xml", "x");
    // A long run that shrinks well is followed by bytes that do not shrink, so one stream has to
    // handle both.
    mixed.set("xl/worksheets/sheet1.xml", std::string(3'000'000, 'w') + incompressible);
    struct Case
    {
        const char* label;
        PartMap parts;
        bool unzip_reads;  // unzip refuses names it cannot store, such as an empty one
    };
    // The field keeps the low 16 bits of the length: 70000 - 65536 leaves 4464 bytes of the name.
    PartMap long_name;
    // The name field holds 16 bits of length; a longer name keeps what fits in them.
    long_name.set(std::string(70000, 'n'), "cut name");
    PartMap empty_name;
    empty_name.set("", "no name");
    std::vector<Case> cases;
    cases.push_back({"mixed entries", std::move(mixed), true});
    // 65535 is the largest count the 16-bit field holds. It is also the value that marks a ZIP64
    // count, yet here it is the true number and no ZIP64 record is written; 65536 is the first
    // count that needs one.
    cases.push_back({"65535 entries: the end record's count is full, no ZIP64 record", many(65535), true});
    cases.push_back({"65536 entries: ZIP64 end record", many(65536), true});
    cases.push_back({"name past 65535 bytes", std::move(long_name), false});
    cases.push_back({"empty name", std::move(empty_name), false});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh folder for each case, since both writers refuse to write over an existing file.
        TempDir dir;
        const std::string ours = (dir / "ours.xlsx").string();
        const std::string theirs = (dir / "theirs.xlsx").string();
        write_package(c.parts, ours);
        write_with_libzip(c.parts, theirs);
        const Archive a = parse(read_file(ours));
        const Archive b = parse(read_file(theirs));
        EXPECT_EQ(a.comment, b.comment);
        EXPECT_EQ(a.end_count, b.end_count);
        EXPECT_EQ(a.zip64_end, b.zip64_end);
        EXPECT_TRUE(a.ends_with_end_record);
        // Ends the test when the counts differ, as the loop below indexes both lists.
        ASSERT_EQ(a.records.size(), b.records.size());
        for (size_t i = 0; i < a.records.size(); ++i) {
            const Record& x = a.records[i];
            const Record& y = b.records[i];
            SCOPED_TRACE(y.name.substr(0, 40));
            // The DOS time and date are left out of these comparisons, because the two archives
            // are written one after the other and may fall into different two-second steps.
            EXPECT_EQ(x.name, y.name);
            EXPECT_EQ(x.made_by, y.made_by);
            EXPECT_EQ(x.needed, y.needed);
            EXPECT_EQ(x.flags, y.flags);
            EXPECT_EQ(x.method, y.method);
            EXPECT_EQ(x.crc, y.crc);
            EXPECT_EQ(x.external_attributes, y.external_attributes);
            EXPECT_EQ(x.internal_attributes, y.internal_attributes);
            EXPECT_EQ(x.disk, y.disk);
            EXPECT_EQ(x.extra, y.extra);
            EXPECT_EQ(x.local_needed, y.local_needed);
            EXPECT_EQ(x.local_flags, y.local_flags);
            EXPECT_EQ(x.local_method, y.local_method);
            EXPECT_EQ(x.local_crc, y.local_crc);
            EXPECT_EQ(x.local_extra, y.local_extra);
            EXPECT_EQ(x.data, y.data);
        }
        // unzip -v runs only to find out whether the tool is installed; without it this check is
        // skipped.
        if (c.unzip_reads && std::system("unzip -v >/dev/null 2>&1") == 0) {
            EXPECT_EQ(unzip_test(ours), 0);
        }
        EXPECT_TRUE(libzip_accepts(ours, static_cast<zip_int64_t>(c.parts.size())));
        ZipArchive reader(ours);
        ASSERT_EQ(reader.entries().size(), c.parts.size());
        for (size_t i = 0; i < reader.entries().size(); ++i) EXPECT_EQ(reader.read(i), a.records[i].data);
    }
}

// A name that libzip refuses fails the write before the file exists, with libzip's own words.
TEST(ZipWriter, RefusesNamesTheArchiveCannotDeclare)
{
    struct Case
    {
        std::vector<std::string> names;
        std::string reason;
    };
    const std::string long_name(65536 + 1, 'n');
    // The literals are split after the escape, since \x01b would be read as the single byte 0x1B.
    const Case cases[] = {
        {{"a\x01"
          "b.xml"},
         "nie można dodać części a\x01"
         "b.xml (Invalid argument)"},
        {{std::string("nul\0name", 8)}, "nazwa części zawiera znak NUL"},
        // 65537 bytes keep one: the name "n" is then taken.
        {{long_name, "n"}, "nie można dodać części n (File already exists)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        TempDir dir;
        PartMap parts;
        for (const std::string& name : c.names) parts.set(name, "x");
        const std::string path = (dir / "out.xlsx").string();
        try {
            write_package(parts, path);
            ADD_FAILURE() << "no failure";
        } catch (const EngineError& e) {
            EXPECT_EQ(std::string(e.what()), "Nie można zapisać pliku " + path + ": " + c.reason);
        }
        // Looks at the whole folder, not only at the target path, so a temporary file left behind
        // would show too.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

// A part deflated ahead of the writing comes out as the same entry as one deflated while
// written, and reading it from the map gives its bytes back.
TEST(ZipWriter, PackedPartsAreWrittenAsTheirContent)
{
    const std::vector<std::pair<std::string, std::string>> items = {
        {"[Content_Types].xml", "<Types/>"},
        {"docProps/", ""},
        {"xl/empty.xml", ""},
        {"xl/worksheets/sheet1.xml", std::string(200000, 'r') + "<end/>"},
        {"xl/media/żółw.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, '\x07')},
    };
    PartMap plain, packed;
    for (const auto& [name, content] : items) {
        plain.set(name, content);
        packed.set(name, content);
        // One part stays unpacked, so the second archive is written from both kinds of part.
        if (name != "[Content_Types].xml") packed.pack(name, ostrevo::pack_part(content));
    }
    TempDir dir;
    write_package(plain, (dir / "plain.xlsx").string());
    write_package(packed, (dir / "packed.xlsx").string());
    const Archive a = parse(read_file(dir / "plain.xlsx"));
    const Archive b = parse(read_file(dir / "packed.xlsx"));
    ASSERT_EQ(a.records.size(), items.size());
    ASSERT_EQ(b.records.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].first);
        EXPECT_EQ(b.records[i].name, a.records[i].name);
        EXPECT_EQ(b.records[i].data, items[i].second);
        EXPECT_EQ(b.records[i].crc, a.records[i].crc);
        EXPECT_EQ(b.records[i].external_attributes, a.records[i].external_attributes);
        EXPECT_EQ(b.records[i].needed, a.records[i].needed);
        EXPECT_EQ(b.records[i].flags, a.records[i].flags);
    }
    for (const auto& [name, content] : items) EXPECT_EQ(packed.get(name), content) << name;
    // The part was packed before the write; after the write and the read through get it no longer
    // counts as packed.
    EXPECT_FALSE(packed.is_packed("xl/worksheets/sheet1.xml"));
}

// A part still in its source goes over in pieces: a deflated entry with its stream, a stored one
// as a stored entry of the same bytes, which needs version 1.0. A stored entry whose bytes are no
// longer those its read found fails the write, which leaves nothing behind.
TEST(ZipWriter, CopiesAStoredSourceEntryAsStored)
{
    const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300000, '\x07');
    TempDir dir;
    const std::string source = (dir / "source.xlsx").string();
    write_file(source, ostrevo::test::build_zip(std::vector<ostrevo::test::ZipItem>{
                           {.name = "xl/workbook.xml", .data = "<workbook/>"},
                           {.name = "xl/media/image1.png", .data = picture, .method = 0},
                       }));
    auto archive = std::make_shared<ostrevo::SourceArchive>(source);
    PartMap parts;
    for (size_t i = 0; i < archive->archive().entries().size(); ++i) {
        const auto stream = archive->open(i);
        // The stream is drained before source_part gets it, so the part rests on a complete read
        // of the entry. The byte changed further down is noticed against what this read found.
        stream->drain();
        parts.set_source(archive->archive().entries()[i].name, ostrevo::source_part(archive, i, *stream));
    }
    ostrevo::KnownStreams copied;
    write_package(parts, (dir / "copy.xlsx").string(), &copied);
    const Archive a = parse(read_file(dir / "copy.xlsx"));
    ASSERT_EQ(a.records.size(), 2u);
    EXPECT_EQ(a.records[0].method, 8);
    EXPECT_EQ(a.records[0].data, "<workbook/>");
    EXPECT_EQ(a.records[1].method, 0);
    EXPECT_EQ(a.records[1].local_method, 0);
    EXPECT_EQ(a.records[1].needed, 10);
    EXPECT_EQ(a.records[1].local_needed, 10);
    EXPECT_TRUE(a.records[1].data == picture);
    // Only a deflate stream is confirmed by its stored bytes.
    EXPECT_EQ(copied.count("xl/workbook.xml"), 1u);
    EXPECT_EQ(copied.count("xl/media/image1.png"), 0u);

    // A byte of the picture changes in the source after it was read.
    std::string changed = read_file(source);
    // The picture is stored uncompressed, so its run of equal bytes can be found in the file as it
    // is. 500 bytes into the run lies inside the picture, clear of the headers, and the file keeps
    // its length, so only the content gives the change away.
    const size_t at = changed.find(std::string(1000, '\x07'));
    ASSERT_NE(at, std::string::npos);
    changed[at + 500] = '\x08';
    write_file(source, changed);
    const std::string second = (dir / "second.xlsx").string();
    EXPECT_THROW(write_package(parts, second), EngineError);
    EXPECT_FALSE(std::filesystem::exists(second));
}
