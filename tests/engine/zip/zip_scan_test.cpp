// The salvage scan holds only what it must look into: an entry that reads whole to its recorded
// size and CRC-32 is left in the file and read again from there on demand, while the output of
// one that does not is held whole, up to the scan's budget, which says where it cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/zip/zip_reader.h"
#include "engine/zip/zip_scan.h"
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
