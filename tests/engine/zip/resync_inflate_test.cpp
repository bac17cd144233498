// The inflater that reads a damaged deflate stream on past its damage, over streams zlib
// writes from generated sheet data and damages placed in code.
#include "engine/zip/resync_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace ostrevo {
namespace {

std::string rows_xml(int rows)
{
    std::string out = "<sheetData>";
    for (int r = 1; r <= rows; ++r)
        out += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
               std::to_string(r * 7919 % 1000003) + "</v></c><c r=\"B" + std::to_string(r) +
               "\" t=\"inlineStr\"><is><t>Ł" + std::to_string(r * 31 % 9973) + "</t></is></c></row>";
    return out + "</sheetData>";
}

// Raw deflate of `pieces`, each at its level (0 writes stored blocks).
std::string deflate_pieces(const std::vector<std::pair<std::string, int>>& pieces)
{
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, pieces.front().second, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out;
    std::string buf(1 << 16, '\0');
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            zs.next_out = reinterpret_cast<Bytef*>(buf.data());
            zs.avail_out = static_cast<uInt>(buf.size());
            deflateParams(&zs, pieces[i].second, Z_DEFAULT_STRATEGY);
            out.append(buf.data(), buf.size() - zs.avail_out);
        }
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[i].first.data()));
        zs.avail_in = static_cast<uInt>(pieces[i].first.size());
        const int flush = i + 1 == pieces.size() ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf.data());
            zs.avail_out = static_cast<uInt>(buf.size());
            rc = deflate(&zs, flush);
            out.append(buf.data(), buf.size() - zs.avail_out);
        } while (zs.avail_in > 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&zs);
    return out;
}

// Where zlib's inflation of `packed` fails, in compressed bytes; the size when it does not.
size_t zlib_failure(const std::string& packed)
{
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    std::string buf(1 << 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    int rc = Z_OK;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
    } while (rc == Z_OK);
    const size_t at = packed.size() - zs.avail_in;
    inflateEnd(&zs);
    return at;
}

// The known bytes of the last run, which ends where the stream does: each must be the
// original's at the same distance from the end. Returns how many there are.
size_t check_last_run(const std::vector<ResyncedRun>& runs, const std::string& original)
{
    const ResyncedRun& run = runs.back();
    EXPECT_TRUE(run.reached_end);
    EXPECT_LE(run.bytes.size(), original.size());
    if (!run.reached_end || run.bytes.size() > original.size()) return 0;
    const size_t at = original.size() - run.bytes.size();
    size_t known = 0;
    for (size_t i = 0; i < run.bytes.size(); ++i) {
        if (run.lost[i] != 0) continue;
        ++known;
        if (run.bytes[i] != original[at + i]) {
            ADD_FAILURE() << "byte " << at + i << " differs";
            return known;
        }
    }
    return known;
}

TEST(ResyncInflate, ReadsOnPastDamageWithOnlyTheOriginalsBytes)
{
    const std::string xml = rows_xml(20000);
    const std::string text = deflate_pieces({{xml, 6}});
    const std::string stored =
        deflate_pieces({{xml.substr(0, xml.size() / 2), 6}, {xml.substr(xml.size() / 2, 40000), 0},
                        {xml.substr(xml.size() / 2 + 40000), 6}});
    struct Case
    {
        const char* what;
        const std::string& packed;
        size_t at;
        size_t len;  // bytes zeroed; 0 flips a bit
    };
    // The stored piece's first block: its lengths stand right ahead of its bytes.
    const size_t stored_at = stored.find(xml.substr(xml.size() / 2, 64));
    ASSERT_NE(stored_at, std::string::npos);
    ASSERT_EQ(static_cast<unsigned char>(stored[stored_at - 4]) ^ static_cast<unsigned char>(stored[stored_at - 2]), 0xFF);
    const Case cases[] = {
        {"a bit in the first block", text, 300, 0},
        {"a bit in the middle", text, text.size() / 2, 0},
        {"a bit near the end", text, text.size() * 9 / 10, 0},
        {"4 KiB zeroed", text, text.size() / 3, 4096},
        {"the lengths of a stored block", stored, stored_at - 4, 0},
        {"a bit ahead of a stored block", stored, stored_at - 600, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = c.packed;
        if (c.len == 0)
            damaged[c.at] = static_cast<char>(damaged[c.at] ^ 0x08);
        else
            std::fill(damaged.begin() + static_cast<long>(c.at), damaged.begin() + static_cast<long>(c.at + c.len), '\0');
        // The search starts where zlib fails or, for damage zlib reads through, behind it.
        const size_t failed = std::min(zlib_failure(damaged), c.at + std::max<size_t>(c.len, 1));
        const std::vector<ResyncedRun> runs = inflate_after_damage(damaged, failed);
        ASSERT_FALSE(runs.empty());
        EXPECT_GE(runs.front().from_bit, failed * 8);
        // The stream's end is reached, and every byte known is the original's.
        EXPECT_GT(check_last_run(runs, xml), 1000u);
    }
}

// Behind a gap of known length, the bytes a run copies from ahead of its start are filled in
// from the output before the gap: only those the gap does not hold, each the original's.
TEST(ResyncInflate, FillsInCopiesOfTheOutputAheadOfTheGap)
{
    const std::string xml = rows_xml(20000);
    std::string damaged = deflate_pieces({{xml, 6}});
    const size_t at = damaged.size() / 2;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x08);
    const std::vector<ResyncedRun> runs =
        inflate_after_damage(damaged, std::min(zlib_failure(damaged), at + 1));
    ASSERT_FALSE(runs.empty());
    ASSERT_TRUE(runs.back().reached_end);
    const size_t start = xml.size() - runs.back().bytes.size();
    const size_t known_alone = check_last_run(runs, xml);
    for (const size_t gap : {size_t(0), size_t(1000), size_t(20000), size_t(40000)}) {
        SCOPED_TRACE(gap);
        std::vector<ResyncedRun> filled = runs;
        const std::string_view before = std::string_view(xml).substr(0, start - gap);
        const uint64_t n = fill_in_from_before(filled.back(), before, gap);
        for (size_t i = 0; i < filled.back().bytes.size(); ++i) {
            const uint16_t was = runs.back().lost[i];
            // A byte stays unknown exactly when it copies one in the gap.
            EXPECT_EQ(filled.back().lost[i] != 0, was != 0 && was <= gap) << i;
        }
        EXPECT_EQ(check_last_run(filled, xml), known_alone + n);
        if (gap == 0) {
            EXPECT_EQ(known_alone + n, filled.back().bytes.size());
        }
        if (gap >= 32768) {
            EXPECT_EQ(n, 0u);
        }
    }
}

TEST(ResyncInflate, FindsNothingInRandomDataAndStopsSoon)
{
    std::mt19937 rng(7);
    for (size_t size : {size_t(100), size_t(70000), size_t(1) << 20}) {
        SCOPED_TRACE(size);
        std::string noise(size, '\0');
        for (char& ch : noise) ch = static_cast<char>(rng());
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(inflate_after_damage(noise, 0).empty());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    }
    // Sound data behind noise longer than the search reaches is not looked for.
    const std::string packed = deflate_pieces({{rows_xml(3000), 6}});
    std::string noise((size_t(64) << 10) + 4096, '\0');
    for (char& ch : noise) ch = static_cast<char>(rng());
    EXPECT_TRUE(inflate_after_damage(noise + packed, 0).empty());
    EXPECT_FALSE(inflate_after_damage(noise.substr(0, 4096) + packed, 0).empty());
}

}  // namespace
}  // namespace ostrevo
