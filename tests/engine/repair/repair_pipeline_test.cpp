// The repair from end to end: early returns, backup and output names, reading the package into
// memory, XML recovery, the core test, writing, verification and the safety of the source. What
// the source's and the backup's modes and times are, and folders that may not be written, are in
// repair_pipeline_posix_test.cpp (and repair_files_windows_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <atomic>
#include <thread>

#include "engine/platform/platform.h"
#include "engine/repair_engine.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/zip_reader.h"
#include "tests/engine/repair/repair_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;
namespace fs = std::filesystem;

namespace {

// Keeps the order of the findings and any repeats, so a comparison with an expected list fails on
// an extra, missing or reordered finding alike.
std::vector<std::string> codes_of(const std::vector<Finding>& findings)
{
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.code);
    return out;
}

// Covers the findings on the source only; those on the written copy are in copy_findings and go
// through codes_of directly.
std::vector<std::string> codes(const RepairReport& r) { return codes_of(r.findings); }

// The entries of a written package in order, with their content.
Parts entries_of(const std::string& path)
{
    // Entries are read by index, not looked up by name, so a copy holding one name twice would
    // show both entries here instead of hiding one.
    ZipArchive zip(path);
    Parts out;
    for (size_t i = 0; i < zip.entries().size(); ++i) out.emplace_back(zip.entries()[i].name, zip.read(i));
    return out;
}

// Names are compared whole and with their case, and the content plays no part: an empty part still
// counts as present.
bool has_part(const Parts& parts, const std::string& name)
{
    for (const auto& [n, d] : parts)
        if (n == name) return true;
    return false;
}

}  // namespace

// All five inputs share one folder, and its listing is compared once after the loop, so a backup
// or copy left by any of the refused repairs shows up at the end.
TEST(RepairPipeline, EarlyReturnsWriteNothing)
{
    TempDir dir;
    // A folder whose name ends in a supported suffix gets past the suffix check and must then be
    // refused as no package.
    fs::create_directory(dir / "dane.xlsx");
    // The bytes are a sound workbook, so the expected UNSUPPORTED can only come from the file's
    // name.
    write_file(dir / "notatki.txt", sound_workbook());
    write_file(dir / "tekst.docx", "To nie jest archiwum.\n");
    write_file(dir / "pusty.xlsx", "");
    const std::string refusal = "Nie można automatycznie naprawić: plik nie jest prawidłowym OOXML ZIP.";
    // The file umowa.docx is not created, which gives MISSING_FILE. The first two cases expect an
    // empty log because they end before the analysis line; the other three log that line and then
    // the refusal.
    struct Case
    {
        const char* name;
        std::vector<std::string> codes;
        std::vector<std::string> log;
    } cases[] = {
        {"notatki.txt", {"UNSUPPORTED"}, {}},
        {"umowa.docx", {"MISSING_FILE"}, {}},
        {"tekst.docx", {"NOT_OOXML_ZIP", "FILE_TEXT"}, {"Analiza: tekst.docx", refusal}},
        {"pusty.xlsx", {"NOT_OOXML_ZIP", "FILE_EMPTY"}, {"Analiza: pusty.xlsx", refusal}},
        {"dane.xlsx", {"NOT_OOXML_ZIP"}, {"Analiza: dane.xlsx", refusal}},
    };
    // Taken after the inputs are in place and before the first repair, so that any later
    // difference comes from a repair.
    const auto before = listing(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = repair(dir / c.name);
        EXPECT_EQ(codes(out.report), c.codes);
        EXPECT_EQ(out.log, c.log);
        EXPECT_TRUE(out.report.backup_path.empty());
        EXPECT_TRUE(out.report.output_path.empty());
        EXPECT_FALSE(out.report.success);
        EXPECT_TRUE(out.report.repaired_actions.empty());
    }
    EXPECT_EQ(listing(dir.path()), before);
}

// Each case runs in a fresh folder holding the source and the files of `present`. A wanted name
// that is taken gets _1, _2 and so on before its suffix: with Raport_BACKUP.xlsx and
// Raport_BACKUP_1.xlsx standing, the backup becomes Raport_BACKUP_2.xlsx. Backup and copy are
// numbered apart, so the same case writes Raport_NAPRAWIONY_1.xlsx.
TEST(RepairPipeline, BackupAndOutputNamesNeverReplaceAFile)
{
    // A name in `present` that ends in a slash stands for a folder, the others for files. `backup`
    // and `written` are the names expected in the end, without a trailing slash even where the
    // given output has one.
    struct Case
    {
        const char* label;
        std::string source;
        std::vector<std::string> present;  // files that exist beforehand, each with its own bytes
        std::string output;                // given output, relative to the folder ("" for none)
        std::string backup;
        std::string written;
    } cases[] = {
        {"plain", "Raport.xlsx", {}, "", "Raport_BACKUP.xlsx", "Raport_NAPRAWIONY.xlsx"},
        {"taken names",
         "Raport.xlsx",
         {"Raport_BACKUP.xlsx", "Raport_BACKUP_1.xlsx", "Raport_NAPRAWIONY.xlsx"},
         "",
         "Raport_BACKUP_2.xlsx",
         "Raport_NAPRAWIONY_1.xlsx"},
        {"second numbered output",
         "Raport.xlsx",
         {"Raport_NAPRAWIONY.xlsx", "Raport_NAPRAWIONY_1.xlsx"},
         "",
         "Raport_BACKUP.xlsx",
         "Raport_NAPRAWIONY_2.xlsx"},
        {"a folder takes a name too",
         "Raport.xlsx",
         {"Raport_BACKUP.xlsx/"},
         "",
         "Raport_BACKUP_1.xlsx",
         "Raport_NAPRAWIONY.xlsx"},
        {"dots and capitals",
         "Plan.kwartal.DOCX",
         {},
         "",
         "Plan.kwartal_BACKUP.DOCX",
         "Plan.kwartal_NAPRAWIONY.DOCX"},
        {"no suffix in output", "Raport.xlsx", {"wynik"}, "wynik", "Raport_BACKUP.xlsx", "wynik_1"},
        {"given output free", "Raport.xlsx", {}, "Gotowy.xlsx", "Raport_BACKUP.xlsx", "Gotowy.xlsx"},
        {"given output exists",
         "Raport.xlsx",
         {"Gotowy.xlsx"},
         "Gotowy.xlsx",
         "Raport_BACKUP.xlsx",
         "Gotowy_1.xlsx"},
        {"given output is the source",
         "Raport.xlsx",
         {},
         "Raport.xlsx",
         "Raport_BACKUP.xlsx",
         "Raport_1.xlsx"},
        {"given output is the new backup",
         "Raport.xlsx",
         {},
         "Raport_BACKUP.xlsx",
         "Raport_BACKUP.xlsx",
         "Raport_BACKUP_1.xlsx"},
        // A trailing slash does not change which file a path names.
        {"given output with a trailing slash",
         "Raport.xlsx",
         {},
         "Gotowy.xlsx/",
         "Raport_BACKUP.xlsx",
         "Gotowy.xlsx"},
        {"given output names a folder with a trailing slash",
         "Raport.xlsx",
         {"wynik/"},
         "wynik/",
         "Raport_BACKUP.xlsx",
         "wynik_1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // The search minds the case, and the only Word source in the table ends in capitals. A new
        // case with a lower-case .docx would be filled with workbook parts.
        const bool word = c.source.find(".DOCX") != std::string::npos;
        const std::string bytes = build_zip(word ? sound_document_parts() : sound_workbook_parts());
        write_file(dir / c.source, bytes);
        for (const auto& name : c.present) {
            // The slash only marks the entry as a folder and is cut off before the folder is made.
            if (name.back() == '/')
                fs::create_directory(dir / name.substr(0, name.size() - 1));
            else
                write_file(dir / name, "istniejący " + name);
        }
        // An empty output has to stay empty to ask for the default name; joined to the folder it
        // would become a path that is not empty.
        const std::string output = c.output.empty() ? "" : (dir / c.output).string();

        const Outcome out = repair(dir / c.source, output);

        // Paths are compared as text, so a report that kept the slash of "Gotowy.xlsx/" would fail
        // here.
        EXPECT_EQ(out.report.backup_path, (dir / c.backup).string());
        EXPECT_EQ(out.report.output_path, (dir / c.written).string());
        EXPECT_TRUE(out.report.success);
        EXPECT_EQ(read_file(dir / c.backup), bytes);
        EXPECT_EQ(read_file(dir / c.source), bytes);
        // The content of each file names the file itself, so one overwritten by the backup, the
        // copy or another file would be noticed. Folders have no bytes to compare and are passed
        // over.
        for (const auto& name : c.present)
            if (name.back() != '/') {
                EXPECT_EQ(read_file(dir / name), "istniejący " + name) << name;
            }
        // Stops the case here if the log is too short, since the next lines index into it.
        ASSERT_GE(out.log.size(), 3u);
        // The log names only the file, while the report holds the full path.
        EXPECT_EQ(out.log[1], "Kopia zapasowa: " + c.backup);
        EXPECT_EQ(out.log.back(), "Zapisano naprawiony plik: " + c.written);
        // A sound document neither loses nor gains parts, so the number of entries tells that the
        // copy is complete whatever name it got.
        EXPECT_EQ(entries_of((dir / c.written).string()).size(),
                  (word ? sound_document_parts() : sound_workbook_parts()).size());
    }
}

// With nothing to correct a copy is still written and the repair counts as a success; NO_PROBLEMS
// is itself a finding, so the list of findings is not empty.
TEST(RepairPipeline, SoundDocumentIsRewrittenWithTheSameParts)
{
    TempDir dir;
    const Parts parts = sound_document_parts();
    write_file(dir / "umowa.docx", build_zip(parts));

    const Outcome out = repair(dir / "umowa.docx");

    EXPECT_TRUE(out.report.success);
    EXPECT_TRUE(out.report.repaired_actions.empty());
    EXPECT_EQ(codes(out.report), std::vector<std::string>{"NO_PROBLEMS"});
    EXPECT_EQ(out.log, (std::vector<std::string>{"Analiza: umowa.docx", "Kopia zapasowa: umowa_BACKUP.docx",
                                                 "Zapisano naprawiony plik: umowa_NAPRAWIONY.docx"}));
    // Unchanged parts keep the bytes read, in the order read.
    EXPECT_EQ(entries_of(out.report.output_path), parts);
}

// Three entries of one name are added: one at index 1 and two at the end, the last with a wrong
// checksum. The copy must hold the name once, at index 1, with the content of the middle entry, as
// that is the last one that can be read.
TEST(RepairPipeline, DuplicateNamesKeepFirstPlaceAndLastReadableContent)
{
    TempDir dir;
    Parts parts = sound_workbook_parts();
    std::vector<ZipItem> items = items_of(parts);
    items.insert(items.begin() + 1,
                 ZipItem{.name = "docProps/app.xml", .data = "<Properties>1</Properties>"});
    items.push_back(ZipItem{.name = "docProps/app.xml", .data = "<Properties>2</Properties>"});
    // The overridden checksum does not match the data, so reading this entry fails. Without that,
    // its content would be the last readable one and the test would expect 3 instead of 2.
    items.push_back(
        ZipItem{.name = "docProps/app.xml", .data = "<Properties>3</Properties>", .crc_override = 7});
    write_file(dir / "a.xlsx", build_zip(items));

    const Outcome out = repair(dir / "a.xlsx");

    EXPECT_TRUE(out.report.success);
    // The first entry is left out for the second, which says so; the third cannot be read.
    EXPECT_EQ(out.report.repaired_actions,
              (std::vector<std::string>{"Pominięto powtórzony wpis ZIP: docProps/app.xml",
                                        "Pominięto nieczytelną część: docProps/app.xml"}));
    const Parts written = entries_of(out.report.output_path);
    // The package read has three entries more than the sound parts, the copy only one more. The
    // check also guards the index below.
    ASSERT_EQ(written.size(), parts.size() + 1);
    EXPECT_EQ(written[1],
              (std::pair<std::string, std::string>{"docProps/app.xml", "<Properties>2</Properties>"}));
}

// Losing a part that is not core costs only that part and the relationship to it, and a copy is
// written. Losing the main part or the content types ends the attempt without a copy.
TEST(RepairPipeline, UnreadableEntriesAreLeftOut)
{
    // `pruned` is empty for the content types because no relationship is expected to go with them;
    // otherwise it must hold exactly two strings, which are read by index below.
    struct Case
    {
        const char* label;
        std::string part;
        bool core;
        std::string main_part;
        std::vector<std::string> pruned;  // relationship to the lost part: its part, its target
    } cases[] = {
        {"styles", "xl/styles.xml", false, "xl/workbook.xml", {"xl/_rels/workbook.xml.rels", "styles.xml"}},
        {"main part", "xl/workbook.xml", true, "xl/workbook.xml", {"_rels/.rels", "xl/workbook.xml"}},
        {"content types", "[Content_Types].xml", true, "xl/workbook.xml", {}},
        {"word main part",
         "word/document.xml",
         true,
         "word/document.xml",
         {"_rels/.rels", "word/document.xml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const bool word = c.main_part == "word/document.xml";
        const std::string name = word ? "a.docx" : "a.xlsx";
        std::vector<ZipItem> items = items_of(word ? sound_document_parts() : sound_workbook_parts());
        // Only the stored checksum is falsified; the name stays in the package's list, so the part
        // is met and then fails to read.
        for (auto& item : items)
            if (item.name == c.part) item.crc_override = 0x12345678;
        write_file(dir / name, build_zip(items));

        const Outcome out = repair(dir / name);

        // The lost part comes first and the relationship second, since a relationship is orphaned
        // only once its part has been left out.
        std::vector<std::string> actions = {"Pominięto nieczytelną część: " + c.part};
        // Gathers the lines expected after the third one. It is compared only for a core part,
        // where the log ends without a closing line on a written copy.
        std::vector<std::string> log_tail;
        if (!c.pruned.empty()) {
            actions.push_back("Usunięto osieroconą relację: " + c.pruned[0] + " -> " + c.pruned[1]);
            log_tail.push_back("Oczyszczono relacje: " + c.pruned[0]);
        }
        EXPECT_EQ(out.report.repaired_actions, actions);
        ASSERT_GE(out.log.size(), 3u);
        // The text in brackets is the reason for the failed read; its wording is left open, and
        // only the start and the closing bracket are fixed.
        EXPECT_EQ(out.log[2].rfind("Pominięto nieczytelną część: " + c.part + " (", 0), 0u) << out.log[2];
        EXPECT_EQ(out.log[2].back(), ')');
        if (c.core) {
            ASSERT_FALSE(out.report.findings.empty());
            // The finding names the main part even if another one was lost: with
            // [Content_Types].xml unreadable it still speaks of xl/workbook.xml.
            EXPECT_EQ(out.report.findings.back(),
                      (Finding{"ERROR", "UNRECOVERABLE_CORE",
                               "Nie udało się odzyskać kluczowej części " + c.main_part +
                                   ". Oryginał pozostawiono bez zmian.",
                               c.main_part, false}));
            EXPECT_FALSE(out.report.success);
            EXPECT_TRUE(out.report.output_path.empty());
            // No closing line; the backup of an attempt that wrote no copy is taken away again.
            log_tail.push_back(std::string("Usunięto kopię zapasową, bo nie zapisano naprawionego pliku: ") +
                               (word ? "a_BACKUP.docx" : "a_BACKUP.xlsx"));
            // Skips the analysis, backup and left-out lines. For the content types the rest is
            // just the removal of the backup; for a main part the line on the cleaned
            // relationships comes before it.
            EXPECT_EQ(std::vector<std::string>(out.log.begin() + 3, out.log.end()), log_tail);
            EXPECT_TRUE(out.report.backup_path.empty());
            EXPECT_EQ(listing(dir.path()), (std::set<std::string>{name}));
        } else {
            EXPECT_TRUE(fs::exists(out.report.backup_path));
            EXPECT_TRUE(out.report.success);
            EXPECT_FALSE(has_part(entries_of(out.report.output_path), c.part));
        }
    }
}

// A recovery is used only if its result parses; otherwise the part goes into the copy with the
// bytes it had, and no action or log line claims a correction.
TEST(RepairPipeline, BrokenXmlIsRecoveredOnlyWhenTheResultParses)
{
    const std::string sheet = part_of(sound_workbook_parts(), "xl/worksheets/sheet1.xml");
    // Cut just before the closing tag, which leaves both sheetData and worksheet open for the
    // recovery to close.
    const std::string truncated = sheet.substr(0, sheet.find("</sheetData>"));
    // The tags are balanced, but the prefix x is declared nowhere, so closing tags does not make
    // this text sound.
    const std::string unbound_prefix = "<Properties><x:a/></Properties>";
    struct Case
    {
        const char* label;
        std::string part;
        std::string content;
        bool recovered;
    } cases[] = {
        {"truncated sheet", "xl/worksheets/sheet1.xml", truncated, true},
        {"unbound prefix", "docProps/app.xml", unbound_prefix, false},
        {"empty part", "docProps/core.xml", "", false},
        {"broken VML is not XML", "xl/drawings/vmlDrawing1.vml", "<xml><broken", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        Parts parts = sound_workbook_parts();
        put_part(parts, c.part, c.content);
        write_file(dir / "a.xlsx", build_zip(parts));

        const Outcome out = repair(dir / "a.xlsx");

        // A part kept broken leaves the copy with the error, and the repair is no success; VML
        // is not checked as XML.
        EXPECT_EQ(out.report.success, c.recovered || c.part.ends_with(".vml"));
        const std::string written = part_of(entries_of(out.report.output_path), c.part);
        if (c.recovered) {
            ASSERT_FALSE(out.report.repaired_actions.empty());
            EXPECT_EQ(out.report.repaired_actions[0], "Odzyskano strukturę XML: " + c.part);
            EXPECT_EQ(out.log[2], "Naprawiono XML: " + c.part);
            // A recovered part is written out anew, so it opens with this declaration instead of
            // keeping its former first bytes.
            EXPECT_EQ(written.rfind("<?xml version='1.0' encoding='UTF-8'?>\n<worksheet", 0), 0u);
            EXPECT_NO_THROW(_safe_xml(written));
        } else {
            EXPECT_TRUE(out.report.repaired_actions.empty());
            // Analysis, backup and closing line only: a recovery that did not work out adds no
            // line of its own.
            EXPECT_EQ(out.log.size(), 3u);
            EXPECT_EQ(written, c.content);
        }
    }
}

// Unlike a lost main part, missing package relationships do not stop the writing. The copy is made
// and kept, its path is reported, and only the check of the written copy turns the result into a
// failure, so output_path alone does not mean success.
TEST(RepairPipeline, MissingPackageRelationshipsFailsTheVerification)
{
    TempDir dir;
    Parts parts = sound_workbook_parts();
    drop_part(parts, "_rels/.rels");
    write_file(dir / "a.xlsx", build_zip(parts));

    const Outcome out = repair(dir / "a.xlsx");

    EXPECT_FALSE(out.report.success);
    EXPECT_EQ(out.report.output_path, (dir / "a_NAPRAWIONY.xlsx").string());
    EXPECT_TRUE(fs::exists(out.report.output_path));
    EXPECT_EQ(out.log.back(), "Plik odbudowano, ale nadal ma krytyczne problemy.");
    // The verification's findings stay out of the source's; the report keeps them as the copy's.
    EXPECT_EQ(codes(out.report), std::vector<std::string>{"MISSING_CORE_PART"});
    // The same code is expected for the source and the copy, since the repair does not make up the
    // missing part.
    ASSERT_FALSE(out.report.copy_findings.empty());
    EXPECT_EQ(out.report.copy_findings[0].code, "MISSING_CORE_PART");
}

// The suffix is checked on the source only: notatki.txt is refused as an input, yet wynik.zip is
// accepted as an output.
TEST(RepairPipeline, UnsupportedOutputSuffixStillSucceeds)
{
    TempDir dir;
    write_file(dir / "a.xlsx", sound_workbook());
    const Outcome out = repair(dir / "a.xlsx", (dir / "wynik.zip").string());
    EXPECT_TRUE(out.report.success);
    EXPECT_EQ(out.log.back(), "Zapisano naprawiony plik: wynik.zip");
    // The copy is analysed as a workbook, whatever its name says.
    EXPECT_EQ(codes_of(out.report.copy_findings), std::vector<std::string>{"NO_PROBLEMS"});
}

// The folder "brak" is not created, so writing the copy fails after the backup was made. The
// failure must come back as a finding in the report and not leave repair as an exception.
TEST(RepairPipeline, FailureAfterTheNamesBecomesAFinding)
{
    TempDir dir;
    write_file(dir / "a.xlsx", sound_workbook());
    const std::string output = (dir / "brak" / "wynik.xlsx").string();

    const Outcome out = repair(dir / "a.xlsx", output);

    // One finding comes from the analysis of the source and one from the failure, which is added
    // last.
    ASSERT_EQ(out.report.findings.size(), 2u);
    const Finding& f = out.report.findings.back();
    EXPECT_EQ(f.severity, "ERROR");
    EXPECT_EQ(f.code, "REPAIR_EXCEPTION");
    EXPECT_EQ(f.message.rfind("Błąd naprawy: ", 0), 0u);
    // Something must follow the prefix, so that the finding gives a reason; its wording depends on
    // the system and is not compared.
    EXPECT_GT(f.message.size(), std::string("Błąd naprawy: ").size());
    EXPECT_TRUE(f.part.empty());
    EXPECT_FALSE(f.repairable);
    ASSERT_GE(out.log.size(), 2u);
    // Finding and log carry the same reason behind different prefixes, "Błąd naprawy: " and "Błąd:
    // ". The line stands last but one because the removal of the backup is logged after it.
    EXPECT_EQ(out.log[out.log.size() - 2], "Błąd: " + f.message.substr(std::string("Błąd naprawy: ").size()));
    EXPECT_TRUE(out.report.output_path.empty());
    EXPECT_FALSE(out.report.success);
    // An attempt that wrote no copy takes its backup away again.
    EXPECT_EQ(out.log.back(), "Usunięto kopię zapasową, bo nie zapisano naprawionego pliku: a_BACKUP.xlsx");
    EXPECT_TRUE(out.report.backup_path.empty());
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"a.xlsx"});
}

// Every step's actions and log lines, in the order of the steps.
TEST(RepairPipeline, ActionsAndLogLinesFollowTheSteps)
{
    // The workbook gets one fault for each step: an unreadable entry, a truncated sheet, a
    // calculation chain, an oversized filter, a wrong style count and, through the removed chain,
    // an orphaned relationship.
    TempDir dir;
    Parts parts = sound_workbook_parts();
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    std::string types = part_of(parts, "[Content_Types].xml");
    // The chain is entered in the content types, the workbook's relationships and as a part, so
    // its removal has to clean all three places.
    types.insert(
        types.find("</Types>"),
        "<Override PartName=\"/xl/calcChain.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>");
    put_part(parts, "[Content_Types].xml", types);
    std::string rels = part_of(parts, "xl/_rels/workbook.xml.rels");
    rels.insert(rels.find("</Relationships>"),
                "<Relationship Id=\"rId9\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain\" "
                "Target=\"calcChain.xml\"/>");
    put_part(parts, "xl/_rels/workbook.xml.rels", rels);
    std::string sheet = part_of(parts, "xl/worksheets/sheet1.xml");
    // The filter claims rows down to 5000 and columns up to Z, while the expected correction ends
    // at B2. It goes before pageMargins because the schema fixes the order of a worksheet's
    // children.
    sheet.insert(sheet.find("<pageMargins"), "<autoFilter ref=\"A1:Z5000\"/>");
    put_part(parts, "xl/worksheets/sheet1.xml", sheet);
    std::string styles = part_of(parts, "xl/styles.xml");
    // The length 18 covers <cellXfs count="2" up to its closing quote. Should the sound styles
    // ever lose that text, find gives npos and replace throws, so the test cannot pass without its
    // fault.
    styles.replace(styles.find("<cellXfs count=\"2\""), 18, "<cellXfs count=\"5\"");
    put_part(parts, "xl/styles.xml", styles);
    put_part(parts, "xl/calcChain.xml", "<calcChain xmlns=\"" + ns + "\"><c r=\"B2\" i=\"1\"/></calcChain>");
    // The text stops inside an open row, leaving row, sheetData and worksheet to be closed by the
    // recovery.
    put_part(parts, "xl/worksheets/sheet2.xml", "<worksheet xmlns=\"" + ns + "\"><sheetData><row r=\"1\">");
    std::vector<ZipItem> items = items_of(parts);
    items.insert(items.begin() + 2,
                 ZipItem{.name = "docProps/app.xml", .data = "<Properties/>", .crc_override = 1});
    write_file(dir / "Raport.xlsx", build_zip(items));

    const Outcome out = repair(dir / "Raport.xlsx");

    EXPECT_TRUE(out.report.success);
    // Removing the chain also drops its content type, but that has no action of its own and is
    // checked on the written part below. The relationship is reported last, because it is orphaned
    // only by the earlier removal.
    EXPECT_EQ(out.report.repaired_actions,
              (std::vector<std::string>{
                  "Pominięto nieczytelną część: docProps/app.xml",
                  "Odzyskano strukturę XML: xl/worksheets/sheet2.xml",
                  "Usunięto calcChain.xml - Excel odbuduje łańcuch obliczeń.",
                  "xl/worksheets/sheet1.xml: AutoFilter A1:Z5000 -> A1:B2",
                  "xl/styles.xml: skorygowano cellXfs.count -> 2",
                  "Usunięto osieroconą relację: xl/_rels/workbook.xml.rels -> calcChain.xml",
              }));
    // Three opening lines and the six compared as a block below.
    ASSERT_EQ(out.log.size(), 9u);
    EXPECT_EQ(out.log[0], "Analiza: Raport.xlsx");
    EXPECT_EQ(out.log[1], "Kopia zapasowa: Raport_BACKUP.xlsx");
    EXPECT_EQ(out.log[2].rfind("Pominięto nieczytelną część: docProps/app.xml (", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(out.log.begin() + 3, out.log.end()),
              (std::vector<std::string>{
                  "Naprawiono XML: xl/worksheets/sheet2.xml",
                  "Usunięto calcChain.xml.",
                  "Naprawiono strukturę arkusza: xl/worksheets/sheet1.xml",
                  "Naprawiono liczniki kolekcji: xl/styles.xml",
                  "Oczyszczono relacje: xl/_rels/workbook.xml.rels",
                  "Zapisano naprawiony plik: Raport_NAPRAWIONY.xlsx",
              }));

    const Parts written = entries_of(out.report.output_path);
    EXPECT_FALSE(has_part(written, "xl/calcChain.xml"));
    EXPECT_EQ(part_of(written, "[Content_Types].xml").find("calcChain"), std::string::npos);
    EXPECT_EQ(part_of(written, "xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
    EXPECT_NE(part_of(written, "xl/worksheets/sheet1.xml").find("<autoFilter ref=\"A1:B2\"/>"),
              std::string::npos);
    EXPECT_NE(part_of(written, "xl/styles.xml").find("<cellXfs count=\"2\">"), std::string::npos);
    // Parts no step changed keep their bytes.
    EXPECT_EQ(part_of(written, "xl/workbook.xml"), part_of(parts, "xl/workbook.xml"));
    EXPECT_EQ(part_of(written, "_rels/.rels"), part_of(parts, "_rels/.rels"));
}

// A sheet no worksheet repair touches is handed to the count repair as it was read: the merge
// count that the worksheet step computes but does not write must still be corrected there.
TEST(RepairPipeline, CountRepairSeesTheSheetAsRead)
{
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // Two merges are listed where the count says 7, so the right value is 2 in both cases.
    const std::string merges =
        "<mergeCells count=\"7\"><mergeCell ref=\"A1:B1\"/><mergeCell ref=\"A2:B2\"/></mergeCells>";
    // In the first case the worksheet step has nothing else to correct and leaves the sheet
    // unwritten, so the count repair corrects 7 to 2 and reports it. In the second the dimension
    // makes that step write the sheet, the count goes out right with it, and no separate action is
    // expected.
    struct Case
    {
        const char* label;
        std::string dimension;
        std::vector<std::string> actions;
    } cases[] = {
        {"no other correction", "A1:B2", {"xl/worksheets/sheet1.xml: skorygowano mergeCells.count -> 2"}},
        {"dimension corrected too", "A1:Z9", {"xl/worksheets/sheet1.xml: dimension -> A1:B2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        Parts parts = sound_workbook_parts();
        std::string sheet = part_of(parts, "xl/worksheets/sheet1.xml");
        // Replaces the five characters of the first A1:B2 in the sheet, meant to be its dimension.
        // The first case puts back the same text and so changes nothing.
        sheet.replace(sheet.find("A1:B2"), 5, c.dimension);
        sheet.insert(sheet.find("<pageMargins"), merges);
        put_part(parts, "xl/worksheets/sheet1.xml", sheet);
        // A second, smaller sheet between the steps' visits of the first one.
        put_part(parts, "xl/worksheets/sheet2.xml",
                 "<worksheet xmlns=\"" + ns +
                     "\"><mergeCells count=\"3\"><mergeCell ref=\"A1:A2\"/></mergeCells></worksheet>");
        write_file(dir / "a.xlsx", build_zip(parts));

        const Outcome out = repair(dir / "a.xlsx");

        std::vector<std::string> expected = c.actions;
        // The second sheet has only a wrong count, 3 for one merge, so the count repair reports it
        // in both cases, after the first sheet.
        expected.push_back("xl/worksheets/sheet2.xml: skorygowano mergeCells.count -> 1");
        EXPECT_EQ(out.report.repaired_actions, expected);
        const std::string written = part_of(entries_of(out.report.output_path), "xl/worksheets/sheet1.xml");
        EXPECT_NE(written.find("<mergeCells count=\"2\">"), std::string::npos) << written;
    }
}
// A default name that would pass the file system's limit of 255 bytes gets a shorter stem, cut
// at a character boundary, for the backup and the copy alike, and the report says so.
TEST(RepairPipeline, NamesPastTheLimitGetAShorterStem)
{
    if (ON_WINDOWS) GTEST_SKIP() << "Windows counts the limit in UTF-16 units, which the test's names stay within";
    TempDir dir;
    std::string stem;
    for (int i = 0; i < 125; ++i) stem += "ż";  // 250 bytes: with ".xlsx" the name just fits
    const fs::path source = dir / (stem + ".xlsx");
    write_file(source, sound_workbook());

    // The second round finds the first round's names taken, so its names carry _1, which takes two
    // more bytes from the stem.
    for (const char* number : {"", "_1"}) {
        SCOPED_TRACE(number);
        // The second repair is of other bytes, so that it writes a backup of its own.
        if (*number) {
            // An extra part changes the bytes of the source; unchanged, it would keep the standing
            // backup and there would be no _1 backup to check.
            auto parts = sound_workbook_parts();
            parts.emplace_back("docProps/custom.xml", "<x/>");
            write_file(source, build_zip(parts));
        }
        const Outcome out = repair(source);
        ASSERT_TRUE(out.report.success);
        for (const auto& [path, tag] : {std::pair{out.report.backup_path, std::string("_BACKUP")},
                                        std::pair{out.report.output_path, std::string("_NAPRAWIONY")}}) {
            const std::string name = fs::path(path).filename().string();
            const std::string rest = tag + number + ".xlsx";
            EXPECT_LE(name.size(), 255u) << name;
            // The longest whole-character prefix of the stem that leaves room for the rest.
            const size_t kept = (255 - rest.size()) / 2 * 2;
            // The letter takes two bytes, so the room is rounded down to an even number. For
            // _BACKUP.xlsx, 12 bytes, 243 are left and 242 used; for _NAPRAWIONY.xlsx, 16 bytes,
            // 239 are left and 238 used. Both names come to 254 bytes.
            EXPECT_EQ(name, stem.substr(0, kept) + rest);
        }
        const std::string backup_name = fs::path(out.report.backup_path).filename().string();
        const std::string copy_name = fs::path(out.report.output_path).filename().string();
        // The copy's name is reported before the backup's, and the document itself needs no
        // correction, so these two are the whole list.
        EXPECT_EQ(out.report.repaired_actions,
                  (std::vector<std::string>{
                      "Skrócono nazwę naprawionego pliku do " + copy_name +
                          ", aby zmieściła się w limicie systemu plików",
                      "Skrócono nazwę kopii zapasowej do " + backup_name +
                          ", aby zmieściła się w limicie systemu plików"}));
    }
    // The source, two backups and two copies.
    EXPECT_EQ(listing(dir.path()).size(), 5u);
}


// Two repairs of one file at the same moment both succeed under names of their own: a name
// taken between the choice and the link makes a repair take the next free one, never replace.
TEST(RepairPipeline, ConcurrentRepairsOfOneFileBothSucceed)
{
    // The interleaving of the threads differs from run to run, so the race is tried ten times,
    // each in a folder of its own.
    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE(trial);
        TempDir dir;
        const fs::path source = dir / "Raport.xlsx";
        // A large entry makes the backup take long enough for both to choose before either links.
        std::vector<ZipItem> items = items_of(sound_workbook_parts());
        // Method 0 stores the data uncompressed, so the file really holds these 4,194,304 bytes;
        // compressed, a run of one letter would shrink to almost nothing and the backup would be
        // quick.
        items.push_back(ZipItem{.name = "xl/media/image1.png", .data = std::string(4 << 20, 'x'), .method = 0});
        write_file(source, build_zip(items));
        // Both start their work at the same moment: each waits in its first log line for the other.
        std::atomic<int> arrived{0};
        const LogCallback meet = [&](const std::string&) {
            // fetch_add gives the value before the addition, so the first two calls get 0 and 1
            // and wait until both have come; later lines get 2 or more and pass straight through.
            // Each repair must log at least one line, or the other would wait forever.
            if (arrived.fetch_add(1) < 2)
                while (arrived.load() < 2) std::this_thread::yield();
        };
        // Each run writes only the slot of its own index, so no lock is needed as long as the
        // slots are read after the join.
        RepairReport reports[2];
        std::string failures[2];
        auto run = [&](int i) {
            // An exception leaving a thread's function would end the whole test program, so its
            // text is kept and checked after the join.
            try {
                reports[i] = OfficeRepairEngine().repair(source.string(), "", meet);
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        };
        std::thread other(run, 1);
        run(0);
        // Must come before the checks: it ends the other thread's writes to the slots, and `run`
        // refers to locals of this round.
        other.join();
        EXPECT_EQ(failures[0] + failures[1], "");
        for (const RepairReport& r : reports) {
            EXPECT_TRUE(r.success) << (r.findings.empty() ? "" : r.findings.back().message);
            EXPECT_EQ(read_file(r.backup_path), read_file(source));
        }
        // The later one may find the other's finished backup of the same bytes and keep it.
        const bool one_backup = reports[0].backup_path == reports[1].backup_path;
        // The copies must differ even when the backup is shared, since a copy never takes a name
        // already in use.
        EXPECT_NE(reports[0].output_path, reports[1].output_path);
        // Four files are the source, one shared backup and two copies; a backup for each repair
        // makes five. More would mean that a temporary file was left behind.
        EXPECT_EQ(listing(dir.path()).size(), one_backup ? 4u : 5u);
    }
}

