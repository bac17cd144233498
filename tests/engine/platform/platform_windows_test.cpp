// What the seam does differently on Windows, checked with the Windows API itself: the new file
// is staged as a hidden file and never replaces a name that is taken, the backup keeps the
// source's read-only attribute and times, and paths with drive letters and either separator
// give the right backup and copy names.
// clang-format off
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine/platform/platform.h"
#include "engine/repair_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;
namespace fs = std::filesystem;

namespace {

DWORD attributes_of(const fs::path& path) { return ::GetFileAttributesW(path.c_str()); }

struct Times
{
    FILETIME access{};
    FILETIME write{};
};

Times times_of(const fs::path& path)
{
    Times t;
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << utf8_path(path);
    if (h == INVALID_HANDLE_VALUE) return t;
    EXPECT_TRUE(::GetFileTime(h, nullptr, &t.access, &t.write));
    ::CloseHandle(h);
    return t;
}

void set_times(const fs::path& path, const Times& t)
{
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(::SetFileTime(h, nullptr, &t.access, &t.write));
    ::CloseHandle(h);
}

uint64_t ticks(const FILETIME& t)
{
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

FILETIME filetime(uint64_t ticks)
{
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

bool is_staging_name(const std::string& name) { return name.rfind(".ostrevo-", 0) == 0; }

}  // namespace

// While it is written the file is a hidden staging file and the final name is free; once
// committed it carries the final name, is no longer hidden and nothing else is left.
TEST(NewFileOnWindows, StagesAHiddenFileAndCommitsItUnderTheName)
{
    TempDir dir;
    const fs::path target = dir / "Raport_NAPRAWIONY.xlsx";
    {
        NewFile file(utf8_path(target));
        ASSERT_EQ(file.open(0666), 0);
        ASSERT_EQ(write_all(file.fd(), "complete", 8), 0);
        EXPECT_FALSE(fs::exists(target));
        const std::set<std::string> names = listing(dir.path());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(is_staging_name(*names.begin())) << *names.begin();
        EXPECT_TRUE(attributes_of(dir / *names.begin()) & FILE_ATTRIBUTE_HIDDEN);
        ASSERT_EQ(file.commit(), 0);
    }
    EXPECT_EQ(read_file(target), "complete");
    EXPECT_FALSE(attributes_of(target) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"Raport_NAPRAWIONY.xlsx"});
}

// A name taken between opening and committing, by a file or a folder, is never replaced; a
// file that is never committed leaves nothing; a missing folder fails at once.
TEST(NewFileOnWindows, NeverReplacesAndLeavesNothingWhenNotCommitted)
{
    TempDir dir;
    const fs::path taken = dir / "taken.xlsx";
    const fs::path folder = dir / "folder.xlsx";
    {
        NewFile a(utf8_path(taken));
        NewFile b(utf8_path(folder));
        ASSERT_EQ(a.open(0644), 0);
        ASSERT_EQ(b.open(0444), 0);  // read-only: its staging file must still go
        ASSERT_EQ(write_all(a.fd(), "new", 3), 0);
        ASSERT_EQ(write_all(b.fd(), "new", 3), 0);
        write_file(taken, "someone else's");
        fs::create_directory(folder);
        EXPECT_EQ(a.commit(), EEXIST);
        EXPECT_EQ(b.commit(), EEXIST);

        NewFile abandoned(utf8_path(dir / "abandoned.xlsx"));
        ASSERT_EQ(abandoned.open(0644), 0);
        ASSERT_EQ(write_all(abandoned.fd(), "half", 4), 0);
    }
    EXPECT_EQ(read_file(taken), "someone else's");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"folder.xlsx", "taken.xlsx"}));

    NewFile nowhere(utf8_path(dir / "brak" / "a.xlsx"));
    EXPECT_EQ(nowhere.open(0644), ENOENT);
}

// The backup of a read-only source is read-only too and has its access and modification times;
// the source keeps its bytes, attributes and times.
TEST(RepairOnWindows, BackupKeepsTheReadOnlyAttributeAndTimes)
{
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "read-only" : "writable");
        TempDir dir;
        const fs::path source = dir.path() / fs_path("Raport roczny – zażółć.xlsx");
        const std::string bytes = build_zip(sound_workbook_parts());
        write_file(source, bytes);
        // An access time an hour ahead, which reading the source does not move on (a relatime
        // mount under wine would move an older one), and a modification time in 2021, both with
        // 100 ns digits.
        FILETIME now;
        ::GetSystemTimeAsFileTime(&now);
        const Times times{filetime(ticks(now) + 36000001234ull), filetime(132594016009876543ull)};
        set_times(source, times);
        if (read_only) {
            ASSERT_TRUE(::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        const DWORD source_attributes = attributes_of(source);

        const RepairReport report = OfficeRepairEngine().repair(utf8_path(source));

        ASSERT_TRUE(report.success);
        const fs::path backup = fs_path(report.backup_path);
        EXPECT_EQ(utf8_path(backup.filename()), "Raport roczny – zażółć_BACKUP.xlsx");
        // The times first: reading may move the access time on.
        const Times copied = times_of(backup);
        EXPECT_EQ(ticks(copied.write), ticks(times.write));
        EXPECT_EQ(ticks(copied.access), ticks(times.access));
        EXPECT_EQ(bool(attributes_of(backup) & FILE_ATTRIBUTE_READONLY), read_only);
        EXPECT_FALSE(attributes_of(backup) & FILE_ATTRIBUTE_HIDDEN);
        EXPECT_EQ(read_file(backup), bytes);

        EXPECT_EQ(read_file(source), bytes);
        EXPECT_EQ(attributes_of(source), source_attributes);
        EXPECT_EQ(ticks(times_of(source).write), ticks(times.write));
        // The repaired copy is a new file of its own: writable, whatever the source is.
        EXPECT_FALSE(attributes_of(fs_path(report.output_path)) & FILE_ATTRIBUTE_READONLY);
    }
}

// The same document named with a drive letter and backslashes, with forward slashes, with a
// drive-relative and a relative path: the backup and the copy land beside it, numbered as the
// names get taken, and the report spells their paths with backslashes.
TEST(RepairOnWindows, DriveLettersAndEitherSeparatorGiveTheSameNames)
{
    TempDir dir;
    const fs::path folder = dir / "Moje dokumenty";
    fs::create_directory(folder);
    const std::string source = utf8_path(folder / "Raport.xlsx");  // "C:\...\Raport.xlsx"
    ASSERT_EQ(source.substr(1, 2), ":\\");
    write_file(fs_path(source), build_zip(sound_workbook_parts()));
    std::string forward = source;
    for (char& c : forward)
        if (c == '\\') c = '/';

    const fs::path before = fs::current_path();
    fs::current_path(folder);
    struct Case
    {
        std::string path;
        std::string backup;  // the file names, beside the source
        std::string copy;
    } cases[] = {
        // The document does not change, so every later repair keeps the first one's backup.
        {source, "Raport_BACKUP.xlsx", "Raport_NAPRAWIONY.xlsx"},
        {forward, "Raport_BACKUP.xlsx", "Raport_NAPRAWIONY_1.xlsx"},
        {source.substr(0, 2) + "Raport.xlsx", "Raport_BACKUP.xlsx", "Raport_NAPRAWIONY_2.xlsx"},
        {".\\Raport.xlsx", "Raport_BACKUP.xlsx", "Raport_NAPRAWIONY_3.xlsx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const RepairReport report = OfficeRepairEngine().repair(c.path);
        EXPECT_TRUE(report.success);
        EXPECT_EQ(report.source, normal_path(c.path));
        EXPECT_EQ(report.source.find('/'), std::string::npos);
        EXPECT_EQ(fs::weakly_canonical(fs_path(report.backup_path)), fs::weakly_canonical(folder / c.backup));
        EXPECT_EQ(fs::weakly_canonical(fs_path(report.output_path)), fs::weakly_canonical(folder / c.copy));
        EXPECT_EQ(file_name_of(report.backup_path), c.backup);
        EXPECT_EQ(file_name_of(report.output_path), c.copy);
    }
    fs::current_path(before);
}
