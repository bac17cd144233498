// Runs over whole folders with what POSIX systems have besides files and folders: the walk
// meets symbolic links and a named pipe, and an unreadable folder where the user is not root;
// parallel documents print exactly what one job prints.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/cli/batch_support.h"

namespace ostrevo {

std::string test::BatchTest::fifo(const std::string& name)
{
    const fs::path path = dir / name;
    fs::create_directories(path.parent_path());
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path.string();
}

namespace {

using namespace test;

TEST_F(BatchTest, WalkTakesDocumentsInCodePointOrderAndLeavesOwnOutputsOut)
{
    struct Entry
    {
        const char* name;
        bool taken;
    };
    const Entry entries[] = {
        {"tree/b.docx", true},
        {"tree/B.docx", true},
        {"tree/a-b.docx", true},  // '-' sorts before '/', so before the folder a/
        {"tree/a/x.docx", true},
        {"tree/a/y.DOCX", true},  // suffixes in any letter case
        {"tree/Ą.docx", true},    // UTF-8 after ASCII
        {"tree/z.docx/w.docx", true},
        {"tree/Raport_BACKUP.docx", false},
        {"tree/Raport_BACKUP_2.docx", false},
        {"tree/Raport_NAPRAWIONY.xlsx", false},
        {"tree/Raport_NAPRAWIONY_12.DOCX", false},
        {"tree/_NAPRAWIONY.docx", false},
        {"tree/Raport_BACKUP_.docx", true},
        {"tree/Raport_BACKUPS.docx", true},
        {"tree/Raport_backup.docx", true},
        {"tree/Raport_NAPRAWIONY_1a.docx", true},
        {"tree/Raport_NAPRAWIONY.docx.docx", true},
        {"tree/notes.txt", false},
        {"tree/x.docx.tmp", false},
        {"tree/.docx", false},
        {"outside/o.docx", false},
    };
    for (const Entry& e : entries) sound(e.name);
    fs::create_symlink("../outside/o.docx", dir / "tree/link.docx");  // a link to a file is taken
    fs::create_symlink("../outside", dir / "tree/link-dir");          // a link to a folder is not followed
    fifo("tree/pipe.docx");

    const CliRun r = run_args(
        {"analyze", "--json", "-r", (dir / "tree").string(), (dir / "tree/Raport_BACKUP.docx").string()});
    EXPECT_EQ(r.code, 2) << r.err;  // the pipe is an error
    const std::vector<std::string> expected = {
        "tree/B.docx",
        "tree/Raport_BACKUPS.docx",
        "tree/Raport_BACKUP_.docx",
        "tree/Raport_NAPRAWIONY.docx.docx",
        "tree/Raport_NAPRAWIONY_1a.docx",
        "tree/Raport_backup.docx",
        "tree/a-b.docx",
        "tree/a/x.docx",
        "tree/a/y.DOCX",
        "tree/b.docx",
        "tree/link.docx",
        "tree/pipe.docx",
        "tree/z.docx/w.docx",
        "tree/Ą.docx",
        "tree/Raport_BACKUP.docx",  // named: always taken
    };
    EXPECT_EQ(sources(r.out), expected);
    size_t taken = 0;
    for (const Entry& e : entries) taken += e.taken;
    EXPECT_EQ(taken + 3, expected.size());  // the link, the pipe and the named output besides

    const std::vector<Json> docs = json_lines(r.out);
    ASSERT_EQ(docs.size(), expected.size());
    EXPECT_EQ(keys_of(docs[11]), (std::vector<std::string>{"source", "error", "log"}));
    EXPECT_EQ(docs[11]["error"], "To nie jest zwykły plik: " + (dir / "tree/pipe.docx").string());
    for (size_t i = 0; i < docs.size(); ++i)
        if (i != 11) {
            EXPECT_EQ(docs[i]["findings"][0]["code"], "NO_PROBLEMS") << expected[i];
        }
}

TEST_F(BatchTest, ParallelRunPrintsExactlyWhatOneJobPrints)
{
    const bool root = ::geteuid() == 0;  // reads any folder, so an unreadable one cannot be made
    auto build = [&] {
        big_workbook("mix/00-big.xlsx");
        sound("mix/a/Raport.docx");
        without_settings("mix/b/Raport.docx");
        with_comments("mix/c/Raport.docx");
        truncated_xml("mix/broken.docx");
        damaged_directory("mix/cut-directory.docx");
        write("mix/notzip.xlsx", "zwykły tekst");
        write("mix/notes.txt", "notatka");
        fifo("mix/pipe.docx");
        for (int i = 0; i < 12; ++i) sound("mix/s/" + std::to_string(10 + i) + ".docx");
        fs::create_directories(dir / "out");
        if (!root) {
            sound("mix/locked/hidden.docx");
            fs::permissions(dir / "mix/locked", fs::perms::none);
        }
    };
    auto clean = [&] {
        std::error_code ec;
        fs::permissions(dir / "mix/locked", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir / "mix");
        fs::remove_all(dir / "out");
    };
    const std::string mix = (dir / "mix").string();
    const std::vector<std::string> named = {(dir / "mix/notes.txt").string(),
                                            (dir / "mix/a/Raport.docx").string(),
                                            (dir / "mix/gone.docx").string()};
    const std::vector<std::vector<std::string>> commands = {
        {"analyze"},
        {"analyze", "--json"},
        {"repair"},
        {"repair", "--json", "--output-dir", (dir / "out").string()},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.back());
        std::vector<CliRun> runs;
        std::vector<std::vector<std::pair<std::string, std::string>>> trees;
        for (const char* jobs : {"1", "4"}) {
            build();
            std::vector<std::string> args = command;
            args.insert(args.end(), {"-r", "-j", jobs, mix});
            args.insert(args.end(), named.begin(), named.end());
            runs.push_back(run_args(args));
            trees.push_back(listing());
            clean();
        }
        EXPECT_EQ(runs[1].code, runs[0].code);
        EXPECT_EQ(runs[0].code, 2);  // the pipe
        EXPECT_EQ(runs[1].out, runs[0].out);
        EXPECT_EQ(runs[1].err, runs[0].err);
        // The same backups and copies under the same names; the copies' entry times may differ.
        ASSERT_EQ(trees[1].size(), trees[0].size());
        for (size_t i = 0; i < trees[0].size(); ++i) {
            EXPECT_EQ(trees[1][i].first, trees[0][i].first);
            if (trees[0][i].first.find("_NAPRAWIONY") == std::string::npos) {
                EXPECT_EQ(trees[1][i].second, trees[0][i].second) << trees[0][i].first;
            }
        }
        const size_t documents = (root ? 20 : 21) + named.size();
        EXPECT_NE(runs[0].err.find("Dokumentów: " + std::to_string(documents) + ","), std::string::npos)
            << runs[0].err;
        if (!root) {
            const std::string printed = runs[0].out + runs[0].err;  // an object or a line
            EXPECT_NE(printed.find("Nie można odczytać folderu " + mix + "/locked: "), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace ostrevo
