// A deflate stream that a writer copied as it was is confirmed in the written file by the
// checksum of its stored bytes instead of being inflated again; bytes that differ from what
// was written are read and judged as any others, so nothing hides damage.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/analysis/analysis.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

const std::string MEDIA = "xl/media/image1.png";

// The CRC-32 of the stored bytes of the entry `name` in `path`.
uint32_t stored_crc(const std::string& path, const std::string& name)
{
    ZipArchive archive(path);
    const ZipEntry& e = archive.entries().at(archive.last_index_of(name));
    const std::string file = read_file(path);
    const uint64_t data = e.local_offset + 30 + e.raw_name.size();  // no extra field here
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(file.data() + data), static_cast<uInt>(e.compressed_size)));
}

// A sound workbook with a media entry; `damaged` records a wrong CRC-32 for the entry.
std::string workbook_with_media(bool damaged)
{
    std::vector<ZipItem> items;
    for (const auto& [name, data] : sound_workbook_parts()) items.push_back(ZipItem{.name = name, .data = data});
    items.push_back(ZipItem{.name = MEDIA, .data = std::string(100000, 'x') + "end"});
    if (damaged) items.back().crc_override = 12345;
    return build_zip(items);
}

}  // namespace

TEST(KnownStreams, StoredBytesConfirmTheEntryOnlyWhenTheyAreTheOnesWritten)
{
    TempDir dir;
    const std::string path = (dir / "a.xlsx").string();
    write_file(path, workbook_with_media(false));
    const uint32_t crc = stored_crc(path, MEDIA);
    ZipArchive archive(path);
    const size_t at = archive.last_index_of(MEDIA);

    const auto confirmed = archive.open(at);
    EXPECT_TRUE(confirmed->confirm_stored(crc));
    EXPECT_TRUE(confirmed->verified());
    EXPECT_EQ(confirmed->produced(), 100003u);

    const auto refused = archive.open(at);
    EXPECT_FALSE(refused->confirm_stored(crc ^ 1));
    EXPECT_FALSE(refused->verified());
    // An entry read from already is not confirmed either.
    const auto begun = archive.open(at);
    char c = 0;
    ASSERT_EQ(begun->read(&c, 1), 1u);
    EXPECT_FALSE(begun->confirm_stored(crc));
}

// The analysis with what a writer knows reports what the analysis without it reports, for a
// sound entry and for one whose bytes are not those the writer vouched for.
TEST(KnownStreams, TheAnalysisReportsWhatItWouldReportWithoutThem)
{
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "bytes not as written" : "bytes as written");
        TempDir dir;
        const std::string path = (dir / "a.xlsx").string();
        write_file(path, workbook_with_media(damaged));
        // For the damaged package the writer vouched for other bytes.
        const KnownStreams known = {{MEDIA, stored_crc(path, MEDIA) ^ (damaged ? 1u : 0u)}};
        const RepairReport plain = analyze_document(path);
        const RepairReport told = analyze_document(path, nullptr, nullptr, &known);
        EXPECT_EQ(told.findings, plain.findings);
        EXPECT_EQ(told.error_count() > 0, damaged);
    }
}
