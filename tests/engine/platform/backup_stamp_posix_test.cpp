// A backup on a file system that keeps no permission bits or times (FAT): the refusal of either
// leaves the backup complete and byte for byte the source, the repair goes on, and the log says
// what was not kept; any other failure still stops the repair before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/platform/platform.h"
#include "engine/repair_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;
namespace fs = std::filesystem;

namespace {

// Sets the refusals the platform seam simulates for one test, and lifts them afterwards.
class SimulatedRefusal
{
  public:
    SimulatedRefusal(int mode_err, int times_err) { simulate_stamp_refusal(mode_err, times_err); }
    ~SimulatedRefusal() { simulate_stamp_refusal(0, 0); }
};

struct Stamp
{
    mode_t mode;
    struct timespec mtime;
};

Stamp stamp_of(const fs::path& path)
{
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {static_cast<mode_t>(st.st_mode & 07777), st.st_mtim};
}

// A sound workbook with mode 0640 and an old modification time, which no new file has.
fs::path old_source(const TempDir& dir)
{
    const fs::path source = dir / "Raport.xlsx";
    write_file(source, build_zip(sound_workbook_parts()));
    EXPECT_EQ(::chmod(source.c_str(), 0640), 0);
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 250000000}};
    EXPECT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    return source;
}

std::string own(int err) { return std::strerror(err); }

}  // namespace

TEST(BackupStamp, WhatTheFileSystemDoesNotKeepIsLoggedAndTheRepairGoesOn)
{
    const struct
    {
        int mode_err;
        int times_err;
        std::string line;  // after "Nie zachowano "
    } cases[] = {
        {ENOSYS, 0,
         "uprawnień pliku Raport_BACKUP.xlsx: system plików ich nie obsługuje (system: " + own(ENOSYS) + ")"},
        {EPERM, 0,
         "uprawnień pliku Raport_BACKUP.xlsx: system plików ich nie obsługuje (system: " + own(EPERM) + ")"},
        {0, ENOTSUP,
         "dat modyfikacji i dostępu pliku Raport_BACKUP.xlsx: system plików ich nie obsługuje (system: " +
             own(ENOTSUP) + ")"},
        {0, EPERM,
         "dat modyfikacji i dostępu pliku Raport_BACKUP.xlsx: system plików ich nie obsługuje (system: " +
             own(EPERM) + ")"},
        {EOPNOTSUPP, EOPNOTSUPP,
         "uprawnień ani dat modyfikacji i dostępu pliku Raport_BACKUP.xlsx: system plików ich nie obsługuje "
         "(system: " +
             own(EOPNOTSUPP) + ")"},
        {EPERM, ENOSYS,
         "uprawnień ani dat modyfikacji i dostępu pliku Raport_BACKUP.xlsx: system plików ich nie obsługuje "
         "(system: " +
             own(EPERM) + "; " + own(ENOSYS) + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        const fs::path source = old_source(dir);
        const Stamp before = stamp_of(source);
        std::vector<std::string> log;
        RepairReport report;
        {
            SimulatedRefusal refusal(c.mode_err, c.times_err);
            report = OfficeRepairEngine().repair(source.string(), "",
                                                 [&](const std::string& line) { log.push_back(line); });
        }
        ASSERT_EQ(report.backup_path, (dir / "Raport_BACKUP.xlsx").string());
        EXPECT_FALSE(report.output_path.empty());
        EXPECT_EQ(read_file(report.backup_path), read_file(source));
        EXPECT_EQ(std::count(log.begin(), log.end(), "Nie zachowano " + c.line), 1);
        // What was refused stays as the new file had it; what was not is the source's.
        const Stamp backup = stamp_of(report.backup_path);
        EXPECT_EQ(backup.mode == before.mode, c.mode_err == 0);
        EXPECT_EQ(backup.mtime.tv_sec == before.mtime.tv_sec && backup.mtime.tv_nsec == before.mtime.tv_nsec,
                  c.times_err == 0);
    }

    // Kept whole, the backup says nothing of it.
    TempDir dir;
    const fs::path source = old_source(dir);
    std::vector<std::string> log;
    const RepairReport report = OfficeRepairEngine().repair(
        source.string(), "", [&](const std::string& line) { log.push_back(line); });
    const Stamp backup = stamp_of(report.backup_path);
    EXPECT_EQ(backup.mode, 0640u);
    EXPECT_EQ(backup.mtime.tv_nsec, 250000000);
    for (const std::string& line : log) EXPECT_EQ(line.find("Nie zachowano"), std::string::npos) << line;
}

// A refusal that says nothing of the file system's features is a failure of the backup: the
// repair stops with the failure in Polish, its log line keeps the system's words, and nothing is
// left beside the source.
TEST(BackupStamp, OtherFailuresStopTheRepair)
{
    for (const bool times : {false, true}) {
        SCOPED_TRACE(times ? "times" : "mode");
        TempDir dir;
        const fs::path source = old_source(dir);
        std::vector<std::string> log;
        SimulatedRefusal refusal(times ? 0 : EIO, times ? EIO : 0);
        const std::string expected = "Nie można utworzyć kopii zapasowej " +
                                     (dir / "Raport_BACKUP.xlsx").string() +
                                     ": błąd odczytu lub zapisu na dysku";
        try {
            OfficeRepairEngine().repair(source.string(), "",
                                        [&](const std::string& line) { log.push_back(line); });
            ADD_FAILURE() << "the backup did not fail";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.what(), expected);
        }
        EXPECT_EQ(log.back(), "Błąd: " + expected + " (system: " + own(EIO) + ")");
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"Raport.xlsx"});
    }
}
