// Runs over whole folders: the walk, parallel documents, the progress line and --output-dir.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "tests/cli/cli_support.h"

namespace ostrevo {
namespace {

using namespace test;

class BatchTest : public CliTest
{
  protected:
    // The path below the test's folder.
    std::string rel(const std::string& path) const
    {
        return fs::path(path).lexically_relative(dir.path()).string();
    }

    std::string fifo(const std::string& name)
    {
        const fs::path path = dir / name;
        fs::create_directories(path.parent_path());
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path.string();
    }

    // Every path below the test's folder, sorted, with the bytes of each regular file.
    std::vector<std::pair<std::string, std::string>> listing() const
    {
        std::vector<std::pair<std::string, std::string>> found;
        for (auto it =
                 fs::recursive_directory_iterator(dir.path(), fs::directory_options::skip_permission_denied);
             it != fs::recursive_directory_iterator(); ++it) {
            const bool regular = it->is_regular_file() && !it->is_symlink();
            found.emplace_back(rel(it->path().string()), regular ? read_file(it->path()) : "");
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // A workbook large enough to take longer than the small documents after it.
    std::string big_workbook(const std::string& name)
    {
        std::string rows;
        for (int r = 1; r <= 4000; ++r)
            rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                    std::to_string(r) + "</v></c><c r=\"B" + std::to_string(r) +
                    "\" t=\"inlineStr\"><is><t>w" + std::to_string(r) + "</t></is></c></row>";
        Parts parts = sound_workbook_parts();
        put_part(parts, "xl/worksheets/sheet1.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
                 "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><dimension "
                 "ref=\"A1:B4000\"/><sheetData>" +
                     rows + "</sheetData></worksheet>");
        return write(name, build_zip(parts));
    }

    // A Word document whose main part is cut off in the middle of an element.
    std::string truncated_xml(const std::string& name)
    {
        Parts parts = sound_document_parts();
        for (auto& [part, data] : parts)
            if (part == "word/document.xml") data.resize(data.size() / 2);
        return write(name, build_zip(parts));
    }

    std::vector<std::string> sources(const std::string& json_out) const
    {
        std::vector<std::string> found;
        for (const Json& d : json_lines(json_out)) found.push_back(rel(d["source"].get<std::string>()));
        return found;
    }
};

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
        damaged_directory("mix/failing.docx");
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
        EXPECT_EQ(runs[0].code, 2);  // the failing package and the pipe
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

TEST_F(BatchTest, OutputDirGivesEverySourceOfOneNameItsOwnCopy)
{
    std::vector<std::string> expected_sources;
    for (int i = 1; i <= 6; ++i)
        expected_sources.push_back(sound("tree/d" + std::to_string(i) + "/Raport.docx"));
    const std::string taken = write("out/Raport_NAPRAWIONY.docx", "już tu był");
    const std::string again = expected_sources[2];  // named once more after the walk
    expected_sources.push_back(again);

    const CliRun r = run_args({"repair", "--json", "-j", "4", "--output-dir", (dir / "out").string(), "-r",
                               (dir / "tree").string(), again});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::vector<Json> docs = json_lines(r.out);
    ASSERT_EQ(docs.size(), 7u);
    for (size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(docs[i]["source"], expected_sources[i]);
        EXPECT_EQ(docs[i]["success"], true);
        // Numbered in list order after the copy that was there already.
        const std::string copy =
            (dir / ("out/Raport_NAPRAWIONY_" + std::to_string(i + 1) + ".docx")).string();
        EXPECT_EQ(docs[i]["output_path"], copy);
        EXPECT_TRUE(fs::is_regular_file(copy));
        const std::string folder = fs::path(expected_sources[i]).parent_path().string();
        EXPECT_EQ(docs[i]["backup_path"],
                  folder + (i == 6 ? "/Raport_BACKUP_1.docx" : "/Raport_BACKUP.docx"));
    }
    EXPECT_EQ(read_file(taken), "już tu był");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 8);
}

TEST_F(BatchTest, ProgressLineOnlyOnATerminalAndNeverOnStandardOutput)
{
    const std::string a = sound("a.docx");
    const std::string b = sound("bardzo-długa-nazwa-dokumentu-która-nie-mieści-się-w-wierszu.docx");
    const std::string summary =
        "Dokumentów: 2, z błędami: 0, z ostrzeżeniami: 0, naprawionych: 0, nieudanych: 0.\n";
    struct Case
    {
        const char* name;
        Terminals terminals;
        bool quiet;
        bool progress;
    };
    const Case cases[] = {
        {"not a terminal", {false, false, 80}, false, false},
        {"a terminal", {true, false, 80}, false, true},
        {"a terminal, quiet", {true, true, 80}, true, false},
        {"a narrow terminal", {true, true, 30}, false, true},
    };
    const CliRun plain = run_args({"analyze", a, b});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"analyze", a, b};
        if (c.quiet) args.insert(args.begin() + 1, "-q");
        const CliRun r = run_args(args, c.terminals);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, plain.out);
        if (!c.progress) {
            EXPECT_EQ(r.err, summary);
            continue;
        }
        // Each drawing starts with a carriage return and ends by clearing the rest of the
        // line; the last one takes the line away before the summary.
        const std::string clear = "\r\033[K";
        ASSERT_GE(r.err.size(), clear.size() + summary.size());
        EXPECT_EQ(r.err.substr(r.err.size() - summary.size() - clear.size()), clear + summary);
        // Drawings may be skipped when documents finish faster than the line is drawn, but
        // each shows a place in the list, a file name (its end, on a narrow terminal) and the
        // elapsed time, and fits in the terminal's width.
        size_t drawings = 0;
        for (size_t at = r.err.find('\r'); at != std::string::npos; at = r.err.find('\r', at + 1)) {
            const size_t end = r.err.find("\033[K", at);
            ASSERT_NE(end, std::string::npos);
            const std::string line = r.err.substr(at + 1, end - at - 1);
            if (line.empty()) continue;  // the line taken away
            ++drawings;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(\[([12])/2\] (.*) \(\d+:\d\d\))"))) << line;
            const std::string name = m[2];
            const std::string full = fs::path(m[1] == "1" ? a : b).filename().string();
            if (name.rfind("…", 0) == 0) {
                EXPECT_TRUE(full.ends_with(name.substr(std::string("…").size()))) << line;
            } else {
                EXPECT_EQ(name, full);
            }
            size_t columns = 0;
            for (unsigned char ch : line) columns += (ch & 0xc0) != 0x80;
            EXPECT_LT(columns, static_cast<size_t>(c.terminals.columns)) << line;
        }
        EXPECT_GT(drawings, 0u);
    }
    // One document: no summary line.
    EXPECT_EQ(run_args({"analyze", a}).err, "");
}

}  // namespace
}  // namespace ostrevo
