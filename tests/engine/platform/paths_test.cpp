// The platform seam's path rules and its view of the file system, on whichever system the tests
// run: the same table holds what POSIX systems and what Windows make of each path.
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

// What a walk sees of a folder, through the seam.
std::set<std::string> names_in(const std::string& folder)
{
    std::set<std::string> names;
    FolderListing listing;
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
    // cannot be used in a function that returns one.
    EXPECT_EQ(listing.open(folder), 0) << folder;
    // A result of 0 with an empty name marks the end of the folder. The insert is checked because
    // the set would otherwise hide a name that the walk hands out twice.
    for (std::string name; listing.next(name) == 0 && !name.empty();) EXPECT_TRUE(names.insert(name).second);
    return names;
}

}  // namespace

// Each row is checked only against the columns of the system the test runs on, chosen by
// ON_WINDOWS, so a change to a rule needs both columns thought through even though one run
// exercises just one of them.
TEST(Paths, SplitJoinAndNormalForm)
{
    struct Split
    {
        const char* path;
        const char* name;  // POSIX, then Windows
        const char* name_w;
        // What stands before the last separator, spelled as it was given: "a//b/./c/" yields
        // "a//b/./c", not a tidied form. A root keeps its separator, so "/Raport.xlsx" yields "/";
        // on Windows "C:\Raport.xlsx" likewise keeps the backslash, since a bare "C:" means the
        // current folder of that drive.
        const char* folder;
        const char* folder_w;
        // Empty and "." components go and a trailing separator is dropped, so "a//b/./c/" becomes
        // "a/b/c", and a path with nothing left becomes ".". A ".." stays, because folding
        // "/x/../y" to "/y" would name another file where x is a symbolic link. Windows also turns
        // "/" into a backslash and keeps the leading pair of a share, which POSIX reduces to one
        // slash.
        const char* normal;
        const char* normal_w;
    } cases[] = {
        {"Raport.xlsx", "Raport.xlsx", "Raport.xlsx", "", "", "Raport.xlsx", "Raport.xlsx"},
        {"a/b/Raport.xlsx", "Raport.xlsx", "Raport.xlsx", "a/b", "a/b", "a/b/Raport.xlsx", "a\\b\\Raport.xlsx"},
        {"/Raport.xlsx", "Raport.xlsx", "Raport.xlsx", "/", "/", "/Raport.xlsx", "\\Raport.xlsx"},
        {"a//b/./c/", "", "", "a//b/./c", "a//b/./c", "a/b/c", "a\\b\\c"},
        {"/x/../y", "y", "y", "/x/..", "/x/..", "/x/../y", "\\x\\..\\y"},
        {"", "", "", "", "", ".", "."},
        {"./", "", "", ".", ".", ".", "."},
        // Backslashes and drives mean something on Windows only.
        {"C:\\Dane\\Raport.xlsx", "C:\\Dane\\Raport.xlsx", "Raport.xlsx", "", "C:\\Dane",
         "C:\\Dane\\Raport.xlsx", "C:\\Dane\\Raport.xlsx"},
        {"C:\\Raport.xlsx", "C:\\Raport.xlsx", "Raport.xlsx", "", "C:\\", "C:\\Raport.xlsx", "C:\\Raport.xlsx"},
        {"C:/Dane//x/./Raport.xlsx", "Raport.xlsx", "Raport.xlsx", "C:/Dane//x/.", "C:/Dane//x/.",
         "C:/Dane/x/Raport.xlsx", "C:\\Dane\\x\\Raport.xlsx"},
        {"C:Raport.xlsx", "C:Raport.xlsx", "Raport.xlsx", "", "C:", "C:Raport.xlsx", "C:Raport.xlsx"},
        {"C:", "C:", "", "", "C:", "C:", "C:"},
        {"d:\\", "d:\\", "", "", "d:\\", "d:\\", "d:\\"},
        {"\\\\serwer\\udział\\Raport.xlsx", "\\\\serwer\\udział\\Raport.xlsx", "Raport.xlsx", "",
         "\\\\serwer\\udział\\", "\\\\serwer\\udział\\Raport.xlsx", "\\\\serwer\\udział\\Raport.xlsx"},
        {"//serwer/udział/a/Raport.xlsx", "Raport.xlsx", "Raport.xlsx", "//serwer/udział/a",
         "//serwer/udział/a", "/serwer/udział/a/Raport.xlsx", "\\\\serwer\\udział\\a\\Raport.xlsx"},
        {"\\\\serwer\\udział", "\\\\serwer\\udział", "", "", "\\\\serwer\\udział", "\\\\serwer\\udział",
         "\\\\serwer\\udział"},
        {"\\\\?\\C:\\Dane\\Raport.xlsx", "\\\\?\\C:\\Dane\\Raport.xlsx", "Raport.xlsx", "", "\\\\?\\C:\\Dane",
         "\\\\?\\C:\\Dane\\Raport.xlsx", "\\\\?\\C:\\Dane\\Raport.xlsx"},
        {"a\\b/c.docx", "c.docx", "c.docx", "a\\b", "a\\b", "a\\b/c.docx", "a\\b\\c.docx"},
    };
    for (const Split& c : cases) {
        // Names the row in a failure message, as the checks below look the same for each path.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_name_of(c.path), ON_WINDOWS ? c.name_w : c.name);
        EXPECT_EQ(folder_of(c.path), ON_WINDOWS ? c.folder_w : c.folder);
        EXPECT_EQ(normal_path(c.path), ON_WINDOWS ? c.normal_w : c.normal);
    }

    // One separator is put between folder and name unless the folder is empty or already ends in
    // one. On Windows "C:" gets none either: "C:x.xlsx" is relative to the current folder of the
    // drive, while a separator would move the file to its root.
    struct Join
    {
        const char* folder;
        // Separators already in the folder are left as they are, so "a/" gives "a/x.xlsx" on
        // Windows too. On POSIX a backslash is an ordinary character, which is why a folder ending
        // in one still gets a slash.
        const char* joined;  // POSIX, then Windows
        const char* joined_w;
    } joins[] = {
        {"", "x.xlsx", "x.xlsx"},
        {"a", "a/x.xlsx", "a\\x.xlsx"},
        {"a/", "a/x.xlsx", "a/x.xlsx"},
        {"/", "/x.xlsx", "/x.xlsx"},
        {"C:\\Dane", "C:\\Dane/x.xlsx", "C:\\Dane\\x.xlsx"},
        {"C:\\", "C:\\/x.xlsx", "C:\\x.xlsx"},
        {"C:", "C:/x.xlsx", "C:x.xlsx"},
    };
    for (const Join& j : joins) {
        SCOPED_TRACE(j.folder);
        EXPECT_EQ(join_path(j.folder, "x.xlsx"), ON_WINDOWS ? j.joined_w : j.joined);
    }
}

// A name with Polish letters in a folder with spaces goes through the seam and the engine and
// comes back as it was written: listed, told apart from a folder, read, and repaired under the
// backup and copy names made from it.
TEST(Paths, PolishNamesRoundTrip)
{
    TempDir dir;
    const std::string folder = join_path(utf8_path(dir.path()), "Dokumenty źródłowe");
    const std::string name = "Zażółć gęślą jaźń.xlsx";
    ASSERT_TRUE(fs::create_directory(fs_path(folder)));
    const std::string source = join_path(folder, name);
    // A sound workbook, so that the analysis below has nothing to report but NO_PROBLEMS.
    const std::string bytes = build_zip(sound_workbook_parts());
    write_file(fs_path(source), bytes);

    // The whole set is compared, so the walk must also leave out the "." and ".." entries.
    EXPECT_EQ(names_in(folder), std::set<std::string>{name});
    EXPECT_EQ(utf8_path(fs_path(source)), source);
    FileKind kind;
    ASSERT_EQ(file_kind(source, false, kind), 0);
    EXPECT_EQ(kind, FileKind::regular);
    ASSERT_EQ(file_kind(folder, true, kind), 0);
    EXPECT_EQ(kind, FileKind::folder);

    InputFile in;
    ASSERT_EQ(in.open(source), 0);
    // One byte more than the file holds, so that a read returning too much shows up as a
    // difference instead of being cut off at the expected length.
    std::string read(bytes.size() + 1, '\0');
    size_t got = 0;
    ASSERT_EQ(in.read(read.data(), read.size(), got), 0);
    EXPECT_EQ(read.substr(0, got), bytes);

    const RepairReport analysis = OfficeRepairEngine().analyze(source);
    // The report carries the normal form of the path, not the spelling passed in, so on Windows
    // the two can differ in their separators.
    EXPECT_EQ(analysis.source, normal_path(source));
    ASSERT_EQ(analysis.findings.size(), 1u);
    EXPECT_EQ(analysis.findings[0].code, "NO_PROBLEMS");

    std::vector<std::string> log;
    const RepairReport repair =
        OfficeRepairEngine().repair(source, "", [&](const std::string& line) { log.push_back(line); });
    EXPECT_TRUE(repair.success);
    EXPECT_EQ(repair.backup_path, normal_path(join_path(folder, "Zażółć gęślą jaźń_BACKUP.xlsx")));
    EXPECT_EQ(repair.output_path, normal_path(join_path(folder, "Zażółć gęślą jaźń_NAPRAWIONY.xlsx")));
    EXPECT_EQ(log.front(), "Analiza: " + name);
    // Exactly three names: the source, its backup and the repaired copy. A staging file left
    // behind by the repair would fail here.
    EXPECT_EQ(names_in(folder), (std::set<std::string>{name, "Zażółć gęślą jaźń_BACKUP.xlsx",
                                                         "Zażółć gęślą jaźń_NAPRAWIONY.xlsx"}));
    EXPECT_EQ(read_file(fs_path(repair.backup_path)), bytes);
}

// What a name stands for, and whether it is taken, for a file, a folder and a name that is free;
// a folder keeps its identity under another spelling of its path, and two folders differ.
TEST(Paths, KindsTakenNamesAndFolderIdentity)
{
    TempDir dir;
    const std::string root = utf8_path(dir.path());
    const std::string file = join_path(root, "plik.docx");
    const std::string folder = join_path(root, "folder");
    write_file(fs_path(file), "x");
    ASSERT_TRUE(fs::create_directory(fs_path(folder)));
    // Never created; the last check of the test confirms that none of the queries brought it into
    // being.
    const std::string missing = join_path(root, "brak.docx");

    struct Case
    {
        std::string path;
        int error;
        // Compared only when error is 0; for the missing paths it is just a filler.
        FileKind kind;
    } cases[] = {
        {file, 0, FileKind::regular},
        {folder, 0, FileKind::folder},
        {missing, ENOENT, FileKind::other},
        {join_path(missing, "w.docx"), ENOENT, FileKind::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // None of these paths is a symbolic link, so following links or not must give the same
        // answer.
        for (const bool follow : {false, true}) {
            FileKind kind = FileKind::other;
            EXPECT_EQ(file_kind(c.path, follow, kind), c.error);
            if (c.error == 0) {
                EXPECT_EQ(kind, c.kind);
            }
        }
        bool taken = false;
        // A free name is an answer here, not a failure: name_taken returns 0 for the missing paths
        // as well, where file_kind returns ENOENT, and reports the result through taken.
        EXPECT_EQ(name_taken(c.path, taken), 0);
        EXPECT_EQ(taken, c.error == 0);
    }

    // The three listings stay open together while their identities are compared.
    FolderListing a, b, other;
    ASSERT_EQ(a.open(folder), 0);
    // The same folder reached through an extra "." component, so its path differs as text from the
    // one opened in a.
    ASSERT_EQ(b.open(join_path(join_path(root, "."), "folder")), 0);
    ASSERT_EQ(other.open(root), 0);
    FolderId id_a, id_b, id_other;
    ASSERT_TRUE(a.identity(id_a));
    ASSERT_TRUE(b.identity(id_b));
    ASSERT_TRUE(other.identity(id_other));
    EXPECT_EQ(id_a, id_b);
    EXPECT_NE(id_a, id_other);
    FolderListing none;
    EXPECT_EQ(none.open(missing), ENOENT);
    EXPECT_EQ(names_in(root), (std::set<std::string>{"plik.docx", "folder"}));
}
