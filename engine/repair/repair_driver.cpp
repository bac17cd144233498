#include "engine/repair/repair_driver.h"

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "engine/analysis/analysis.h"
#include "engine/platform/platform.h"
#include "engine/repair/repair_files.h"
#include "engine/repair/signature_check.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

bool has_finding(const RepairReport& report, const std::string& code)
{
    for (const Finding& f : report.findings)
        if (f.code == code) return true;
    return false;
}

namespace {

// True when the copy at `output` is a ZIP archive whose verification report `check` holds no
// ERROR: a copy that still has broken XML, a missing core part or a damaged entry is no
// repaired document, whatever the steps before managed.
bool copy_verified(const std::string& output, const RepairReport& check)
{
    return has_end_record(output) && check.error_count() == 0;
}

// True when the package holds "[Content_Types].xml" and the main part; otherwise adds the
// finding UNRECOVERABLE_CORE naming the main part and returns false.
bool core_parts_present(const PartMap& parts, RepairReport& report)
{
    const std::string main_part = report.kind == "EXCEL" ? "xl/workbook.xml" : "word/document.xml";
    if (parts.contains("[Content_Types].xml") && parts.contains(main_part)) return true;
    report.findings.push_back(
        {"ERROR", "UNRECOVERABLE_CORE",
         "Nie udało się odzyskać kluczowej części " + main_part + ". Oryginał pozostawiono bez zmian.",
         main_part, false});
    return false;
}

// What the failure guard records for a failure: the finding REPAIR_EXCEPTION
// "Błąd naprawy: {text}" and the log line "Błąd: {text}".
void record_repair_failure(RepairReport& report, const LogCallback& log, const std::string& text)
{
    report.findings.push_back({"ERROR", "REPAIR_EXCEPTION", "Błąd naprawy: " + text, "", false});
    _log(log, "Błąd: " + text);
}

// Records the failure being handled (call it inside a catch block): a lack of memory as
// "za mało pamięci", another exception by its text, anything else as "nieznany błąd".
void record_current_repair_failure(RepairReport& report, const LogCallback& log)
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        record_repair_failure(report, log, OUT_OF_MEMORY_TEXT);
    } catch (const std::exception& e) {
        record_repair_failure(report, log, e.what());
    } catch (...) {
        record_repair_failure(report, log, "nieznany błąd");
    }
}

}  // namespace

void unload_unchanged_parts(PartMap& parts, RepairReport&, const LogCallback&) { parts.unload_unchanged(); }

RepairReport run_repair(const std::string& source, const std::string& output, const LogCallback& log,
                        const RepairRun& run)
{
    RepairReport report = run.analyse(source, log);
    if (report.kind == "UNKNOWN" || has_finding(report, "MISSING_FILE")) return report;
    if (has_finding(report, "SOURCE_UNREADABLE")) {
        _log(log, "Nie można automatycznie naprawić: nie można odczytać pliku.");
        return report;
    }
    if (!run.has_package(source, report)) {
        std::string why = run.why_no_package ? run.why_no_package(report) : std::string();
        if (why.empty()) why = "plik nie jest prawidłowym OOXML ZIP.";
        _log(log, "Nie można automatycznie naprawić: " + why);
        return report;
    }

    bool backup_written = false;
    std::string out = back_up_and_name_output(source, output, report, log, backup_written);
    try {
        PartMap parts = run.read(source, report, log);
        for (const RepairStep& step : run.steps) step(parts, report, log);

        if (!core_parts_present(parts, report)) {
            if (backup_written) drop_backup_without_copy(report, log);
            return report;
        }
        note_broken_signature(source, parts, report);

        KnownStreams copied;
        out = write_copy(parts, out, source, output, report, &copied);
        KnownScans scans = run.known_scans ? run.known_scans(parts, copied) : KnownScans();
        parts = PartMap();  // the verification parses the output anew; free the copy in memory
        if (run.release) run.release();

        // The streams copied as they were need not be inflated again, nor an XML part among them
        // parsed again whose pass the source's analysis made: their bytes in the copy are checked
        // against what was written. The copy is analysed as a document of the source's kind, also
        // under a name of the user's whose suffix says no kind.
        RepairReport check = analyze_document(out, nullptr, nullptr, &copied, report.kind, &scans);
        report.output_path = normal_path(out);
        report.success = copy_verified(out, check);
        _log(log, report.success ? run.saved_line(file_name_of(out), check)
                                 : "Plik odbudowano, ale nadal ma krytyczne problemy.");
        report.copy_findings = std::move(check.findings);
    } catch (...) {
        record_current_repair_failure(report, log);
    }
    if (backup_written) drop_backup_without_copy(report, log);
    return report;
}

}  // namespace ostrevo
