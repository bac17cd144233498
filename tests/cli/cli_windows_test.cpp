// The command line on Windows: folders with spaces and Polish letters named with either
// separator, reports that spell their paths with backslashes, and one document named in two
// letter cases, which the file system takes for the same file.
#include <algorithm>
#include <cctype>

#include "tests/cli/cli_support.h"

namespace ostrevo {
namespace {

using namespace test;

std::string forward_slashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

TEST_F(CliTest, WalkOverPolishNamesInFoldersWithSpaces)
{
    const std::string tree = utf8_path(dir.path() / "Moje dokumenty");
    const std::string yearly = sound("Moje dokumenty/Raport roczny/Ąę zestawienie.docx");
    const std::string own = sound("Moje dokumenty/Zażółć gęślą jaźń.docx");
    sound("Moje dokumenty/Zażółć gęślą jaźń_BACKUP.docx");  // the repair's own output: left out
    write("Moje dokumenty/notatki.txt", "notatka");

    const CliRun r = run_args({"analyze", "--json", "-r", forward_slashes(tree)});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::vector<Json> docs = json_lines(r.out);
    ASSERT_EQ(docs.size(), 2u) << r.out;
    EXPECT_EQ(docs[0]["source"], yearly);
    EXPECT_EQ(docs[1]["source"], own);
    for (const Json& d : docs) {
        EXPECT_EQ(d["source"].get<std::string>().find('/'), std::string::npos);
        EXPECT_EQ(d["findings"][0]["code"], "NO_PROBLEMS");
    }
    EXPECT_EQ(docs[1]["log"], Json::array({"Analiza: Zażółć gęślą jaźń.docx"}));

    const CliRun repaired =
        run_args({"repair", "--json", "--output-dir", forward_slashes(utf8_path(dir.path())), own});
    EXPECT_EQ(repaired.code, 0) << repaired.err;
    const Json d = Json::parse(repaired.out);
    // The file under the backup's name holds the document's very bytes: it is kept as the backup.
    EXPECT_EQ(d["backup_path"], join_path(tree, "Zażółć gęślą jaźń_BACKUP.docx"));
    EXPECT_EQ(d["output_path"], join_path(utf8_path(dir.path()), "Zażółć gęślą jaźń_NAPRAWIONY.docx"));
}

// Both spellings name one file: the two repairs run one after the other whatever -j says, the
// second one's copy takes the next number instead of meeting the first one's, and it keeps the
// first one's backup, which holds the same bytes.
TEST_F(CliTest, OneDocumentInTwoLetterCasesGetsNumberedNames)
{
    const std::string source = sound("Dane/Raport.docx");
    std::string shouted = source;
    std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

    const CliRun r = run_args({"repair", "--json", "-j", "4", source, shouted});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::vector<Json> docs = json_lines(r.out);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(file_name_of(docs[0]["backup_path"].get<std::string>()), "Raport_BACKUP.docx");
    EXPECT_EQ(file_name_of(docs[0]["output_path"].get<std::string>()), "Raport_NAPRAWIONY.docx");
    EXPECT_EQ(file_name_of(docs[1]["backup_path"].get<std::string>()), "RAPORT_BACKUP.DOCX");
    EXPECT_EQ(file_name_of(docs[1]["output_path"].get<std::string>()), "RAPORT_NAPRAWIONY_1.DOCX");
    for (const Json& d : docs) EXPECT_EQ(d["success"], true);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "Dane"), fs::directory_iterator()), 4);
}

}  // namespace
}  // namespace ostrevo
