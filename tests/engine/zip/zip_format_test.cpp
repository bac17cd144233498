#include "engine/zip/zip_format.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

using namespace ostrevo::zip_format;

namespace {

// An extra field of the given id holding the given 64-bit values.
std::string extra_field(uint16_t id, std::initializer_list<uint64_t> values, size_t cut = 0)
{
    RecordWriter w;
    w.u16(id);
    w.u16(values.size() * 8 - cut);
    RecordWriter data;
    for (uint64_t v : values) data.u64(v);
    w.raw(data.str().substr(0, data.str().size() - cut));
    return w.str();
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

TEST(ZipFormat, FieldsReadBackAsWritten)
{
    RecordWriter w;
    w.u16(0xBEEF);
    w.u32(kCentralSig);
    w.u64(0x0102030405060708ull);
    const std::string& s = w.str();
    ASSERT_EQ(s.size(), 14u);
    EXPECT_EQ(s.substr(2, 4), std::string("PK\x01\x02", 4));
    const Bytes b(s);
    EXPECT_EQ(b.u16(0), 0xBEEF);
    EXPECT_TRUE(b.sig(2, kCentralSig));
    EXPECT_EQ(b.u64(6), 0x0102030405060708ull);
    EXPECT_EQ(le64(bytes(s) + 6), 0x0102030405060708ull);
    EXPECT_FALSE(b.sig(12, kCentralSig));  // two bytes left: out of bounds, not read
}

// Which values each way of reading takes from an extra block: only marked fields take values,
// in order; a short ZIP64 field fills what it can; a field running past the block ends it; a
// second ZIP64 field counts for the directory's reader only.
TEST(ZipFormat, Zip64Values)
{
    const uint64_t M = kMark32;
    struct Case
    {
        const char* label;
        std::string extra;
        uint64_t size, compressed, offset;  // before
        uint64_t first[3], every[3];        // after, for each way
    } cases[] = {
        {"all three marked", extra_field(kZip64ExtraId, {10, 20, 30}), M, M, M, {10, 20, 30}, {10, 20, 30}},
        {"only the offset marked", extra_field(kZip64ExtraId, {30}), 1, 2, M, {1, 2, 30}, {1, 2, 30}},
        {"behind another field",
         extra_field(0x5455, {7}) + extra_field(kZip64ExtraId, {10}),
         M,
         2,
         3,
         {10, 2, 3},
         {10, 2, 3}},
        {"field too short for the second value",
         extra_field(kZip64ExtraId, {10, 20}, 4),
         M,
         M,
         3,
         {10, M, 3},
         {10, M, 3}},
        {"field runs past the block",
         extra_field(kZip64ExtraId, {10}).substr(0, 10),
         M,
         2,
         3,
         {M, 2, 3},
         {M, 2, 3}},
        {"two ZIP64 fields",
         extra_field(kZip64ExtraId, {10}) + extra_field(kZip64ExtraId, {20}),
         M,
         M,
         3,
         {10, M, 3},
         {10, 20, 3}},
        {"no ZIP64 field", extra_field(0x5455, {7}), M, M, M, {M, M, M}, {M, M, M}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const Zip64Fields which : {Zip64Fields::first, Zip64Fields::every}) {
            uint64_t size = c.size, compressed = c.compressed, offset = c.offset;
            read_zip64(bytes(c.extra), c.extra.size(), which, {&size, &compressed, &offset});
            const uint64_t* want = which == Zip64Fields::first ? c.first : c.every;
            EXPECT_EQ(size, want[0]);
            EXPECT_EQ(compressed, want[1]);
            EXPECT_EQ(offset, want[2]);
        }
    }
}

// The CRC-32 is zlib's, whole or in pieces, and an empty piece leaves it as it was.
TEST(ZipFormat, Crc32)
{
    const std::string data = "<worksheet><sheetData/></worksheet>";
    const uint32_t zlib_crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    EXPECT_EQ(crc32_of(data), zlib_crc);
    EXPECT_EQ(crc32_of(""), 0u);
    uint32_t pieces = crc32_add(0, data.data(), 5);
    pieces = crc32_add(pieces, nullptr, 0);
    pieces = crc32_add(pieces, data.data() + 5, data.size() - 5);
    EXPECT_EQ(pieces, zlib_crc);
}
