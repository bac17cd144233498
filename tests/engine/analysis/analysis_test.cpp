/*
 * Writes small packages with known defects to a temporary directory, runs the engine's analysis on
 * them and compares kind, findings and log lines with exact expectations. The helpers carry one
 * run's report and log back together, or reduce a report to its finding codes. The container cases
 * start from a sound workbook, damage single entries or parts, and compare only the head of the
 * findings, since checks of the workbook's content may add more behind them. The last tests need
 * no package: they look at severity counts and at the rules for paths, kinds and XML part names.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/repair_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

struct Outcome
{
    RepairReport report;
    std::vector<std::string> log;
};

Outcome analyze(const std::string& path)
{
    Outcome out;
    // The callback appends to out.log while the call is still running; the report is assigned when
    // it returns. If the analysis throws, both are lost with out, which is why FailureThatEscapes
    // calls the engine itself with a log of its own.
    out.report =
        OfficeRepairEngine().analyze(path, [&](const std::string& line) { out.log.push_back(line); });
    return out;
}

std::vector<std::string> codes(const RepairReport& r)
{
    std::vector<std::string> out;
    for (const auto& f : r.findings) out.push_back(f.code);
    return out;
}

}  // namespace

// An early return holds one finding; a file that is no ZIP package also gets what it is instead
// (file_kind_test.cpp).
TEST(Analysis, EarlyReturnsHoldTheirFindings)
{
    TempDir dir;
    write_file(dir / "umowa.txt", "tekst");
    // A sound workbook whose whole name is the suffix. The expected kind is UNKNOWN, so the name
    // decides and the content is not consulted.
    write_file(dir / ".xlsx", build_zip(sound_workbook_parts()));
    write_file(dir / "pusty.docx", "");
    write_file(dir / "tekst.docx", "Zwykły tekst, nie archiwum.\n");
    // A directory with a supported suffix exists, so it gets past the existence test and must end
    // as NOT_OOXML_ZIP, with no second finding about its content.
    std::filesystem::create_directory(dir / "dane.xlsx");

    struct Case
    {
        std::string name;
        std::string kind;
        Finding finding;
        bool logs;
        // Code of a second finding that tells what the file is instead. Cases that leave it out
        // expect one finding only.
        std::string verdict = "";
    } cases[] = {
        {"umowa.txt", "UNKNOWN", {"ERROR", "UNSUPPORTED", "Nieobsługiwany format pliku."}, false},
        {"notatki.txt", "UNKNOWN", {"ERROR", "UNSUPPORTED", "Nieobsługiwany format pliku."}, false},
        {".xlsx", "UNKNOWN", {"ERROR", "UNSUPPORTED", "Nieobsługiwany format pliku."}, false},
        {"archiwum.xlsx.", "UNKNOWN", {"ERROR", "UNSUPPORTED", "Nieobsługiwany format pliku."}, false},
        {"umowa.docx", "WORD", {"ERROR", "MISSING_FILE", "Plik nie istnieje."}, false},
        {"dane.xlsx",
         "EXCEL",
         {"ERROR", "NOT_OOXML_ZIP",
          "Plik nie jest poprawnym kontenerem OOXML/ZIP. Może być zaszyfrowany albo silnie uszkodzony."},
         true},
        {"pusty.docx",
         "WORD",
         {"ERROR", "NOT_OOXML_ZIP",
          "Plik nie jest poprawnym kontenerem OOXML/ZIP. Może być zaszyfrowany albo silnie uszkodzony."},
         true,
         "FILE_EMPTY"},
        {"tekst.docx",
         "WORD",
         {"ERROR", "NOT_OOXML_ZIP",
          "Plik nie jest poprawnym kontenerem OOXML/ZIP. Może być zaszyfrowany albo silnie uszkodzony."},
         true,
         "FILE_TEXT"},
    };
    // notatki.txt is never written and is still expected as UNSUPPORTED, not MISSING_FILE: the
    // suffix is judged before existence. umowa.docx is not written either, but has a known suffix,
    // so it gets as far as MISSING_FILE.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = analyze((dir / c.name).string());
        EXPECT_EQ(out.report.kind, c.kind);
        // ASSERT, because the lines below index the findings and would read past the end of a
        // shorter list.
        ASSERT_EQ(out.report.findings.size(), c.verdict.empty() ? 1u : 2u);
        EXPECT_EQ(out.report.findings[0], c.finding);
        if (!c.verdict.empty()) {
            EXPECT_EQ(out.report.findings[1].code, c.verdict);
        }
        // The line carries the bare file name, not the path. Unsupported and missing files log
        // nothing, so it is written only after those two tests.
        EXPECT_EQ(out.log,
                  c.logs ? std::vector<std::string>{"Analiza: " + c.name} : std::vector<std::string>{});
    }
}

TEST(Analysis, SoundPackagesReportNoProblemsWhateverTheSuffixCase)
{
    TempDir dir;
    write_file(dir / "Raport.XLSX", build_zip(sound_workbook_parts()));
    write_file(dir / "Pismo.docx", build_zip(sound_document_parts()));
    // An archive comment lies behind the end record of the ZIP file, so a reader that expects that
    // record in the very last bytes would refuse this package.
    write_file(dir / "Komentarz.xlsx", build_zip(items_of(sound_workbook_parts()), {.comment = "zapisano"}));
    for (const char* name : {"Raport.XLSX", "Pismo.docx", "Komentarz.xlsx"}) {
        SCOPED_TRACE(name);
        const auto out = analyze((dir / name).string());
        EXPECT_EQ(codes(out.report), std::vector<std::string>{"NO_PROBLEMS"});
        EXPECT_EQ(out.report.findings[0].severity, "INFO");
        EXPECT_EQ(out.log, std::vector<std::string>{std::string("Analiza: ") + name});
    }
    // The upper-case suffix must still select the Excel kind; the loop above compares only
    // findings and log.
    EXPECT_EQ(analyze((dir / "Raport.XLSX").string()).report.kind, "EXCEL");
}

TEST(Analysis, ContainerFindingsInStepOrder)
{
    TempDir dir;
    const std::string bad_xml = "<worksheet><sheetData>";
    Parts sound = sound_workbook_parts();

    struct Case
    {
        const char* label;
        std::vector<ZipItem> items;
        std::vector<Finding> expected_prefix;
    };
    std::vector<ZipItem> dup = items_of(sound);
    // Both malformed copies go in front, so the archive holds three entries of this name and the
    // sound one comes last.
    dup.insert(dup.begin(), ZipItem{.name = "xl/styles.xml", .data = "<broken"});
    dup.insert(dup.begin(), ZipItem{.name = "xl/styles.xml", .data = "<broken"});

    std::vector<ZipItem> two_crc = items_of(sound);
    // The indexes lean on the part order of sound_workbook_parts(); a part inserted there would
    // move the damage to another part. Both parts are expected as BROKEN_XML, but only the first
    // one as CRC_ERROR.
    two_crc[2].crc_override = 7;  // xl/workbook.xml
    two_crc[4].crc_override = 7;  // xl/worksheets/sheet1.xml

    std::vector<ZipItem> local_header = items_of(sound);
    // A wrong signature in the local header is expected to be reported just like a wrong checksum,
    // CRC_ERROR followed by BROKEN_XML for _rels/.rels.
    local_header[1].bad_local_signature = true;

    // The container check ends at its first failure, so the encrypted entry gets no finding there.
    // It shows up later, when the part is to be parsed, as BROKEN_XML with EncryptedEntry.
    std::vector<ZipItem> encrypted_behind = items_of(sound);
    encrypted_behind[1].crc_override = 1;       // _rels/.rels fails its check first
    encrypted_behind[5].encrypted_flag = true;  // xl/styles.xml lies behind it

    Parts broken_sheet = sound;
    put_part(broken_sheet, "xl/worksheets/sheet1.xml", bad_xml);
    put_part(broken_sheet, "xl/drawings/vmlDrawing1.vml", "<xml><v:shape>");

    Parts upper_ct = sound;
    drop_part(upper_ct, "[Content_Types].xml");
    // The test for core parts is case-sensitive, so this name does not stand in for the missing
    // part. The test for XML suffixes is not, so the part is parsed all the same and gives a
    // second finding.
    put_part(upper_ct, "[Content_Types].XML", "<Types");

    Parts unbound = sound;
    // Well-formed apart from namespaces: the prefix x is never declared. Only a namespace-aware
    // parser rejects it.
    put_part(unbound, "xl/worksheets/sheet1.xml", "<x:worksheet/>");

    const Case cases[] = {
        {"empty archive",
         {},
         {{"ERROR", "MISSING_CORE_PART", "Brak kluczowej części: [Content_Types].xml", "[Content_Types].xml"},
          {"ERROR", "MISSING_CORE_PART", "Brak kluczowej części: _rels/.rels", "_rels/.rels"},
          {"ERROR", "MISSING_CORE_PART", "Brak kluczowej części: xl/workbook.xml", "xl/workbook.xml"}}},
        {"duplicate parsed from its last copy",
         dup,
         {{"WARNING", "DUPLICATE_ENTRY", "Zduplikowana część ZIP: xl/styles.xml", "xl/styles.xml", true}}},
        {"two wrong CRCs",
         two_crc,
         {{"ERROR", "CRC_ERROR", "Błąd CRC w części: xl/workbook.xml", "xl/workbook.xml", true},
          {"ERROR", "BROKEN_XML", "Uszkodzony XML: xl/workbook.xml (BadZipFile)", "xl/workbook.xml", true},
          {"ERROR", "BROKEN_XML", "Uszkodzony XML: xl/worksheets/sheet1.xml (BadZipFile)",
           "xl/worksheets/sheet1.xml", true}}},
        {"bad local header",
         local_header,
         {{"ERROR", "CRC_ERROR", "Błąd CRC w części: _rels/.rels", "_rels/.rels", true},
          {"ERROR", "BROKEN_XML", "Uszkodzony XML: _rels/.rels (BadZipFile)", "_rels/.rels", true}}},
        {"encrypted entry behind a failed check",
         encrypted_behind,
         {{"ERROR", "CRC_ERROR", "Błąd CRC w części: _rels/.rels", "_rels/.rels", true},
          {"ERROR", "BROKEN_XML", "Uszkodzony XML: _rels/.rels (BadZipFile)", "_rels/.rels", true},
          {"ERROR", "BROKEN_XML", "Uszkodzony XML: xl/styles.xml (EncryptedEntry)", "xl/styles.xml", true}}},
        {"broken sheet, broken VML ignored",
         items_of(broken_sheet),
         {{"ERROR", "BROKEN_XML", "Uszkodzony XML: xl/worksheets/sheet1.xml (XMLSyntaxError)",
           "xl/worksheets/sheet1.xml", true}}},
        {"upper-case content types",
         items_of(upper_ct),
         {{"ERROR", "MISSING_CORE_PART", "Brak kluczowej części: [Content_Types].xml", "[Content_Types].xml"},
          {"ERROR", "BROKEN_XML", "Uszkodzony XML: [Content_Types].XML (XMLSyntaxError)",
           "[Content_Types].XML", true}}},
        {"unbound prefix",
         items_of(unbound),
         {{"ERROR", "BROKEN_XML", "Uszkodzony XML: xl/worksheets/sheet1.xml (XMLSyntaxError)",
           "xl/worksheets/sheet1.xml", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(dir / "p.xlsx", build_zip(c.items));
        const auto report = analyze((dir / "p.xlsx").string()).report;
        // Guards the indexing below. Findings behind the expected prefix are allowed and not
        // compared.
        ASSERT_GE(report.findings.size(), c.expected_prefix.size());
        for (size_t i = 0; i < c.expected_prefix.size(); ++i)
            EXPECT_EQ(report.findings[i], c.expected_prefix[i]) << i;
        if (!c.expected_prefix.empty()) {
            for (const auto& f : report.findings) EXPECT_NE(f.code, "NO_PROBLEMS");
        }
        // Container findings come once each.
        size_t crc = 0;
        // Adds 1 for a match and 0 otherwise. The two wrong CRCs are the case that would reach 2
        // if the check went on after its first hit.
        for (const auto& f : report.findings) crc += f.code == "CRC_ERROR";
        EXPECT_LE(crc, 1u);
    }
}

// What the analysis cannot turn into a finding leaves it as a failure with a short text: here a
// file name longer than the file system takes, so that not even its existence can be learnt.
TEST(Analysis, FailureThatEscapes)
{
    if (ON_WINDOWS) GTEST_SKIP() << "the failing path leans on a POSIX system's answer";
    TempDir dir;
    std::vector<std::string> log;
    try {
        OfficeRepairEngine().analyze(name_too_long(dir, ".xlsx"),
                                     [&](const std::string& l) { log.push_back(l); });
        // Reached only if nothing was thrown. It records a failure without leaving the test, so
        // the log is still compared.
        ADD_FAILURE() << "no failure";
    } catch (const EngineError& e) {
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the message, which depends on the path, stays open.
        EXPECT_EQ(std::string(e.what()).rfind("Nie można sprawdzić pliku ", 0), 0u) << e.what();
    }
    // The failure comes before the "Analiza" line is logged.
    EXPECT_EQ(log, std::vector<std::string>{});
}

TEST(Analysis, OnlyInfoFindingsStillSuppressNoProblems)
{
    TempDir dir;
    Parts parts = sound_workbook_parts();
    put_part(parts, "xl/calcChain.xml",
             "<calcChain xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>");
    write_file(dir / "k.xlsx", build_zip(parts));
    const auto report = analyze((dir / "k.xlsx").string()).report;
    for (const auto& f : report.findings) EXPECT_NE(f.code, "NO_PROBLEMS");
    // Needed beside the loop, which would pass on an empty report without comparing anything.
    EXPECT_FALSE(report.findings.empty());
}

TEST(Report, CountsBySeverity)
{
    RepairReport r;
    // Severities are compared with their exact case: "error" is not counted, so the result is 2
    // errors and not 3.
    r.findings = {
        {"ERROR", "A", ""}, {"ERROR", "B", ""}, {"WARNING", "C", ""}, {"INFO", "D", ""}, {"error", "E", ""}};
    EXPECT_EQ(r.error_count(), 2);
    EXPECT_EQ(r.warning_count(), 1);
}

TEST(Report, KindAndNameRules)
{
    struct Case
    {
        const char* path;
        const char* kind;
    } cases[] = {{"a/Raport.XLSX", "EXCEL"}, {"x.xltm", "EXCEL"},  {"Plan.kwartal.DOCX", "WORD"},
                 {"x.dotm", "WORD"},         {".docx", "UNKNOWN"}, {"a.docx.", "UNKNOWN"},
                 {"docx", "UNKNOWN"},        {"a.b/c", "UNKNOWN"}, {"dir.xlsx/", "EXCEL"}};
    // The suffix starts at the last dot of the last path component: the dot in "a.b/c" belongs to
    // the directory, a leading dot starts no suffix, and "a.docx." ends in an empty one.
    // "dir.xlsx/" is EXCEL because normal_path drops the trailing separator first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(_kind_for(normal_path(c.path)), c.kind);
    }
    // The platform's own separator (tests/engine/platform/paths_test.cpp has the whole table).
    EXPECT_EQ(normal_path("a//b/./c/"), ON_WINDOWS ? "a\\b\\c" : "a/b/c");
    // The parent step is kept rather than resolved. If x were a symbolic link, "/x/../y" and "/y"
    // could be different files.
    EXPECT_EQ(normal_path("/x/../y"), ON_WINDOWS ? "\\x\\..\\y" : "/x/../y");
    EXPECT_TRUE(_is_xml_part("a.XML"));
    EXPECT_TRUE(_is_xml_part("_rels/.RELS"));
    // This is why the broken VML drawing in the container cases is left unparsed.
    EXPECT_FALSE(_is_xml_part("a.vml"));
}
