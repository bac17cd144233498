/*
 * Runs the command line in process and pins what a user or a script sees of it: the exit code,
 * standard output and standard error. Tests that need documents build them with the CliTest
 * fixture in its temporary folder, pass their paths to run_args and compare the captured text,
 * split into lines or parsed as JSON, with literal expectations. Exit code 0 stands for success, 1
 * for errors or warnings in an analysis and for a repair without a good copy, 2 for a usage error
 * or a failure that gave no report. Several tests run more than one command over the same folder,
 * so the order of runs matters: a copy written earlier holds its name and the next one gets a
 * number.
 */
#include <algorithm>

#include "presentation/app_info.h"
#include "tests/cli/cli_support.h"

namespace ostrevo {
namespace {

using namespace test;

// The two documents exist before the table is built, so a case with valid paths fails for its
// options alone. out.docx is only named, never created, and must still be absent after the runs.
TEST_F(CliTest, UsageErrorsWriteNothingAndExitTwo)
{
    const std::string doc = sound("a.docx");
    const std::string other = sound("b.docx");
    const std::string out_path = (dir / "out.docx").string();
    // Every entry is a whole argument list, the first being an empty one. The cases cover a
    // missing or unknown command, missing documents, options of the other command, repeated
    // options, options without a value and values out of range, such as 0 and 257 jobs.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"analyze"},
        {"repair", "--json"},
        {"check", doc},
        {"analyze", "--verbose", doc},
        {"analyze", "--output", out_path, doc},
        {"repair", "--output", out_path, doc, other},
        {"repair", "--output", out_path, "--output", out_path, doc},
        {"repair", doc, "--output"},
        {"repair", "--output=", doc},
        {"--json", doc},
        {"analyze", dir.path().string()},  // a folder without -r
        {"repair", "--output", out_path, "-r", dir.path().string()},
        {"analyze", "-j", "0", doc},
        {"analyze", "--jobs=257", doc},
        {"analyze", "-jx", doc},
        {"analyze", doc, "-j"},
        {"analyze", "--output-dir", dir.path().string(), doc},
        {"repair", "--output-dir", (dir / "no-such-folder").string(), doc},
        {"repair", "--output-dir", doc, doc},  // a file, not a folder
        {"repair", "--output-dir", dir.path().string(), "--output", out_path, doc},
        {"analyze", "--salvage", doc},
    };
    // The arguments joined by spaces label a failure with the command line that caused it; without
    // the label the identical checks of the loop could not be told apart. The first case, with no
    // arguments, has an empty label.
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        const CliRun r = run_args(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        // Searched for anywhere in the text, not only at its start, because a usage error may also
        // say what was wrong, as the "dodaj -r" hint of the next test does.
        EXPECT_NE(r.err.find("Użycie:"), std::string::npos);
        // The two entries are a.docx and b.docx. The count takes in whatever lies directly in the
        // folder, so one stray backup or copy from any case makes it 3 and fails this case and
        // those after it.
        EXPECT_EQ(files_in_dir(), 2u);  // no backup, no repaired copy
    }
}

// The table above checks only that a folder without -r is refused; here the message must also name
// the option that would accept it. The folder holds one sound document, so the count of 1 shows
// that the refused repair did not touch it.
TEST_F(CliTest, FolderWithoutRecursiveSaysToAddIt)
{
    sound("a.docx");
    const CliRun r = run_args({"repair", dir.path().string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("dodaj -r"), std::string::npos) << r.err;
    EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(CliTest, VersionPrintsTheNameAndVersionTheWindowShows)
{
    // The first list has to spell out its type: the element type of the outer braces is deduced
    // from it, and the plain brace lists after it are then converted to the same type. The x.docx
    // of the last list is not created here, yet the run must exit 0, so --version is answered
    // before any document is looked at.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                                 {"analyze", "--version"},
                                                 {"repair", "--version", "x.docx"}}) {
        const CliRun r = run_args(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, std::string(APP_NAME) + " " + APP_VERSION + "\n");
    }
    // Checked once more against literals, because the comparison in the loop would still pass if
    // APP_NAME or APP_VERSION itself changed. OSTREVO_VERSION must be a string literal for the
    // pieces to join.
    EXPECT_EQ(run_args({"--version"}).out, "Ostrevo " OSTREVO_VERSION "\n");
}

TEST_F(CliTest, HelpPrintsUsageAndExitsZero)
{
    // Help has to win in any position: alone, after a command with no document, and between
    // another option and a document that the test does not create.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"repair", "-h"}, {"analyze", "--json", "--help", "x.docx"}}) {
        const CliRun r = run_args(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        // rfind with position 0 can match only at the very start, so this asks that the usage
        // comes first on standard output. Usage errors send it to standard error instead.
        EXPECT_EQ(r.out.rfind("Użycie:", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("BŁĄD: "), std::string::npos);  // where failures go is documented
        // The new options, and that a walk leaves the program's own outputs out.
        for (const char* text : {"--recursive", "--jobs", "--quiet", "--output-dir", "--version",
                                 "_BACKUP_{n}", "_NAPRAWIONY_{n}"})
            EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
}

TEST_F(CliTest, AnalyzeExitCodeFollowsErrorsAndWarnings)
{
    // One row of the table: the label shown on failure, the documents given in this order, and the
    // exit code expected for the whole run.
    struct Case
    {
        const char* name;
        std::vector<std::string> files;
        int code;
    };
    // The documents are written while the table is being initialised, all into one folder before
    // the first run, hence the distinct names a, a2, w, w2 and w3. The code is the worst result of
    // the run: information alone leaves 0, one warning or error in any document gives 1, and a
    // document that yields no report gives 2 even beside one with a warning.
    const Case cases[] = {
        {"sound document", {sound("a.docx")}, 0},
        {"information only", {with_comments("c.docx")}, 0},
        {"a warning", {without_settings("w.docx")}, 1},
        {"a warning in the second of two", {sound("a2.docx"), without_settings("w2.docx")}, 1},
        {"missing file is an error", {(dir / "nothing.docx").string()}, 1},
        {"unsupported suffix is an error", {write("notes.txt", "text")}, 1},
        {"damaged directory is an error", {damaged_directory("d.docx")}, 1},
        {"escaped failure outranks findings", {without_settings("w3.docx"), failing()}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (ON_WINDOWS && c.code == 2) continue;  // failing() leans on a POSIX system's answer
        std::vector<std::string> args = {"analyze"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        EXPECT_EQ(run_args(args).code, c.code);
        // Inserted at index 1, right after the command, so the same documents run a second time as
        // JSON. The output format must not change the exit code.
        args.insert(args.begin() + 1, "--json");
        EXPECT_EQ(run_args(args).code, c.code);
    }
}

// Three documents give one row each in the order of the arguments, then a single summary for the
// run. The per-document counts go to standard error, which keeps standard output to the rows and
// their total.
TEST_F(CliTest, AnalyzePrintsRowsAndOneSummaryForAllDocuments)
{
    const CliRun r =
        run_args({"analyze", without_settings("w.docx"), sound("a.docx"), (dir / "gone.docx").string()});
    EXPECT_EQ(r.code, 1);
    // The missing file is still one of the 3 documents and the one with an error; w.docx is the
    // one with a warning. An analysis repairs nothing, so the last two counts are 0.
    EXPECT_EQ(r.err, "Dokumentów: 3, z błędami: 1, z ostrzeżeniami: 1, naprawionych: 0, nieudanych: 0.\n");
    const std::vector<std::string> expected = {
        ROW_MISSING_SETTINGS,
        ROW_NO_PROBLEMS,
        "ERROR\tMISSING_FILE\tStruktura dokumentu\tWykryto nieprawidłowość wymagającą oceny lub naprawy.",
        "Podsumowanie: błędy=1, ostrzeżenia=1.",
    };
    EXPECT_EQ(lines_of(r.out), expected);
}

TEST_F(CliTest, AnalyzeJsonHasOneObjectPerDocumentWithFixedKeys)
{
    const std::string w = without_settings("w.docx");
    const std::string a = sound("a.docx");
    const CliRun r = run_args({"analyze", "--json", w, a});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Dokumentów: 2, z błędami: 0, z ostrzeżeniami: 1, naprawionych: 0, nieudanych: 0.\n");
    // Polish text stays UTF-8 rather than \u escapes.
    EXPECT_NE(r.out.find("Brak typowej części Word"), std::string::npos);

    const std::vector<Json> docs = json_lines(r.out);
    ASSERT_EQ(docs.size(), 2u);
    // Json is an ordered_json, which keeps the order in which keys were written, so comparing the
    // key lists fixes their order as well as their names. A script may rely on either.
    const std::vector<std::string> report_keys = {
        "source",      "kind",    "findings",    "repaired_actions", "output_path",
        "backup_path", "success", "error_count", "warning_count",    "log"};
    for (const Json& d : docs) EXPECT_EQ(keys_of(d), report_keys);

    const Json& first = docs[0];
    EXPECT_EQ(first["source"], w);
    EXPECT_EQ(first["kind"], "WORD");
    ASSERT_EQ(first["findings"].size(), 1u);
    EXPECT_EQ(keys_of(first["findings"][0]),
              (std::vector<std::string>{"severity", "code", "message", "part", "repairable"}));
    EXPECT_EQ(first["findings"][0], Json::parse(R"({"severity":"WARNING","code":"WORD_OPTIONAL_CORE_MISSING",
                  "message":"Brak typowej części Word: word/settings.xml. Dokument może się otworzyć, ale warto ją zweryfikować.",
                  "part":"word/settings.xml","repairable":false})"));
    // An analysis carries the fields of a repair too, but empty. Success is false even with an
    // error_count of 0, so it must not be read as a verdict on the source.
    EXPECT_EQ(first["repaired_actions"], Json::array());
    EXPECT_EQ(first["output_path"], "");
    EXPECT_EQ(first["backup_path"], "");
    EXPECT_EQ(first["success"], false);
    EXPECT_EQ(first["error_count"], 0);
    EXPECT_EQ(first["warning_count"], 1);
    EXPECT_EQ(first["log"], Json::array({"Analiza: w.docx"}));

    EXPECT_EQ(docs[1]["source"], a);
    EXPECT_EQ(docs[1]["findings"][0]["code"], "NO_PROBLEMS");
    EXPECT_EQ(docs[1]["log"], Json::array({"Analiza: a.docx"}));
}

// The failing path stands between two good ones, so the test shows both that the documents before
// it keep their results and that the run goes on after it.
TEST_F(CliTest, EscapedFailureIsReportedAndOtherFilesGoOn)
{
    if (ON_WINDOWS) GTEST_SKIP() << "the failing path leans on a POSIX system's answer";
    const std::string a = sound("a.docx");
    const std::string d = failing();
    const std::string w = without_settings("w.docx");

    const CliRun json = run_args({"analyze", "--json", a, d, w});
    EXPECT_EQ(json.code, 2);
    const std::vector<Json> docs = json_lines(json.out);
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs[0]["source"], a);
    // A document without a report gets a shorter object: the source, the error and whatever log
    // there was. Readers can tell the two shapes apart by the "error" key, as the repair check
    // further down does.
    EXPECT_EQ(keys_of(docs[1]), (std::vector<std::string>{"source", "error", "log"}));
    EXPECT_EQ(docs[1]["source"], d);
    EXPECT_FALSE(docs[1]["error"].get<std::string>().empty());
    EXPECT_EQ(docs[1]["log"], Json::array());  // the failure came before the first line
    EXPECT_EQ(docs[2]["source"], w);
    EXPECT_EQ(docs[2]["warning_count"], 1);

    const CliRun text = run_args({"analyze", a, d, w});
    EXPECT_EQ(text.code, 2);
    // The failed document leaves no trace on standard output: one row each for a.docx and w.docx,
    // and totals that count only the one warning. It appears on standard error alone.
    EXPECT_EQ(lines_of(text.out), (std::vector<std::string>{ROW_NO_PROBLEMS, ROW_MISSING_SETTINGS,
                                                            "Podsumowanie: błędy=0, ostrzeżenia=1."}));
    const std::vector<std::string> err_lines = lines_of(text.err);
    ASSERT_EQ(err_lines.size(), 2u);
    // The wording of the failure may differ between systems, so the expected line is built from
    // the text the JSON run gave. This also checks that both formats report the same reason.
    EXPECT_EQ(err_lines[0], "BŁĄD: " + docs[1]["error"].get<std::string>());
    EXPECT_EQ(err_lines[1],
              "Dokumentów: 3, z błędami: 0, z ostrzeżeniami: 1, naprawionych: 0, nieudanych: 1.");

    // The repair lets a failure of its first analysis escape as well.
    const CliRun repair = run_args({"repair", "--json", d, a});
    // Here the failing path comes first, and a.docx after it must still be repaired. Its success
    // does not lower the exit code from 2.
    EXPECT_EQ(repair.code, 2);
    const std::vector<Json> repaired = json_lines(repair.out);
    ASSERT_EQ(repaired.size(), 2u);
    EXPECT_TRUE(repaired[0].contains("error"));
    EXPECT_EQ(repaired[1]["success"], true);

    // With no report at all there is nothing to sum up: no summary line, for either command.
    for (const char* command : {"analyze", "repair"}) {
        SCOPED_TRACE(command);
        const CliRun alone = run_args({command, d});
        EXPECT_EQ(alone.code, 2);
        EXPECT_EQ(alone.out, "");
        // The text is the one the JSON analysis gave at the start, so the failure must read the
        // same under both commands.
        EXPECT_EQ(alone.err, "BŁĄD: " + docs[1]["error"].get<std::string>() + "\n");
    }
}

// An entry encrypted with the ZIP password is an error of the analysis; the repair leaves it out
// (and the relationship to it), says so, and writes its copy.
TEST_F(CliTest, EncryptedEntryIsAnErrorThatTheRepairLeavesOut)
{
    std::vector<test::ZipItem> items;
    // Only the settings part gets the flag; the other parts stay as in a sound document, so both
    // errors expected below come from this single change.
    for (const auto& [name, data] : test::sound_document_parts())
        items.push_back({.name = name, .data = data, .encrypted_flag = name == "word/settings.xml"});
    const std::string src = write("Umowa.docx", test::build_zip(items));

    const CliRun analysed = run_args({"analyze", src});
    EXPECT_EQ(analysed.code, 1);
    // A run over one document prints no counts of documents, so standard error stays empty
    // although errors were found.
    EXPECT_EQ(analysed.err, "");
    EXPECT_EQ(lines_of(analysed.out),
              (std::vector<std::string>{
                  "ERROR\tENCRYPTED_ENTRY\tStruktura dokumentu\tWykryto nieprawidłowość wymagającą oceny lub "
                  "naprawy.",
                  "ERROR\tBROKEN_XML\tStruktura dokumentu\tWykryto nieprawidłowość w wewnętrznej strukturze "
                  "dokumentu.",
                  "Podsumowanie: błędy=2, ostrzeżenia=0."}));
    // The text row describes the kind of error in stock words and does not name the part, so the
    // message with the part's name is checked in the JSON.
    const Json j = Json::parse(run_args({"analyze", "--json", src}).out);
    EXPECT_EQ(j["findings"][0]["message"], "Część zaszyfrowana hasłem ZIP: word/settings.xml");

    const CliRun repaired = run_args({"repair", "--json", src});
    EXPECT_EQ(repaired.code, 0) << repaired.out << repaired.err;
    const Json r = Json::parse(repaired.out);
    // The order matters: the unreadable part is left out first, and only then does the
    // relationship in document.xml.rels that pointed to it become an orphan to remove. The exit
    // code is 0 because the copy counts, not the two errors of the source.
    EXPECT_EQ(r["repaired_actions"],
              Json::array({"Pominięto nieczytelną część: word/settings.xml",
                           "Usunięto osieroconą relację: word/_rels/document.xml.rels -> settings.xml"}));
    EXPECT_EQ(r["output_path"], (dir / "Umowa_NAPRAWIONY.docx").string());
}

// A package whose directory is damaged gives a report like any other damage: an error, its
// cause and the way on; the standard repair writes nothing, and the salvage writes a copy.
TEST_F(CliTest, DamagedDirectoryIsAnErrorThatPointsToTheSalvage)
{
    const std::string d = damaged_directory("Umowa.docx");
    // Kept apart from the advice added below, because the analysis and the standard repair print
    // the reason with the advice, while the salvage, being what the advice suggests, prints the
    // reason alone.
    const std::string reason =
        "Uszkodzony kontener ZIP: Uszkodzony katalog centralny ZIP: nieprawidłowe położenie katalogu";
    const std::string message =
        reason + ". Spróbuj ocalić dane (naprawa z ocaleniem danych, ostrevo-cli repair --salvage).";
    const std::string row =
        "ERROR\tZIP_DAMAGED\tStruktura dokumentu\tWykryto nieprawidłowość wymagającą oceny lub naprawy.";

    const CliRun analysed = run_args({"analyze", d});
    EXPECT_EQ(analysed.code, 1);
    EXPECT_EQ(analysed.err, "");
    // The row holds only stock words, so for this damage the full message follows on a line of its
    // own.
    EXPECT_EQ(lines_of(analysed.out),
              (std::vector<std::string>{row, message, "Podsumowanie: błędy=1, ostrzeżenia=0."}));

    const CliRun repaired = run_args({"repair", "--json", d});
    EXPECT_EQ(repaired.code, 1);
    const Json r = Json::parse(repaired.out);
    EXPECT_EQ(r["findings"][0]["message"], message);
    EXPECT_EQ(r["output_path"], "");
    EXPECT_EQ(r["backup_path"], "");
    EXPECT_EQ(r["log"], Json::array({"Analiza: Umowa.docx", "Nie można automatycznie naprawić: " + message}));
    // Must run before the salvage below, which does write files. One entry, the source, proves
    // that the standard repair left neither a copy nor a backup.
    EXPECT_EQ(files_in_dir(), 1u);

    const CliRun salvaged = run_args({"repair", "--salvage", d});
    EXPECT_EQ(salvaged.code, 0) << salvaged.out << salvaged.err;
    const std::vector<std::string> lines = lines_of(salvaged.out);
    // Four lines are the least that fit: the finding's row, the path of the copy, the reason and
    // the summary. The check also keeps the indexing from the end within the list. Rows for the
    // salvage's actions may stand in between and are not compared here.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], row);
    EXPECT_EQ(lines.end()[-3], "Naprawiony plik: " + (dir / "Umowa_NAPRAWIONY.docx").string());
    EXPECT_EQ(lines.end()[-2], reason);  // the salvage names the reason alone
    // The first pair of counts is for the source, the second for the copy. The source keeps its
    // one error while the exit code is 0, since the copy has none.
    EXPECT_EQ(lines.back(), "Podsumowanie: błędy=1, ostrzeżenia=0; w naprawionej kopii: błędy=0, ostrzeżenia=0.");
}

TEST_F(CliTest, RepairJsonCarriesPathsAndLogInOrder)
{
    const std::string src = sound("Raport.docx");
    const CliRun r = run_args({"repair", "--json", src});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::vector<Json> docs = json_lines(r.out);
    ASSERT_EQ(docs.size(), 1u);
    const Json& d = docs[0];
    EXPECT_EQ(d["success"], true);
    // With no --output, both files land beside the source, with the suffix put before the
    // extension: Raport.docx gives Raport_BACKUP.docx and Raport_NAPRAWIONY.docx.
    EXPECT_EQ(d["backup_path"], (dir / "Raport_BACKUP.docx").string());
    EXPECT_EQ(d["output_path"], (dir / "Raport_NAPRAWIONY.docx").string());
    EXPECT_TRUE(fs::exists(dir / "Raport_NAPRAWIONY.docx"));
    // The log tells the steps in the order they happened, with the backup ahead of the copy, and
    // uses bare file names where the path fields carry the folder as well.
    EXPECT_EQ(d["log"], Json::array({"Analiza: Raport.docx", "Kopia zapasowa: Raport_BACKUP.docx",
                                     "Zapisano naprawiony plik: Raport_NAPRAWIONY.docx"}));

    // A file that is no ZIP package: nothing is written, the repair does not succeed.
    const std::string text = write("Notatka.docx", "zwykły tekst");
    const CliRun failed = run_args({"repair", "--json", text});
    // Exit code 1, not 2: a file that cannot be repaired still gives a full report with a log,
    // unlike a failure that gives none.
    EXPECT_EQ(failed.code, 1);
    const Json f = Json::parse(failed.out);
    EXPECT_EQ(f["success"], false);
    EXPECT_EQ(f["output_path"], "");
    EXPECT_EQ(f["log"],
              Json::array({"Analiza: Notatka.docx",
                           "Nie można automatycznie naprawić: plik nie jest prawidłowym OOXML ZIP."}));
    EXPECT_FALSE(fs::exists(dir / "Notatka_BACKUP.docx"));
}

TEST_F(CliTest, SalvageWritesACopyWhereTheRepairWritesNone)
{
    // A document cut off inside its central directory: no end record is left.
    const std::string zip = test::build_zip(test::sound_document_parts());
    // The search finds the signature of the first central directory header, and 20 more bytes are
    // kept from that point. The fixed part of such a header is 46 bytes long, so the cut falls
    // inside it, while the local headers and the data of the entries before it stay whole for the
    // salvage to read.
    const std::string cut = write("Umowa.docx", zip.substr(0, zip.find(std::string("PK\x01\x02", 4)) + 20));
    const CliRun repaired = run_args({"repair", "--json", cut});
    EXPECT_EQ(repaired.code, 1);
    EXPECT_EQ(Json::parse(repaired.out)["output_path"], "");

    const CliRun salvaged = run_args({"repair", "--salvage", "--json", cut});
    EXPECT_EQ(salvaged.code, 0) << salvaged.out << salvaged.err;
    const Json d = Json::parse(salvaged.out);
    EXPECT_EQ(d["success"], true);
    EXPECT_EQ(d["backup_path"], (dir / "Umowa_BACKUP.docx").string());
    // The name without a number also shows that the standard repair above wrote no copy; had it
    // done so, this one would be Umowa_NAPRAWIONY_1.docx.
    EXPECT_EQ(d["output_path"], (dir / "Umowa_NAPRAWIONY.docx").string());
    EXPECT_EQ(d["repaired_actions"],
              Json::array({"Odbudowano spis zawartości archiwum z nagłówków lokalnych wpisów"}));
    EXPECT_EQ(d["log"].back(),
              "Zapisano ocalony plik: Umowa_NAPRAWIONY.docx; analiza kopii nie wykryła błędów.");
}

TEST_F(CliTest, SalvageTextListsItsLossesAndUnconfirmedParts)
{
    // A workbook whose worksheet is kept with a checksum that confirms nothing and whose
    // properties part cannot be inflated.
    std::vector<test::ZipItem> items;
    // The false checksum goes to the item just added, so the worksheet keeps its good data and
    // only its checksum disagrees. That is why it is kept but called unconfirmed, not lost.
    for (const auto& [name, data] : test::sound_workbook_parts()) {
        items.push_back(test::ZipItem{.name = name, .data = data});
        if (name == "xl/worksheets/sheet1.xml") items.back().crc_override = 0x12345678u;
    }
    items.push_back(
        test::ZipItem{.name = "docProps/app.xml", .data = "<Properties/>", .raw_compressed = "\xff\xff"});
    const std::string src = write("Dane.xlsx", test::build_zip(items));
    const CliRun r = run_args({"repair", "--salvage", src});
    // Losing a part does not make the salvage fail. Its verdict rests on the copy, which has no
    // errors once the unreadable properties part is left out.
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    const std::string broken =
        "ERROR\tBROKEN_XML\tStruktura dokumentu\tWykryto nieprawidłowość w wewnętrznej strukturze dokumentu.";
    const std::string crc =
        "ERROR\tCRC_ERROR\tIntegralność pakietu\tWykryto niespójność integralności danych dokumentu.";
    // Each action once, in its own row: the salvage's say the action's own text.
    const std::vector<std::string> expected = {
        crc,
        broken,
        broken,
        "NIEPOTWIERDZONE\tREPAIR_UNCONFIRMED\tDane niepotwierdzone\tZachowano część z błędną sumą kontrolną, "
        "bez "
        "potwierdzenia danych: xl/worksheets/sheet1.xml",
        "UTRATA\tREPAIR_LOSS\tUtrata danych\tPominięto nieczytelną część: docProps/app.xml",
        "Naprawiony plik: " + (dir / "Dane_NAPRAWIONY.xlsx").string(),
        "Podsumowanie: błędy=3, ostrzeżenia=0; w naprawionej kopii: błędy=0, ostrzeżenia=0.",
    };
    // The whole list is compared, so an action printed twice or out of place fails. The 3 errors
    // of the summary are the one checksum row and the two rows of broken XML.
    EXPECT_EQ(lines, expected);

    // The standard repair shows the same loss in the window's stock words.
    const CliRun plain = run_args({"repair", src});
    const std::vector<std::string> plain_lines = lines_of(plain.out);
    EXPECT_NE(
        std::find(plain_lines.begin(), plain_lines.end(),
                  "UTRATA\tREPAIR_LOSS\tUtrata danych\tCzęść dokumentu nie mogła zostać odczytana i została "
                  "pominięta: docProps/app.xml"),
        plain_lines.end())
        << plain.out;
    // The salvage's own wording must be absent here; otherwise the one loss would be told twice,
    // once in each wording.
    EXPECT_EQ(plain.out.find("Pominięto nieczytelną część"), std::string::npos);
}

TEST_F(CliTest, RepairWithOutputAndWindowRows)
{
    // A relationship to a missing part: reported, then pruned by the repair.
    Parts parts = test::sound_document_parts();
    // Only the part goes; the relationship to it stays in document.xml.rels. That gives two
    // warnings, the orphaned relationship and the missing part, where without_settings also
    // replaces the relationships and gives one.
    test::drop_part(parts, "word/settings.xml");
    const std::string src = write("Umowa.docx", test::build_zip(parts));
    const std::string wanted = (dir / "wynik.docx").string();

    const CliRun r = run_args({"repair", "--output", wanted, src});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(wanted));
    const std::vector<std::string> lines = lines_of(r.out);
    const std::vector<std::string> expected = {
        "WARNING\tORPHAN_REL\tPowiązania wewnętrzne\tWykryto nieprawidłowość w spójności elementów "
        "powiązanych.",
        ROW_MISSING_SETTINGS,
        "NAPRAWIONO\tREPAIR_OK\tNaprawa\tWykryta nieprawidłowość została bezpiecznie skorygowana.",
        "Naprawiony plik: " + wanted,
        // The copy keeps the missing settings part; its relationship is gone.
        "Podsumowanie: błędy=0, ostrzeżenia=2; w naprawionej kopii: błędy=0, ostrzeżenia=1.",
    };
    EXPECT_EQ(lines, expected);

    // The same output asked for again is not overwritten: the copy takes the next free name.
    const CliRun again = run_args({"repair", "--json", "--output=" + wanted, src});
    // wynik.docx exists from the run above, so the number goes before the extension. The attached
    // form --output= is used here and the separate one above, so both spellings are covered.
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(Json::parse(again.out)["output_path"], (dir / "wynik_1.docx").string());
}

// The verdict is the copy's: a copy whose analysis still finds an error (a styles part left
// empty, which nothing can recover) is no success, in the text output, the JSON and the exit
// code; a sound copy is one. The JSON carries the copy's findings and counts beside the source's.
TEST_F(CliTest, RepairVerdictFollowsTheAnalysisOfTheCopy)
{
    // The styles part is emptied, not dropped, so it is still in the package and its content is
    // what cannot be read as XML.
    Parts parts = test::sound_document_parts();
    for (auto& [name, data] : parts)
        if (name == "word/styles.xml") data.clear();
    const std::string flawed = write("Pusty.docx", test::build_zip(parts));
    const std::string good = sound("Dobry.docx");
    const std::string empty_styles =
        "ERROR\tBROKEN_XML\tStruktura dokumentu\tWykryto nieprawidłowość w wewnętrznej strukturze dokumentu.";

    const CliRun text = run_args({"repair", flawed});
    // The copy is written and its path printed, yet the code is 1, because the copy still has the
    // error of the source.
    EXPECT_EQ(text.code, 1) << text.out << text.err;
    EXPECT_EQ(lines_of(text.out),
              (std::vector<std::string>{
                  empty_styles,
                  "Plik NAPRAWIONY z krytycznymi problemami: " + (dir / "Pusty_NAPRAWIONY.docx").string(),
                  "Podsumowanie: błędy=1, ostrzeżenia=0; w naprawionej kopii: błędy=1, ostrzeżenia=0."}));

    const CliRun both = run_args({"repair", "--json", flawed, good});
    EXPECT_EQ(both.code, 1);
    // The flawed document is counted twice, once for the error of its source and once as a failed
    // repair; the sound one is the repaired one. The groups overlap, so they need not add up to 2.
    EXPECT_EQ(both.err, "Dokumentów: 2, z błędami: 1, z ostrzeżeniami: 0, naprawionych: 1, nieudanych: 1.\n");
    const std::vector<Json> docs = json_lines(both.out);
    ASSERT_EQ(docs.size(), 2u);
    // The same keys in the same order as for an analysis, with the three copy_ fields put in
    // between warning_count and log.
    const std::vector<std::string> repair_keys = {"source",
                                                  "kind",
                                                  "findings",
                                                  "repaired_actions",
                                                  "output_path",
                                                  "backup_path",
                                                  "success",
                                                  "error_count",
                                                  "warning_count",
                                                  "copy_findings",
                                                  "copy_error_count",
                                                  "copy_warning_count",
                                                  "log"};
    for (const Json& d : docs) EXPECT_EQ(keys_of(d), repair_keys);
    EXPECT_EQ(docs[0]["success"], false);
    // The number 1 comes from the text run above, which already wrote Pusty_NAPRAWIONY.docx.
    // Swapping the two runs would swap the names.
    EXPECT_EQ(docs[0]["output_path"], (dir / "Pusty_NAPRAWIONY_1.docx").string());
    EXPECT_EQ(docs[0]["copy_error_count"], 1);
    EXPECT_EQ(docs[0]["copy_warning_count"], 0);
    ASSERT_EQ(docs[0]["copy_findings"].size(), 1u);
    EXPECT_EQ(docs[0]["copy_findings"][0]["code"], "BROKEN_XML");
    EXPECT_EQ(docs[0]["copy_findings"][0]["part"], "word/styles.xml");
    EXPECT_EQ(docs[0]["log"].back(), "Plik odbudowano, ale nadal ma krytyczne problemy.");
    EXPECT_EQ(docs[1]["success"], true);
    EXPECT_EQ(docs[1]["copy_error_count"], 0);
    EXPECT_EQ(docs[1]["copy_findings"], Json::parse(R"([{"severity":"INFO","code":"NO_PROBLEMS",
                  "message":"Nie wykryto typowych uszkodzeń struktury OOXML.","part":"","repairable":false}])"));

    const CliRun sound_text = run_args({"repair", good});
    EXPECT_EQ(sound_text.code, 0);
    EXPECT_EQ(lines_of(sound_text.out).back(),
              "Podsumowanie: błędy=0, ostrzeżenia=0; w naprawionej kopii: błędy=0, ostrzeżenia=0.");
}

// A copy that cannot be written says why in the text output too, not only in the JSON.
TEST_F(CliTest, RepairThatCannotWriteItsCopySaysWhy)
{
    const std::string src = write("Raport.xlsx", test::build_zip(test::sound_workbook_parts()));
    // The folder "brak" is not created, so the write has nowhere to go. Unlike an --output-dir
    // that does not exist, which is a usage error with code 2, this shows up only in the repair
    // and gives 1.
    const std::string out = (dir / "brak" / "Raport.xlsx").string();
    const CliRun r = run_args({"repair", "--output", out, src});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // The line breaks at both ends make the search match a whole line, so the message cannot be
    // part of a longer one.
    EXPECT_NE(r.out.find("\nBłąd naprawy: Nie można zapisać pliku " + out + ": folder nie istnieje\n"),
              std::string::npos)
        << r.out;
}

// A name with control characters cannot print a line of its own: they are written as escapes.
TEST_F(CliTest, ControlCharactersOfANameArePrintedAsEscapes)
{
    if (ON_WINDOWS) GTEST_SKIP() << "Windows takes no control characters in file names";
    // The name holds a line feed, an escape character and a tab, and the text after the line feed
    // imitates the summary line. Printed raw, it would put a false summary into the output and
    // break the tab-separated columns.
    const std::string src =
        write("a\nPodsumowanie: b\x1b[2J\t.xlsx", test::build_zip(test::sound_workbook_parts()));
    const CliRun r = run_args({"repair", src});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The doubled backslashes stand for visible characters: the line feed must come out as a
    // backslash and an n, the escape character as \x1b. Only the printed text changes; the rest of
    // the path is shown as it is.
    const std::vector<std::string> expected = {
        "INFO\tNO_PROBLEMS\tWynik\tNie wykryto typowych problemów strukturalnych obsługiwanych przez "
        "program.",
        "Naprawiony plik: " + (dir / "a").string() + "\\nPodsumowanie: b\\x1b[2J\\t_NAPRAWIONY.xlsx",
        "Podsumowanie: błędy=0, ostrzeżenia=0; w naprawionej kopii: błędy=0, ostrzeżenia=0.",
    };
    EXPECT_EQ(lines_of(r.out), expected);

    const CliRun missing = run_args({"analyze", (dir / "b\r\n.xlsx").string()});
    // A missing document gives one error row and the summary. A line feed from the name, printed
    // raw, would make a third line.
    EXPECT_EQ(lines_of(missing.out).size(), 2u) << missing.out;
}

}  // namespace
}  // namespace ostrevo
