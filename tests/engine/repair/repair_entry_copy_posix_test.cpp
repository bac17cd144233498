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

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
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

    // What the analysis of the first file heard.
    const auto heard_reads = [&] {
        SourceReads reads;
        ZipArchive heard(first);
        const auto stream = heard.open(0);
        stream->drain();
        reads.entry_read(0, *stream);
        return reads;
    };
    for (const auto& [path, size] : {std::pair{first, 8u}, std::pair{second, 9u}}) {
        SCOPED_TRACE(path);
        SourceReads copy = heard_reads();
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

namespace {

// Runs `work` in a child process and returns how far its peak resident memory grew, in bytes,
// with what `work` returned; nullopt when the system cannot reset the peak to measure it.
std::optional<std::pair<uint64_t, bool>> peak_growth(const std::function<bool()>& work)
{
    auto resident = [](const char* field) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field))) << 10;
        return 0ull;
    };
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        uint64_t out[2] = {0, 0};
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";  // the peak becomes what is resident now
        }
        const uint64_t before = resident("VmHWM:");
        if (before == 0 || before > resident("VmRSS:") + (uint64_t(4) << 20)) _exit(77);
        try {
            out[1] = work() ? 1 : 0;
        } catch (...) {
        }
        out[0] = resident("VmHWM:") - before;
        _exit(::write(fds[1], out, sizeof out) == sizeof out ? 0 : 1);
    }
    ::close(fds[1]);
    uint64_t got[2] = {0, 0};
    const bool read_all = ::read(fds[0], got, sizeof got) == sizeof got;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return std::pair<uint64_t, bool>{got[0], got[1] == 1};
}

bool no_errors(const RepairReport& report)
{
    for (const Finding& f : report.findings)
        if (f.severity == "ERROR") return false;
    return true;
}

}  // namespace

// A stored entry goes from the source to the copy in pieces: a picture no step changes stays
// stored with the very bytes it had, in the repair and in the salvage, and a stored sheet that
// the repair corrects is held once, as a deflated one is. The copies read through their
// checksums and analyse clean.
TEST(RepairEntryCopy, StoredEntriesAreNeverHeldWholeTwice)
{
    constexpr size_t kMiB = size_t(1) << 20;
    std::string picture(96 * kMiB, '\0');
    for (size_t i = 0; i < picture.size(); i += 509) picture[i] = static_cast<char>(i % 253);
    std::vector<ZipItem> with_picture = items_of(sound_workbook_parts());
    with_picture.push_back(ZipItem{.name = "xl/media/image1.png", .data = picture, .method = 0});

    constexpr size_t kSheet = 64 * kMiB;
    std::vector<ZipItem> with_sheet = items_of(sound_workbook_parts());
    for (ZipItem& item : with_sheet) {
        if (item.name != SHEET) continue;
        const size_t at = item.data.find("<dimension ref=\"A1:B2\"/>");
        ASSERT_NE(at, std::string::npos);
        item.data.replace(at, 24, "<dimension ref=\"A1:C2\"/>");  // one column too wide
        const size_t end = item.data.rfind("</worksheet>");
        item.data.insert(end, std::string(kSheet, ' '));
        item.method = 0;
    }
    const struct
    {
        const char* what;
        const std::vector<ZipItem>& items;
        bool salvage;
        std::string part;
        uint64_t ceiling;  // growth of the peak memory
        uint16_t method;   // of the part in the copy
        bool corrected;
    } cases[] = {
        {"unchanged picture, repair", with_picture, false, "xl/media/image1.png", 24 * kMiB, 0, false},
        {"unchanged picture, salvage", with_picture, true, "xl/media/image1.png", 48 * kMiB, 0, false},
        {"corrected sheet, repair", with_sheet, false, SHEET, kSheet + kSheet / 2, 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string source = (dir / "Zeszyt.xlsx").string();
        write_file(source, build_zip(c.items));
        const auto growth = peak_growth([&] {
            const OfficeRepairEngine engine;
            const RepairReport report = c.salvage ? engine.salvage(source) : engine.repair(source);
            return report.success;
        });
        if (!growth) GTEST_SKIP() << "the peak memory of a process cannot be reset here";
        ASSERT_TRUE(growth->second);
        // The sanitizer's allocator keeps freed memory in quarantine, so there the peak says
        // nothing of what the engine holds; the copy is still checked.
        if (!kSanitized) {
            EXPECT_LT(growth->first, c.ceiling) << (growth->first >> 20) << " MiB";
        }

        const std::string copy = (dir / "Zeszyt_NAPRAWIONY.xlsx").string();
        EXPECT_TRUE(no_errors(OfficeRepairEngine().analyze(copy)));
        const auto before = stored_entries(source);
        const auto after = stored_entries(copy);
        ASSERT_TRUE(after.count(c.part));
        EXPECT_EQ(after.at(c.part).method, c.method);
        EXPECT_EQ(after.at(c.part).bytes == before.at(c.part).bytes, !c.corrected);
        ZipArchive archive(copy);
        const size_t at = archive.last_index_of(c.part);
        const std::string content = archive.read(at);  // through its CRC-32
        if (c.corrected) {
            EXPECT_NE(content.find("<dimension ref=\"A1:B2\"/>"), std::string::npos);
        } else {
            EXPECT_TRUE(content == picture);
        }
    }
}
