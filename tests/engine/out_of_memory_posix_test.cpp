// When a part does not fit in memory, the analysis and the repair end with a short text that
// says so, never with a crash or a kill. The engine runs in a child process whose address
// space is limited to a little more than it already uses.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/repair_engine.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/package_corpus.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;
namespace fs = std::filesystem;

namespace {

// A worksheet of `prefix` followed by `fill` copies of `c`, deflated without ever holding it
// whole.
ZipItem big_sheet(const std::string& prefix, char c, uint64_t fill)
{
    std::string raw;
    z_stream zs{};
    deflateInit2(&zs, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(prefix.data()), static_cast<uInt>(prefix.size()));
    const std::string blanks(1 << 20, c);
    std::string out(1 << 16, '\0');
    auto feed = [&](const std::string& in, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = static_cast<uInt>(in.size());
        do {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            deflate(&zs, flush);
            raw.append(out.data(), out.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    };
    feed(prefix, Z_NO_FLUSH);
    for (uint64_t left = fill; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, blanks.size()));
        const std::string chunk = n == blanks.size() ? blanks : blanks.substr(0, n);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
        feed(chunk, Z_NO_FLUSH);
        left -= n;
    }
    feed("", Z_FINISH);
    deflateEnd(&zs);
    return ZipItem{.name = "xl/worksheets/sheet1.xml",
                   .crc_override = static_cast<uint32_t>(crc),
                   .size_override = prefix.size() + fill,
                   .raw_compressed = raw};
}

size_t address_space_in_use()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `f` in a child process whose address space may grow by only 400 MiB; returns its exit
// status, 77 when the limit cannot be set, or 128 + the signal that ended it.
template <typename F>
int in_small_address_space(F f)
{
    const pid_t pid = fork();
    if (pid < 0) return 77;
    if (pid == 0) {
        const rlim_t limit = address_space_in_use() + (rlim_t(400) << 20);
        const struct rlimit rl = {limit, limit};
        if (::setrlimit(RLIMIT_AS, &rl) != 0) _exit(77);
        _exit(f());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return 77;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What the child saw: 0 a report or an EngineError naming the lack of memory, 1 a failure
// with another text, 2 a failure of another type. The texts go to the test's output.
int attempt(const std::string& path)
{
    const OfficeRepairEngine engine;
    for (int op = 0; op < 2; ++op) {
        try {
            const RepairReport r = op == 0 ? engine.analyze(path) : engine.repair(path);
            for (const Finding& f : r.findings)
                if (f.code == "REPAIR_EXCEPTION") {
                    std::fprintf(stderr, "repair: %s\n", f.message.c_str());
                    if (f.message.find("pamięci") == std::string::npos) return 1;
                }
        } catch (const EngineError& e) {
            std::fprintf(stderr, "%s: %s\n", op == 0 ? "analyze" : "repair", e.what());
            if (std::string(e.what()).find("pamięci") == std::string::npos) return 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", op == 0 ? "analyze" : "repair", e.what());
            return 2;
        }
    }
    return 0;
}

}  // namespace

TEST(OutOfMemory, EndsWithAShortTextNeverACrash)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit a lowered address-space limit";
    const std::string open =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    struct Case
    {
        const char* label;
        std::string head;
        char fill;
        uint64_t size;
    } cases[] = {
        // Checked piece by piece, but too big for the repair to hold.
        {"part the repair cannot hold", open + "<row><c t=\"inlineStr\"><is><t>", 'x', uint64_t(450) << 20},
        // Read and checked, but its recovery (a whole tree and its serialisation) does not fit.
        {"broken part whose recovery does not fit", open + "<row><c t=\"inlineStr\"><is><t>", 'x',
         uint64_t(100) << 20},
        {"broken part whose recovery does not fit, larger", open + "<row><c t=\"inlineStr\"><is><t>", 'x',
         uint64_t(130) << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::vector<ZipItem> items;
        for (const auto& [name, data] : sound_workbook_parts())
            items.push_back(name == "xl/worksheets/sheet1.xml"
                                ? big_sheet(c.head, c.fill, c.size - c.head.size())
                                : ZipItem{.name = name, .data = data});
        const fs::path source = dir / "Raport.xlsx";
        write_file(source, build_zip(items));

        const int status = in_small_address_space([&] { return attempt(source.string()); });
        if (status == 77) GTEST_SKIP() << "cannot lower the address-space limit";
        EXPECT_EQ(status, 0);

        // Whatever was written is whole: the backup is the source, and a repaired copy holds
        // every character of the sheet, never a tree cut short where memory ran out.
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            SCOPED_TRACE(name);
            if (name.find("_BACKUP") != std::string::npos) {
                EXPECT_TRUE(read_file(e.path()) == read_file(source));
            }
            if (name.find("_NAPRAWIONY") == std::string::npos) continue;
            const std::string sheet = ZipArchive(e.path().string()).read("xl/worksheets/sheet1.xml");
            EXPECT_EQ(static_cast<uint64_t>(std::count(sheet.begin(), sheet.end(), c.fill)),
                      c.size - c.head.size());
        }
    }
}

// An entry that declares gigabytes stored and unpacked in a file of a few kilobytes: reading
// it costs what the file holds, not what it declares, and its entry check fails.
TEST(OutOfMemory, ForgedSizesCostNoMemory)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit a lowered address-space limit";
    TempDir dir;
    const fs::path source = dir / "Raport.xlsx";
    write_file(source, forged_size_workbook());
    const int status = in_small_address_space([&] {
        try {
            ZipArchive(source.string()).read("xl/worksheets/sheet1.xml");
        } catch (const EntryReadError& e) {
            if (!e.entry_check()) return 1;
            const RepairReport r = OfficeRepairEngine().analyze(source.string());
            return r.findings.at(0).code == "CRC_ERROR" ? 0 : 2;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 3;
        }
        return 4;
    });
    if (status == 77) GTEST_SKIP() << "cannot lower the address-space limit";
    EXPECT_EQ(status, 0);
}
