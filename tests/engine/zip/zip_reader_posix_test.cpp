// The reader's memory on a POSIX system: a forged entry size, measured in a child process by
// its peak resident memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

TEST(ZipReader, ForgedSizeDoesNotDictateTheAllocation)
{
    // 512 KiB that deflate cannot shrink, recorded with an uncompressed size of almost 4 GiB.
    std::string data(512 * 1024, '\0');
    uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    std::string bytes = build_zip({ZipItem{.name = "xl/media/image1.bin", .data = data}});
    const size_t cd = bytes.rfind(std::string("PK\x01\x02", 4));
    bytes.replace(cd + 24, 4, "\xFE\xFF\xFF\xFF");
    TempDir dir;
    const std::string path = write_zip(dir, bytes);

    // Read in a child process and compare its peak resident memory with what it inherited.
    long resident_pages = 0;
    {
        std::ifstream statm("/proc/self/statm");
        long total = 0;
        statm >> total >> resident_pages;
    }
    const long inherited_kib = resident_pages * (sysconf(_SC_PAGESIZE) / 1024);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        bool same = false;
        try {
            ZipArchive zip(path);
            same = zip.read("xl/media/image1.bin") == data;
        } catch (...) {
        }
        _exit(same ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(usage.ru_maxrss - inherited_kib, 64 * 1024) << "peak KiB above the inherited set";
}
