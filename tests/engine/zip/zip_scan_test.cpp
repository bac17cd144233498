// The salvage scan holds only what it must look into: an entry that reads whole to its recorded
// size and CRC-32 is left in the file and read again from there on demand, while the output of
// one that does not is held whole, up to the scan's budget, which says where it cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/report.h"
#include "engine/zip/zip_reader.h"
#include "engine/zip/zip_scan.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

// An XML part of about `size` bytes: a root padded with spaces, which deflate well.
std::string padded_part(size_t size) { return "<a>" + std::string(size, ' ') + "<b/></a>"; }

const ScannedEntry& entry_named(const ZipScan& scan, const std::string& name)
{
    for (const ScannedEntry& e : scan.entries)
        if (e.name == name) return e;
    throw std::runtime_error("no entry " + name);
}

// Everything a part stream gives.
std::string drained(PartStream& stream)
{
    std::string out;
    std::vector<char> piece(4096);
    for (size_t got; (got = stream.read(piece.data(), piece.size())) > 0;) out.append(piece.data(), got);
    return out;
}

}  // namespace

// Entries that read whole, deflated or stored, small or beyond what the scan holds while it
// reads, are not held: read again from the file, whole or in pieces, they give their content,
// and a deflated one keeps its own stream for the copy.
TEST(ZipScan, EntriesThatReadWholeStayInTheFile)
{
    const std::string big = padded_part(20 << 20);
    const std::vector<ZipItem> items = {
        {.name = "a.xml", .data = "<a/>"},
        {.name = "xl/media/big.bin", .data = big},
        {.name = "stored.xml", .data = "<s>1</s>", .method = 0},
    };
    const ZipScan scan = scan_zip_bytes(build_zip(items));
    ASSERT_EQ(scan.entries.size(), items.size());
    for (const ZipItem& item : items) {
        SCOPED_TRACE(item.name);
        const ScannedEntry& e = entry_named(scan, item.name);
        EXPECT_EQ(e.state, ScannedEntry::State::intact);
        EXPECT_TRUE(e.data.empty());
        ASSERT_TRUE(e.location);
        const size_t index = scan.file->add(e.name, *e.location);
        EXPECT_EQ(scan.file->read(index), item.data);
        EXPECT_EQ(drained(*scan.file->stream(index)), item.data);
        EXPECT_EQ(scan.file->part(scan.file, index).deflated.has_value(), item.method == 8);
    }
}

// A read again that does not give what the scan found fails as a read of the entry does.
TEST(ZipScan, ADifferentReadAgainFails)
{
    const ZipScan scan = scan_zip_bytes(build_zip({{"a.xml", "<a>text</a>"}}));
    ScannedData where = *scan.entries.at(0).location;
    where.crc ^= 1;
    const size_t index = scan.file->add("a.xml", where);
    EXPECT_THROW(scan.file->read(index), EntryReadError);
    EXPECT_THROW(drained(*scan.file->stream(index)), EntryReadError);
}

// An XML part whose data come out other than recorded keeps all its output, however far
// beyond what the first read holds, as long as the budget allows; beyond it the output is cut
// where the budget ends, and the entry says so.
TEST(ZipScan, DamagedOutputIsHeldUpToTheBudget)
{
    const std::string content = padded_part(20 << 20);
    const std::string package = build_zip(std::vector<ZipItem>{
        {.name = "xl/worksheets/sheet1.xml", .data = content, .crc_override = 1, .size_override = 5}});
    struct Case
    {
        const char* what;
        uint64_t budget;
        size_t kept;
        bool cut;
    };
    for (const Case& c : {Case{"within the budget", kScanHeldBudget, content.size(), false},
                          Case{"beyond it", 1 << 20, 1 << 20, true}}) {
        SCOPED_TRACE(c.what);
        const ZipScan scan = scan_zip_bytes(package, c.budget);
        const ScannedEntry& e = entry_named(scan, "xl/worksheets/sheet1.xml");
        // Cut by the budget, the part is taken as cut off there.
        EXPECT_EQ(e.state, c.cut ? ScannedEntry::State::truncated : ScannedEntry::State::damaged);
        EXPECT_FALSE(e.location);
        EXPECT_EQ(e.budget_reached, c.cut);
        ASSERT_EQ(e.data.size(), c.kept);
        EXPECT_TRUE(e.data == content.substr(0, c.kept));
    }
}

namespace {

// Everything the scan says of an entry, to compare two scans field by field.
void expect_same_entry(const ScannedEntry& a, const ScannedEntry& b)
{
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.state, b.state);
    EXPECT_TRUE(a.data == b.data);
    ASSERT_EQ(a.location.has_value(), b.location.has_value());
    if (a.location) {
        EXPECT_EQ(a.location->offset, b.location->offset);
        EXPECT_EQ(a.location->stored, b.location->stored);
        EXPECT_EQ(a.location->method, b.location->method);
        EXPECT_EQ(a.location->crc, b.location->crc);
        EXPECT_EQ(a.location->size, b.location->size);
    }
    EXPECT_EQ(a.fault, b.fault);
    EXPECT_EQ(a.declared_size, b.declared_size);
    EXPECT_EQ(a.size_known, b.size_known);
    EXPECT_EQ(a.data_verified, b.data_verified);
    EXPECT_EQ(a.broke_off, b.broke_off);
    EXPECT_EQ(a.progress, b.progress);
    EXPECT_EQ(a.blank_run, b.blank_run);
    EXPECT_EQ(a.budget_reached, b.budget_reached);
}

}  // namespace

// The scan of a file, which maps it and lets the pages behind its reads go, finds what the scan
// of the same bytes in memory finds, in sound, damaged and cut packages, with entries far larger
// than the steps in which the pages go; and the entries it leaves in the file read the same.
TEST(ZipScan, AMappedFileScansAsItsBytesInMemory)
{
    std::string large(24 << 20, '\0');
    for (size_t i = 0; i < large.size(); i += 4096) large[i] = static_cast<char>('a' + i / 4096 % 26);
    const std::string xml_large = padded_part(24 << 20);
    const std::vector<ZipItem> sound = {
        {.name = "[Content_Types].xml", .data = "<Types/>"},
        {.name = "xl/media/stored.bin", .data = large, .method = 0},
        {.name = "xl/worksheets/sheet1.xml", .data = xml_large},
        {.name = "docProps/app.xml", .data = "<Properties/>", .method = 0, .data_descriptor = true},
    };
    const std::string whole = build_zip(sound);
    std::vector<ZipItem> bad_crc = sound;
    bad_crc[1].crc_override = 7;
    bad_crc[2].crc_override = 7;
    std::vector<ZipItem> bad_signature = sound;
    bad_signature[2].bad_local_signature = true;
    std::string flipped = whole;
    flipped[whole.size() / 2 + 12345] ^= 0x5A;  // a byte of the large sheet's deflate stream
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"sound", whole},
        {"wrong checksums", build_zip(bad_crc)},
        {"a damaged local signature", build_zip(bad_signature)},
        {"a damaged byte", flipped},
        {"cut in the stored entry", whole.substr(0, 20 << 20)},
        {"cut in the sheet", whole.substr(0, whole.size() - 200)},
        {"cut directory", build_zip(sound, ZipOptions{.truncate_central_directory = true})},
        {"bytes in front", std::string(5000, 'x') + whole},
        {"no package", std::string(1 << 20, 'P')},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write_zip(dir, c.bytes, "scanned.xlsx");
        const ZipScan mapped = scan_zip(path);
        const ZipScan held = scan_zip_bytes(c.bytes);
        ASSERT_NE(mapped.file->map(), nullptr) << "the file is mapped";
        EXPECT_EQ(mapped.directory_sound, held.directory_sound);
        EXPECT_EQ(mapped.stray_bytes, held.stray_bytes);
        EXPECT_EQ(mapped.outside_bytes, held.outside_bytes);
        EXPECT_EQ(mapped.lost_names, held.lost_names);
        ASSERT_EQ(mapped.entries.size(), held.entries.size());
        for (size_t i = 0; i < held.entries.size(); ++i) {
            SCOPED_TRACE(held.entries[i].name);
            expect_same_entry(mapped.entries[i], held.entries[i]);
            if (!held.entries[i].location) continue;
            const size_t a = mapped.file->add(held.entries[i].name, *held.entries[i].location);
            const size_t b = held.file->add(held.entries[i].name, *held.entries[i].location);
            EXPECT_TRUE(mapped.file->read(a) == held.file->read(b));
            std::string copied;
            const ScannedData& where = *held.entries[i].location;
            mapped.file->copy_bytes(where.offset, where.stored,
                                    [&](const char* p, size_t n) { copied.append(p, n); });
            EXPECT_TRUE(copied == c.bytes.substr(where.offset, where.stored));
        }
        std::filesystem::remove(path);
    }
}

// A file that cannot be mapped, an empty one, is read as its bytes are.
TEST(ZipScan, AFileThatCannotBeMappedIsReadInstead)
{
    TempDir dir;
    const ZipScan scan = scan_zip(write_zip(dir, ""));
    EXPECT_EQ(scan.file->map(), nullptr);
    EXPECT_TRUE(scan.entries.empty());
    EXPECT_EQ(scan.file->size(), 0u);
    EXPECT_THROW(scan_zip((dir / "missing.xlsx").string()), EngineError);
}
