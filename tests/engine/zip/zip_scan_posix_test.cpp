// A file that grows shorter while the salvage's scan has it mapped: what lay past its new end
// reads as zeros instead of ending the process, and the reads of the entries that lay there fail
// as reads of a changed file do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/report.h"
#include "engine/zip/zip_reader.h"
#include "engine/zip/zip_scan.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

TEST(ZipScanMapped, AFileCutWhileMappedFailsItsReadsWithoutACrash)
{
    std::string picture(4 << 20, '\0');
    for (size_t i = 0; i < picture.size(); i += 7) picture[i] = static_cast<char>(i % 251);
    TempDir dir;
    const std::string path = write_zip(dir, build_zip(std::vector<ZipItem>{
                                                {.name = "a.xml", .data = "<a/>"},
                                                {.name = "xl/media/stored.bin", .data = picture, .method = 0},
                                                {.name = "xl/media/deflated.bin", .data = picture},
                                            }));
    const ZipScan scan = scan_zip(path);
    ASSERT_EQ(scan.entries.size(), 3u);
    ASSERT_NE(scan.file->map(), nullptr);
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);

    for (size_t i = 1; i < 3; ++i) {
        const ScannedEntry& e = scan.entries[i];
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(e.location);
        const size_t index = scan.file->add(e.name, *e.location);
        EXPECT_THROW(scan.file->read(index), EntryReadError);
        EXPECT_THROW(scan.file->copy_bytes(e.location->offset, e.location->stored, [](const char*, size_t) {}),
                     EngineError);
    }
    // What lies before the cut still reads.
    const size_t first = scan.file->add("a.xml", *scan.entries[0].location);
    EXPECT_EQ(scan.file->read(first), "<a/>");
}
