// The repair and the file system's modes, times and rights on a POSIX system: the source is
// never changed and the backup keeps its permission bits and times to the nanosecond; a folder
// that may not be written stops the repair before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "engine/repair_engine.h"
#include "tests/engine/repair/repair_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;
namespace fs = std::filesystem;

namespace {

// Permissions do not bind root, so there `attempt` runs in a child process under an
// unprivileged user; its result, or CANNOT_DROP_PRIVILEGES (or -1 when the child ended
// otherwise).
constexpr int CANNOT_DROP_PRIVILEGES = 77;

int as_unprivileged_user(const std::function<int()>& attempt)
{
    if (geteuid() != 0) return attempt();
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(CANNOT_DROP_PRIVILEGES);
        _exit(attempt());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST(RepairPipeline, SourceIsNeverChangedAndBackupKeepsItsTimesAndMode)
{
    const std::string sheet = part_of(sound_workbook_parts(), "xl/worksheets/sheet1.xml");
    struct Case
    {
        const char* label;
        std::function<std::string()> bytes;
        mode_t mode;
    } cases[] = {
        {"sound", [] { return sound_workbook(); }, 0644},
        {"read-only", [] { return sound_workbook(); }, 0444},
        {"bad CRC and broken XML",
         [&] {
             std::vector<ZipItem> items = items_of(sound_workbook_parts());
             items[4].data = sheet.substr(0, 200);
             items[5].crc_override = 3;
             return build_zip(items);
         },
         0640},
        {"core part unreadable",
         [] {
             std::vector<ZipItem> items = items_of(sound_workbook_parts());
             items[2].crc_override = 3;
             return build_zip(items);
         },
         0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path source = dir / "Raport.xlsx";
        const std::string bytes = c.bytes();
        write_file(source, bytes);
        // A modification time in the past and an access time ahead of the change time that
        // setting them gives, so that reading does not move it on a relatime mount.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const struct timespec times[2] = {{now.tv_sec + 3600, 123456789}, {1615000000, 987654321}};
        ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
        ASSERT_EQ(chmod(source.c_str(), c.mode), 0);
        struct stat before;
        ASSERT_EQ(stat(source.c_str(), &before), 0);

        const Outcome out = repair(source);

        struct stat after;
        ASSERT_EQ(stat(source.c_str(), &after), 0);
        EXPECT_EQ(read_file(source), bytes);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        EXPECT_EQ(after.st_mode, before.st_mode);

        // No copy could be written: the attempt took its backup away again.
        if (out.report.output_path.empty()) {
            EXPECT_TRUE(out.report.backup_path.empty());
            EXPECT_EQ(listing(dir.path()), std::set<std::string>{"Raport.xlsx"});
            continue;
        }
        struct stat backup;
        ASSERT_EQ(stat(out.report.backup_path.c_str(), &backup), 0);
        EXPECT_EQ(read_file(out.report.backup_path), bytes);
        EXPECT_EQ(backup.st_mode & 07777, c.mode);
        EXPECT_EQ(backup.st_mtim.tv_sec, times[1].tv_sec);
        EXPECT_EQ(backup.st_mtim.tv_nsec, times[1].tv_nsec);
        EXPECT_EQ(backup.st_atim.tv_sec, times[0].tv_sec);
        EXPECT_EQ(backup.st_atim.tv_nsec, times[0].tv_nsec);
    }
}

// The backup cannot be created in a folder that may not be written: the failure leaves repair
// with a text naming the backup file, and nothing is written. Permissions do not bind root, so
// there the repair runs in a child process under an unprivileged user.
TEST(RepairPipeline, ReadOnlyFolderFailsBeforeAnythingIsWritten)
{
    TempDir dir;
    const fs::path folder = dir / "tylko_odczyt";
    fs::create_directory(folder);
    write_file(folder / "Raport.xlsx", sound_workbook());
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

    // 0: failed as expected; 1: no failure; 2: a text that does not name the backup.
    auto attempt = [&]() -> int {
        try {
            OfficeRepairEngine().repair((folder / "Raport.xlsx").string());
        } catch (const EngineError& e) {
            return std::string(e.what()).find("Raport_BACKUP.xlsx") != std::string::npos ? 0 : 2;
        }
        return 1;
    };
    const int result = as_unprivileged_user(attempt);
    if (result == CANNOT_DROP_PRIVILEGES) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(listing(folder), std::set<std::string>{"Raport.xlsx"});
}


// A source that may not be read is said to be unreadable, with the system's reason, in the
// analysis and both repairs, and nothing is written; it is no damaged package. Permissions do
// not bind root, so there the engine runs in a child process under an unprivileged user.
TEST(RepairPipeline, UnreadableSourceIsSaidAsSuch)
{
    TempDir dir;
    const fs::path source = dir / "Raport.xlsx";
    write_file(source, sound_workbook());
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(source.c_str(), 0), 0);

    // 0: as expected for all three; 1 + n: operation n said something else.
    auto attempt = [&]() -> int {
        const OfficeRepairEngine engine;
        const Finding expected{"ERROR", "SOURCE_UNREADABLE", "Nie można odczytać pliku: brak uprawnień.", "", false};
        if (engine.analyze(source.string()).findings != std::vector<Finding>{expected}) return 1;
        std::vector<std::string> log;
        const LogCallback collect = [&](const std::string& line) { log.push_back(line); };
        const RepairReport repaired = engine.repair(source.string(), "", collect);
        if (repaired.findings != std::vector<Finding>{expected} || !repaired.backup_path.empty() ||
            log.back() != "Nie można automatycznie naprawić: nie można odczytać pliku.")
            return 2;
        log.clear();
        const RepairReport salvaged = engine.salvage(source.string(), "", collect);
        if (salvaged.findings != std::vector<Finding>{expected} || !salvaged.backup_path.empty() ||
            log.back() != "Nie można automatycznie naprawić: nie można odczytać pliku.")
            return 3;
        return 0;
    };
    const int result = as_unprivileged_user(attempt);
    if (result == CANNOT_DROP_PRIVILEGES) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"Raport.xlsx"});
}


// A document in a folder that takes no writes can still be repaired into another folder: its
// backup goes there as well. Permissions do not bind root, so there the repair runs in a child
// process under an unprivileged user.
TEST(RepairPipeline, BackupGoesBesideTheCopyWhenTheSourceFolderTakesNoWrites)
{
    TempDir dir;
    const fs::path folder = dir / "tylko_odczyt";
    const fs::path target = dir / "wyniki";
    fs::create_directory(folder);
    fs::create_directory(target);
    write_file(folder / "Raport.xlsx", sound_workbook());
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(chmod(target.c_str(), 0777), 0);

    auto attempt = [&]() -> int {
        const RepairReport r =
            OfficeRepairEngine().repair((folder / "Raport.xlsx").string(), (target / "Raport_NAPRAWIONY.xlsx").string());
        if (!r.success) return 1;
        if (r.backup_path != (target / "Raport_BACKUP.xlsx").string()) return 2;
        return read_file(r.backup_path) == read_file(folder / "Raport.xlsx") ? 0 : 3;
    };
    const int result = as_unprivileged_user(attempt);
    if (result == CANNOT_DROP_PRIVILEGES) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(listing(folder), std::set<std::string>{"Raport.xlsx"});
    EXPECT_EQ(listing(target), (std::set<std::string>{"Raport_BACKUP.xlsx", "Raport_NAPRAWIONY.xlsx"}));
}

// A repair of a document that has not changed since an earlier repair keeps that repair's backup
// and says so; a file under a backup's name that is not the same bytes, or is only a link to the
// source, is no backup, and an attempt that writes no copy never removes a backup it found.
TEST(RepairPipeline, StandingBackupOfTheSameBytesIsKept)
{
    struct Case
    {
        const char* name;
        std::function<void(const fs::path& dir)> before;  // what stands beside the source
        const char* output;                               // the copy's path in the folder, "" for the default
        const char* backup;                               // the report's backup
        bool kept;                                        // whether that backup stood before
        std::set<std::string> after;
    };
    const Case cases[] = {
        {"an earlier repair's backup", [](const fs::path& dir) { repair(dir / "a.xlsx"); }, "", "a_BACKUP.xlsx",
         true, {"a.xlsx", "a_BACKUP.xlsx", "a_NAPRAWIONY.xlsx", "a_NAPRAWIONY_1.xlsx"}},
        {"a backup of other bytes, then one of the same",
         [](const fs::path& dir) {
             write_file(dir / "a_BACKUP.xlsx", "inna treść");
             fs::copy_file(dir / "a.xlsx", dir / "a_BACKUP_1.xlsx");
         },
         "", "a_BACKUP_1.xlsx", true, {"a.xlsx", "a_BACKUP.xlsx", "a_BACKUP_1.xlsx", "a_NAPRAWIONY.xlsx"}},
        {"a link to the source under the backup's name",
         [](const fs::path& dir) { fs::create_symlink("a.xlsx", dir / "a_BACKUP.xlsx"); }, "", "a_BACKUP_1.xlsx",
         false, {"a.xlsx", "a_BACKUP.xlsx", "a_BACKUP_1.xlsx", "a_NAPRAWIONY.xlsx"}},
        {"a failed attempt beside an earlier backup", [](const fs::path& dir) { repair(dir / "a.xlsx"); },
         "brak/wynik.xlsx", "a_BACKUP.xlsx", true, {"a.xlsx", "a_BACKUP.xlsx", "a_NAPRAWIONY.xlsx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string bytes = sound_workbook();
        write_file(dir / "a.xlsx", bytes);
        c.before(dir.path());
        const std::string output = *c.output ? (dir / c.output).string() : "";

        const Outcome out = repair(dir / "a.xlsx", output);

        EXPECT_EQ(out.report.backup_path, normal_path((dir / c.backup).string()));
        const std::string line =
            std::string("Kopia zapasowa: ") + c.backup +
            (c.kept ? " (zapisana już wcześniej, z tą samą zawartością; nowej nie utworzono)" : "");
        EXPECT_EQ(std::count(out.log.begin(), out.log.end(), line), 1);
        EXPECT_EQ(listing(dir.path()), c.after);
        EXPECT_EQ(read_file(dir / "a.xlsx"), bytes);
        EXPECT_EQ(read_file(dir / c.backup), bytes);
    }
}
