// Files the repair writes appear under their final names only when complete: the staging file
// itself, a disk that fills up while the backup or the repaired copy is written, and repairs
// killed at random moments.
#include "engine/platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "engine/repair_engine.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;
namespace fs = std::filesystem;

namespace {

bool is_staging_name(const std::string& name) { return name.rfind(".ostrevo-", 0) == 0; }

// Bytes that deflate cannot shrink, so a package holding them is as large on disk as in memory.
std::string noise(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(gen());
    return out;
}

// A sound workbook with an incompressible picture of `media` bytes.
std::vector<std::pair<std::string, std::string>> workbook_with_media(size_t media)
{
    auto parts = sound_workbook_parts();
    parts.emplace_back("xl/media/image1.png", noise(media, 7));
    return parts;
}

// A size-limited tmpfs mounted on a fresh folder for the life of the object; `mounted` is false
// where mounting is not allowed.
class SmallDisk
{
  public:
    explicit SmallDisk(const fs::path& at, const char* size) : at_(at)
    {
        fs::create_directory(at_);
        const std::string options = std::string("size=") + size + ",mode=0755";
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

    // Takes all free space but `leave` bytes with a filler file.
    void fill_leaving(size_t leave)
    {
        const fs::space_info space = fs::space(at_);
        const size_t fill = space.available > leave ? space.available - leave : 0;
        write_file(at_ / "filler", std::string(fill, 'f'));
    }

  private:
    fs::path at_;
    bool mounted_ = false;
    std::string error_;
};

#define SKIP_WITHOUT(disk) \
    if (!(disk).mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << (disk).error() << ")"

}  // namespace

// Both ways of staging: nothing carries the final name before `commit`, the committed file has
// the mode asked for (less the umask) and no staging file stays behind.
TEST(NewFile, AppearsUnderItsNameOnlyWhenCommitted)
{
    for (const auto staging : {NewFile::Staging::automatic, NewFile::Staging::named}) {
        SCOPED_TRACE(staging == NewFile::Staging::named ? "named" : "automatic");
        TempDir dir;
        const fs::path target = dir / "Raport_NAPRAWIONY.xlsx";
        const mode_t mask = ::umask(022);
        {
            NewFile file(target.string());
            ASSERT_EQ(file.open(0666, staging), 0);
            ASSERT_EQ(write_all(file.fd(), "complete", 8), 0);
            EXPECT_FALSE(fs::exists(target));
            for (const std::string& name : listing(dir.path())) EXPECT_TRUE(is_staging_name(name)) << name;
            ASSERT_EQ(file.commit(), 0);
        }
        ::umask(mask);
        EXPECT_EQ(read_file(target), "complete");
        EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0644));
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"Raport_NAPRAWIONY.xlsx"});
    }
}

// A killed writer's named staging file is removed by the next new file staged in that folder,
// once it is not new and no process holds it; a staging file still held, a new one and files
// that are not staging files of ours stay.
TEST(NewFile, StaleStagingFilesOfOursAreRemovedHeldOnesKept)
{
    TempDir dir;
    const struct timespec old_times[2] = {{1600000000, 0}, {1600000000, 0}};
    auto plant = [&](const std::string& name, bool old) {
        write_file(dir / name, "leftover");
        if (old) {
            EXPECT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), old_times, 0), 0);
        }
    };
    plant(".ostrevo-0123456789ab.tmp", true);  // a killed writer's
    plant(".ostrevo-aaaaaaaaaaaa.tmp", true);  // held below, as a running writer holds it
    plant(".ostrevo-bbbbbbbbbbbb.tmp", false); // just made, not locked yet
    plant(".ostrevo-notes.tmp", true);
    plant("Raport.tmp", true);
    const int held = ::open((dir / ".ostrevo-aaaaaaaaaaaa.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    NewFile file((dir / "Raport_BACKUP.xlsx").string());
    ASSERT_EQ(file.open(0600, NewFile::Staging::named), 0);
    ASSERT_EQ(file.commit(), 0);
    ::close(held);

    EXPECT_EQ(listing(dir.path()),
              (std::set<std::string>{".ostrevo-aaaaaaaaaaaa.tmp", ".ostrevo-bbbbbbbbbbbb.tmp", ".ostrevo-notes.tmp",
                                     "Raport.tmp", "Raport_BACKUP.xlsx"}));
}

// A name taken between opening and committing, by a file or by a dangling link, is never
// replaced or followed; a file that is never committed leaves nothing.
TEST(NewFile, NeverReplacesAndLeavesNothingWhenNotCommitted)
{
    for (const auto staging : {NewFile::Staging::automatic, NewFile::Staging::named}) {
        SCOPED_TRACE(staging == NewFile::Staging::named ? "named" : "automatic");
        TempDir dir;
        const fs::path taken = dir / "taken.xlsx";
        const fs::path link = dir / "link.xlsx";
        {
            NewFile a(taken.string());
            NewFile b(link.string());
            ASSERT_EQ(a.open(0644, staging), 0);
            ASSERT_EQ(b.open(0644, staging), 0);
            ASSERT_EQ(write_all(a.fd(), "new", 3), 0);
            write_file(taken, "someone else's");
            fs::create_symlink(dir / "nowhere", link);
            EXPECT_EQ(a.commit(), EEXIST);
            EXPECT_EQ(b.commit(), EEXIST);

            NewFile abandoned((dir / "abandoned.xlsx").string());
            ASSERT_EQ(abandoned.open(0644, staging), 0);
            ASSERT_EQ(write_all(abandoned.fd(), "half", 4), 0);
        }
        EXPECT_EQ(read_file(taken), "someone else's");
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"link.xlsx", "taken.xlsx"}));
    }
}

TEST(NewFile, MissingFolderFailsAtOpen)
{
    TempDir dir;
    NewFile file((dir / "brak" / "a.xlsx").string());
    EXPECT_EQ(file.open(0644), ENOENT);
}

// The backup does not fit on the disk: the failure leaves the repair naming the backup and the
// full disk, and nothing but the source and the filler is left in the folder.
TEST(FullDisk, BackupThatDoesNotFitLeavesNothing)
{
    TempDir dir;
    SmallDisk disk(dir / "disk", "2m");
    SKIP_WITHOUT(disk);
    const fs::path source = dir / "disk" / "Raport.xlsx";
    write_file(source, build_zip(workbook_with_media(600 * 1024)));
    disk.fill_leaving(200 * 1024);

    try {
        OfficeRepairEngine().repair(source.string());
        ADD_FAILURE() << "the backup did not fail";
    } catch (const EngineError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("Raport_BACKUP.xlsx"), std::string::npos) << text;
        EXPECT_NE(text.find("brak miejsca na dysku"), std::string::npos) << text;
    }
    EXPECT_EQ(listing(dir / "disk"), (std::set<std::string>{"Raport.xlsx", "filler"}));
}

// The repaired copy does not fit: REPAIR_EXCEPTION names the full disk, the backup beside the
// source is complete, and nothing is left where the copy was to go.
TEST(FullDisk, OutputThatDoesNotFitBecomesRepairException)
{
    TempDir dir;
    SmallDisk disk(dir / "disk", "2m");
    SKIP_WITHOUT(disk);
    const fs::path source = dir / "Raport.xlsx";
    const std::string bytes = build_zip(workbook_with_media(600 * 1024));
    write_file(source, bytes);
    disk.fill_leaving(200 * 1024);

    const RepairReport report =
        OfficeRepairEngine().repair(source.string(), (dir / "disk" / "wynik.xlsx").string());

    ASSERT_FALSE(report.findings.empty());
    const Finding& last = report.findings.back();
    EXPECT_EQ(last.code, "REPAIR_EXCEPTION");
    EXPECT_NE(last.message.find("brak miejsca na dysku"), std::string::npos) << last.message;
    EXPECT_FALSE(report.success);
    EXPECT_TRUE(report.output_path.empty());
    // The attempt wrote no copy, so it leaves no backup either.
    EXPECT_TRUE(report.backup_path.empty());
    EXPECT_FALSE(fs::exists(dir / "Raport_BACKUP.xlsx"));
    EXPECT_EQ(listing(dir / "disk"), std::set<std::string>{"filler"});
}

// Repairs killed at random moments, from before the backup to after the copy: whatever carries
// a backup or repaired-copy name afterwards is complete, and nothing else is left but staging
// files under their own hidden names.
TEST(KilledRepair, LeavesOnlyCompleteFilesUnderFinalNames)
{
    const auto parts = workbook_with_media(2 * 1024 * 1024);
    const std::string bytes = build_zip(parts);

    auto run_child = [&](const fs::path& source) {
        const pid_t pid = fork();
        if (pid == 0) {
            OfficeRepairEngine().repair(source.string());
            _exit(0);
        }
        return pid;
    };

    // One undisturbed repair gives the span over which the kills are spread.
    TempDir timing;
    write_file(timing / "Raport.xlsx", bytes);
    const auto start = std::chrono::steady_clock::now();
    const pid_t first = run_child(timing / "Raport.xlsx");
    ASSERT_GT(first, 0);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto span =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    std::mt19937 gen(12345);
    std::uniform_int_distribution<long long> delay(0, span.count());
    int complete_backups = 0, complete_outputs = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const fs::path source = dir / "Raport.xlsx";
        write_file(source, bytes);
        const pid_t pid = run_child(source);
        ASSERT_GT(pid, 0);
        ::usleep(static_cast<useconds_t>(delay(gen)));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        for (const std::string& name : listing(dir.path())) {
            SCOPED_TRACE(name);
            if (name == "Raport.xlsx") {
                EXPECT_EQ(read_file(source), bytes);
            } else if (name == "Raport_BACKUP.xlsx") {
                EXPECT_EQ(read_file(dir / name), bytes);
                ++complete_backups;
            } else if (name == "Raport_NAPRAWIONY.xlsx") {
                ZipArchive zip((dir / name).string());
                ASSERT_EQ(zip.entries().size(), parts.size());
                for (size_t i = 0; i < parts.size(); ++i) {
                    EXPECT_EQ(zip.entries()[i].name, parts[i].first);
                    EXPECT_EQ(zip.read(i), parts[i].second);
                }
                ++complete_outputs;
            } else {
                EXPECT_TRUE(is_staging_name(name)) << "unexpected file";
            }
        }
    }
    // How many kills came after each file was complete, for the test's record.
    RecordProperty("complete_backups", complete_backups);
    RecordProperty("complete_outputs", complete_outputs);
}
