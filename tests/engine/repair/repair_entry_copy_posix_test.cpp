// The repair copies an entry that no step changes with its own deflate stream, piece by piece,
// once it has inflated whole to its recorded size and CRC-32, and the data of a stored entry as
// a stored entry; it deflates anew only what it changed or could not copy so: a stream with
// bytes behind its end, a size the directory records wrongly. No unchanged entry is ever held
// whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/repair/source_parts.h"
#include "engine/repair_engine.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

const std::string SHEET = "xl/worksheets/sheet1.xml";

// A raw deflate stream of `data` at `level`, fed in pieces of at most 1 MiB of `fill` bytes
// after `data` so that a large entry is never held whole.
std::string deflate_raw(const std::string& data, int level, uint64_t fill = 0, uLong* crc = nullptr)
{
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    std::string buffer(1 << 16, '\0');
    uLong sum = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    auto feed = [&](const char* p, size_t n, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        zs.avail_in = static_cast<uInt>(n);
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
            zs.avail_out = static_cast<uInt>(buffer.size());
            deflate(&zs, flush);
            out.append(buffer.data(), buffer.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    };
    feed(data.data(), data.size(), Z_NO_FLUSH);
    const std::string zeros(1 << 20, '\0');
    for (uint64_t left = fill; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        sum = crc32(sum, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(n));
        feed(zeros.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&zs);
    if (crc) *crc = sum;
    return out;
}

// Each entry's method and stored bytes, read straight from the file by its directory.
struct Stored
{
    uint16_t method;
    std::string bytes;
};

std::map<std::string, Stored> stored_entries(const std::string& path)
{
    const ZipArchive zip(path);
    std::ifstream file(path, std::ios::binary);
    std::map<std::string, Stored> out;
    for (const ZipEntry& e : zip.entries()) {
        unsigned char local[30];
        file.seekg(static_cast<std::streamoff>(e.local_offset));
        file.read(reinterpret_cast<char*>(local), sizeof local);
        const size_t skip = (local[26] | local[27] << 8) + (local[28] | local[29] << 8);
        std::string bytes(static_cast<size_t>(e.compressed_size), '\0');
        file.seekg(static_cast<std::streamoff>(e.local_offset + sizeof local + skip));
        file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out[e.name] = Stored{e.method, bytes};
    }
    return out;
}

std::map<std::string, std::string> contents(const std::string& path)
{
    ZipArchive zip(path);
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < zip.entries().size(); ++i) out[zip.entries()[i].name] = zip.read(i);
    return out;
}

}  // namespace

TEST(RepairEntryCopy, CopiesUnchangedDeflateStreamsAsTheyAre)
{
    const std::string picture(200000, 'p');
    std::string note = "<note>";
    for (int i = 0; i < 2000; ++i) note += std::to_string(i * 7919 % 1000) + " ";
    note += "</note>";
    const std::string junked = deflate_raw(note, 1) + "JUNK";  // four bytes behind the stream's end
    std::vector<ZipItem> items;
    for (const auto& [name, data] : sound_workbook_parts()) {
        if (name == SHEET) {
            // One column too wide: the worksheet repair rewrites the sheet.
            std::string wide = data;
            const size_t at = wide.find("<dimension ref=\"A1:B2\"/>");
            ASSERT_NE(at, std::string::npos);
            wide.replace(at, 24, "<dimension ref=\"A1:C2\"/>");
            items.push_back(ZipItem{.name = name, .data = wide});
        } else {
            items.push_back(ZipItem{.name = name, .data = data, .raw_compressed = deflate_raw(data, 9)});
        }
    }
    items.push_back(
        ZipItem{.name = "xl/media/image1.png", .data = picture, .raw_compressed = deflate_raw(picture, 1)});
    items.push_back(ZipItem{.name = "xl/media/image2.png", .data = picture, .method = 0});
    items.push_back(ZipItem{.name = "docProps/note.xml", .data = note, .raw_compressed = junked});
    items.push_back(ZipItem{.name = "docProps/sized.xml",
                            .data = note,
                            .size_override = 7,
                            .raw_compressed = deflate_raw(note, 1)});
    TempDir dir;
    const std::string source = (dir / "Zeszyt.xlsx").string();
    write_file(source, build_zip(items));

    const RepairReport report = OfficeRepairEngine().repair(source);
    ASSERT_TRUE(report.success);
    ASSERT_EQ(report.repaired_actions.size(), 1u);
    EXPECT_NE(report.repaired_actions[0].find("dimension -> "), std::string::npos);

    const auto before = stored_entries(source);
    const auto after = stored_entries(report.output_path);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, stored] : after) {
        SCOPED_TRACE(name);
        EXPECT_EQ(stored.method, name == "xl/media/image2.png" ? 0 : 8);
        const bool anew = name == SHEET || name == "docProps/sized.xml";
        if (name == "docProps/note.xml")
            EXPECT_EQ(stored.bytes, junked.substr(0, junked.size() - 4))
                << "the stream without what lies behind it";
        else if (anew)
            EXPECT_NE(stored.bytes, before.at(name).bytes);
        else
            EXPECT_EQ(stored.bytes, before.at(name).bytes) << "copied as it was";
    }
    // Every part but the corrected sheet reads as it did.
    auto source_parts = contents(source);
    auto copy_parts = contents(report.output_path);
    EXPECT_NE(copy_parts.at(SHEET), source_parts.at(SHEET));
    source_parts.erase(SHEET);
    copy_parts.erase(SHEET);
    EXPECT_EQ(copy_parts, source_parts);
}

// What the analysis of the source read is taken as read only while the archive's directory is
// the one it read; a source changed in between is read anew.
TEST(RepairEntryCopy, ReadsAnewWhatChangedSinceTheAnalysis)
{
    TempDir dir;
    const std::string first = (dir / "a.xlsx").string();
    const std::string second = (dir / "b.xlsx").string();
    write_file(first, build_zip({{"docProps/a.xml", "<a>1</a>"}}));
    write_file(second, build_zip({{"docProps/a.xml", "<a>22</a>"}}));

    SourceReads reads;
    {
        ZipArchive heard(first);
        const auto stream = heard.open(0);
        stream->drain();
        reads.entry_read(0, *stream);
    }
    for (const auto& [path, size] : {std::pair{first, 8u}, std::pair{second, 9u}}) {
        SCOPED_TRACE(path);
        SourceReads copy = reads;
        SourceArchive archive(path);
        copy.keep_if_same(archive.archive().entries());
        EXPECT_EQ(copy.read(archive, 0, "docProps/a.xml").size, size);
    }
}

// A 512 MiB media entry of zeros, 500 KiB zipped, is repaired, and salvaged, in a process whose
// address space may grow by only 400 MiB, and comes out whole, with nothing lost.
TEST(RepairEntryCopy, HoldsNoUnchangedEntryWhole)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit a lowered address-space limit";
    constexpr uint64_t kSize = uint64_t(512) << 20;
    uLong crc = 0;
    std::vector<ZipItem> items;
    for (const auto& [name, data] : sound_workbook_parts())
        items.push_back(ZipItem{.name = name, .data = data});
    items.push_back(ZipItem{.name = "xl/media/image1.png",
                            .crc_override = 0,
                            .size_override = kSize,
                            .raw_compressed = deflate_raw("", 6, kSize, &crc)});
    items.back().crc_override = static_cast<uint32_t>(crc);
    const std::string package = build_zip(items);

    for (const bool salvage : {false, true}) {
        SCOPED_TRACE(salvage ? "salvage" : "repair");
        TempDir dir;
        const std::string source = (dir / "Zeszyt.xlsx").string();
        write_file(source, package);

        std::ifstream statm("/proc/self/statm");
        size_t pages = 0;
        statm >> pages;
        const rlim_t limit = pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t(400) << 20);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const struct rlimit rl = {limit, limit};
            if (::setrlimit(RLIMIT_AS, &rl) != 0) _exit(77);
            try {
                const OfficeRepairEngine engine;
                const RepairReport report = salvage ? engine.salvage(source) : engine.repair(source);
                // The salvage also declares the entry's content type; it loses nothing.
                bool kept = report.success;
                for (const Action& action : report.actions)
                    kept = kept && salvage && action_kind(action) == ActionKind::correction;
                _exit(kept ? 0 : 1);
            } catch (...) {
                _exit(2);
            }
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot lower the address-space limit";
        ASSERT_EQ(WEXITSTATUS(status), 0);

        ZipArchive copy((dir / "Zeszyt_NAPRAWIONY.xlsx").string());
        const size_t at = copy.last_index_of("xl/media/image1.png");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(copy.open(at)->drain(), kSize);  // through its CRC-32
    }
}
