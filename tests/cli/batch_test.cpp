// Runs over whole folders: --output-dir and the progress line. The walk and parallel runs over
// folders with pipes and unreadable folders are in batch_posix_test.cpp.
#include <algorithm>
#include <regex>

#include "tests/cli/batch_support.h"

namespace ostrevo {
namespace {

using namespace test;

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
            normal_path((dir / ("out/Raport_NAPRAWIONY_" + std::to_string(i + 1) + ".docx")).string());
        EXPECT_EQ(docs[i]["output_path"], copy);
        EXPECT_TRUE(fs::is_regular_file(copy));
        // The document named again keeps the backup its first repair wrote.
        const std::string folder = fs::path(expected_sources[i]).parent_path().string();
        EXPECT_EQ(docs[i]["backup_path"], join_path(folder, "Raport_BACKUP.docx"));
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
            const std::string full = file_name_of(m[1] == "1" ? a : b);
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
