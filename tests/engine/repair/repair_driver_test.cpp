// The repair driver with steps of the test's own: whatever a step throws becomes the report's
// finding, the steps after it do not run, and the attempt leaves no file behind.
#include "engine/repair/repair_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/analysis/analysis.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

// A run that analyses the source and reads the sound workbook's parts, for the test's steps.
RepairRun sound_workbook_run()
{
    // The steps and the saved_line callback stay unset here; each test assigns both before it
    // hands the run to run_repair.
    RepairRun run;
    run.analyse = [](const std::string& source, const LogCallback&) { return analyze_document(source, nullptr); };
    run.has_package = [](const std::string&, const RepairReport&) { return true; };
    // The path is ignored: the parts come straight from the builder. Each test writes a.xlsx from
    // the same sound_workbook_parts(), so what the steps receive agrees with the file that is
    // analysed. A test that writes another package must replace this callback as well.
    run.read = [](const std::string&, RepairReport&, const LogCallback&) {
        PartMap parts;
        for (const auto& [name, content] : sound_workbook_parts()) parts.set(name, content);
        return parts;
    };
    return run;
}

}  // namespace

TEST(RepairDriver, AStepThatThrowsBecomesAFindingAndLeavesNothingBehind)
{
    struct Case
    {
        const char* label;
        // Throws a different type in each case: an exception whose own text is reported,
        // std::bad_alloc, whose text gives way to a fixed message, and an int, which a handler for
        // std::exception cannot catch and which has no text to pass on.
        std::function<void()> fail;
        std::string text;
    } cases[] = {
        {"exception", [] { throw std::runtime_error("krok zawiódł"); }, "krok zawiódł"},
        {"lack of memory", [] { throw std::bad_alloc(); }, "za mało pamięci"},
        {"not an exception", [] { throw 7; }, "nieznany błąd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_file(dir / "a.xlsx", build_zip(sound_workbook_parts()));
        std::vector<std::string> ran;
        std::vector<std::string> log;

        RepairRun run = sound_workbook_run();
        // The lambdas hold ran and c by reference, which works because run_repair is called within
        // the same loop pass. The middle step fails, so a driver that carried on would add "after"
        // to ran.
        run.steps = {
            [&](PartMap&, RepairReport&, const LogCallback&) { ran.push_back("first"); },
            [&](PartMap&, RepairReport&, const LogCallback&) { c.fail(); },
            [&](PartMap&, RepairReport&, const LogCallback&) { ran.push_back("after"); },
        };
        run.saved_line = [](const std::string& name, const RepairReport&) { return name; };

        const RepairReport report = run_repair((dir / "a.xlsx").string(), "",
                                               [&](const std::string& line) { log.push_back(line); }, run);

        EXPECT_EQ(ran, std::vector<std::string>{"first"});
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(report.findings.empty());
        // The findings of the source's own analysis share this list, so the step's failure is
        // looked for at its end.
        EXPECT_EQ(report.findings.back(),
                  (Finding{"ERROR", "REPAIR_EXCEPTION", "Błąd naprawy: " + c.text, "", false}));
        // The whole log is compared, so order counts: the backup is announced before the failure
        // and its removal after it. No line from saved_line appears, as no copy was saved.
        EXPECT_EQ(log, (std::vector<std::string>{
                           "Kopia zapasowa: a_BACKUP.xlsx",
                           "Błąd: " + c.text,
                           "Usunięto kopię zapasową, bo nie zapisano naprawionego pliku: a_BACKUP.xlsx",
                       }));
        EXPECT_FALSE(report.success);
        // Both paths must be empty, or the report would name files that are no longer on the disk.
        EXPECT_TRUE(report.output_path.empty());
        EXPECT_TRUE(report.backup_path.empty());
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"a.xlsx"});
    }
}

// Success is the copy's: a copy whose analysis still finds an error is written and kept, but
// is no success; one with warnings alone is. The report keeps the copy's findings either way.
TEST(RepairDriver, SuccessMeansTheCopysAnalysisFindsNoError)
{
    struct Case
    {
        const char* label;
        std::function<void(PartMap&)> step;
        bool success;
        // A set, so a code found several times counts once. Removing xl/styles.xml gives two
        // codes, because the workbook's relationship to it stays behind and now points at nothing.
        std::set<std::string> copy_codes;
        const char* last_line;
    } cases[] = {
        {"copy with broken XML left",
         [](PartMap& parts) { parts.set("xl/styles.xml", "<styleSheet"); },
         false,
         {"BROKEN_XML"},
         "Plik odbudowano, ale nadal ma krytyczne problemy."},
        {"copy with warnings only",
         [](PartMap& parts) { parts.remove("xl/styles.xml"); },
         true,
         {"MISSING_STYLES", "ORPHAN_REL"},
         "zapisano a_NAPRAWIONY.xlsx"},
        {"sound copy", [](PartMap&) {}, true, {"NO_PROBLEMS"}, "zapisano a_NAPRAWIONY.xlsx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_file(dir / "a.xlsx", build_zip(sound_workbook_parts()));
        RepairRun run = sound_workbook_run();
        run.steps = {[&](PartMap& parts, RepairReport&, const LogCallback&) { c.step(parts); }};
        run.saved_line = [](const std::string& name, const RepairReport&) { return "zapisano " + name; };
        std::vector<std::string> log;
        const RepairReport report = run_repair((dir / "a.xlsx").string(), "",
                                               [&](const std::string& line) { log.push_back(line); }, run);

        EXPECT_EQ(report.success, c.success);
        EXPECT_EQ(report.output_path, (dir / "a_NAPRAWIONY.xlsx").string());
        // The backup stays in all three cases, even where success is false, since a copy was
        // written each time.
        EXPECT_EQ(listing(dir.path()),
                  (std::set<std::string>{"a.xlsx", "a_BACKUP.xlsx", "a_NAPRAWIONY.xlsx"}));
        std::set<std::string> codes;
        for (const Finding& f : report.copy_findings) codes.insert(f.code);
        EXPECT_EQ(codes, c.copy_codes);
        // The line built by saved_line closes the log only on success; the case with broken XML
        // must end with the warning instead.
        EXPECT_EQ(log.back(), c.last_line);
        // The source's findings stay the source's.
        EXPECT_EQ(report.findings, analyze_document((dir / "a.xlsx").string(), nullptr).findings);
    }
}
