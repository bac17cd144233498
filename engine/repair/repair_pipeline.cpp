// The repair: analyse the source, back it up beside itself, rebuild the package (what no step
// changes stays in the source until it is copied) and write it under a new name, then analyse
// the result. The source is only ever read, and no existing file is ever replaced.
#include "engine/repair/repair_pipeline.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/analysis/analysis.h"
#include "engine/analysis/excel_checks.h"
#include "engine/analysis/relationships.h"
#include "engine/platform/platform.h"
#include "engine/platform/system_error.h"
#include "engine/repair/count_repair.h"
#include "engine/repair/part_tree_cache.h"
#include "engine/repair/relationship_pruning.h"
#include "engine/repair/repair_files.h"
#include "engine/repair/source_parts.h"
#include "engine/repair/worksheet_repairs.h"
#include "engine/zip/entry_copy.h"
#include "engine/zip/zip_reader.h"
#include "engine/zip/zip_writer.h"

namespace ostrevo {

bool has_finding(const RepairReport& report, const std::string& code)
{
    for (const Finding& f : report.findings)
        if (f.code == code) return true;
    return false;
}

namespace {


// True when anything, a dangling symbolic link included, has that name.
bool path_taken(const std::string& path)
{
    bool taken = false;
    if (const int err = name_taken(path, taken))
        throw EngineError("Nie można sprawdzić ścieżki " + path + ": " + system_error_text(err));
    return taken;
}

// The longest file name in bytes that the file systems in use take (a name, not a path).
constexpr size_t MAX_FILE_NAME_BYTES = 255;

// `stem` cut at a character boundary of UTF-8 so that `stem` + `rest` takes no more than
// MAX_FILE_NAME_BYTES bytes; the whole stem when it fits.
std::string fitted_stem(const std::string& stem, const std::string& rest)
{
    if (stem.size() + rest.size() <= MAX_FILE_NAME_BYTES) return stem;
    size_t keep = rest.size() < MAX_FILE_NAME_BYTES ? MAX_FILE_NAME_BYTES - rest.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    return stem.substr(0, keep);
}

// "{folder}/{stem}{tag}{suffix}", then "{stem}{tag}_1{suffix}", "_2" and so on until a name
// is free, the stem shortened where a name would pass the file system's limit. With an empty
// tag the first candidate is the path itself.
std::string first_free_name(const std::string& folder, const StemSuffix& name, const std::string& tag,
                            const std::string& reserved = "")
{
    auto candidate_for = [&](const std::string& numbered_tag) {
        const std::string rest = numbered_tag + name.suffix;
        return join_path(folder, fitted_stem(name.stem, rest) + rest);
    };
    auto taken = [&](const std::string& path) {
        return path_taken(path) || (!reserved.empty() && normal_path(path) == reserved);
    };
    std::string candidate = candidate_for(tag);
    for (unsigned long long n = 1; taken(candidate); ++n)
        candidate = candidate_for(tag + "_" + std::to_string(n));
    return candidate;
}

// Says in an action when the stem of a chosen name had to be shortened.
void note_shortened(const std::string& path, const std::string& stem, ActionType type, RepairReport& report,
                    const LogCallback& log)
{
    if (file_name_of(path).compare(0, stem.size(), stem) == 0) return;
    Action action{type, "", {file_name_of(path)}};
    _log(log, action_text(action));
    add_action(report, std::move(action));
}

// The folder of the backup takes no new file (no permission, a read-only file system).
struct BackupFolderRefused : EngineError
{
    using EngineError::EngineError;
};

// Copies `source` byte for byte to the new file `target`, which must not exist yet, and gives
// the copy the source's permission bits and access and modification times. The copy takes its
// name only once it is complete and on disk; a copy that fails leaves nothing under the name.
void copy_backup(const std::string& source, const std::string& target)
{
    auto fail = [&](const std::string& what, int err) {
        throw EngineError(what + ": " + system_error_text(err));
    };
    const std::string cannot_write = "Nie można utworzyć kopii zapasowej " + target;
    const std::string cannot_read = "Nie można odczytać pliku " + source;
    InputFile in;
    if (const int err = in.open(source)) fail(cannot_read, err);
    FileStamp stamp;
    if (const int err = in.stamp(stamp)) fail(cannot_read, err);

    NewFile out(target);
    if (const int err = out.open(0600)) {
        if (err == EACCES || err == EPERM || err == EROFS)
            throw BackupFolderRefused(cannot_write + ": " + system_error_text(err));
        fail(cannot_write, err);
    }

    std::vector<char> buffer(1 << 20);
    for (;;) {
        size_t got = 0;
        if (const int err = in.read(buffer.data(), buffer.size(), got)) fail(cannot_read, err);
        if (got == 0) break;
        if (const int err = write_all(out.fd(), buffer.data(), got)) fail(cannot_write, err);
    }
    if (const int err = out.take_stamp(stamp)) fail(cannot_write, err);
    if (const int err = out.commit()) {
        if (err == EEXIST) throw NameTakenError(cannot_write + ": " + system_error_text(err));
        fail(cannot_write, err);
    }
}

}  // namespace

bool copy_verified(const std::string& output, const RepairReport& check)
{
    if (!has_end_record(output)) return false;
    for (const char* code : {"NOT_OOXML_ZIP", "MISSING_CORE_PART", "UNRECOVERABLE_CORE"})
        if (has_finding(check, code)) return false;
    return true;
}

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

void leave_out_unsafe_entry(const std::string& name, RepairReport& report, const LogCallback& log)
{
    Action action{ActionType::unsafe_entry_left_out, name, {}};
    _log(log, action_text(action));
    add_action(report, std::move(action));
}

void note_replaced_duplicate(const std::string& name, RepairReport& report)
{
    add_action(report, {ActionType::duplicate_entry_skipped, name, {}});
}

void record_repair_failure(RepairReport& report, const LogCallback& log, const std::string& text)
{
    report.findings.push_back({"ERROR", "REPAIR_EXCEPTION", "Błąd naprawy: " + text, "", false});
    _log(log, "Błąd: " + text);
}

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

namespace {

// The name of the repaired copy: `output` when given and free, else the first free numbered
// name beside it, or "{stem}_NAPRAWIONY{suffix}" beside the source, numbered when taken; never
// `reserved`.
std::string output_name(const std::string& source, const std::string& output, const std::string& reserved)
{
    if (output.empty())
        return first_free_name(folder_of(source), split_stem_suffix(file_name_of(source)), "_NAPRAWIONY",
                               reserved);
    // In normal form a trailing slash or a "." step no longer hides the file name.
    const std::string base = normal_path(output);
    return first_free_name(folder_of(base), split_stem_suffix(file_name_of(base)), "", reserved);
}

// Another repair may take a chosen name before the file is linked under it; the link never
// replaces, so the next free name is tried, a bounded number of times.
constexpr int NAME_ATTEMPTS = 100;

}  // namespace

std::string back_up_and_name_output(const std::string& source, const std::string& output,
                                    RepairReport& report, const LogCallback& log)
{
    const std::string folder = folder_of(source);
    const StemSuffix source_name = split_stem_suffix(file_name_of(source));

    // Both names are chosen before anything is written, so that a name the file system cannot
    // take stops the repair before the backup exists.
    std::string backup = first_free_name(folder, source_name, "_BACKUP");
    const std::string out = output_name(source, output, normal_path(backup));
    if (output.empty()) note_shortened(out, source_name.stem, ActionType::copy_name_shortened, report, log);

    std::string backup_folder = folder;
    for (int attempt = 1;; ++attempt) {
        try {
            copy_backup(source, backup);
            break;
        } catch (const BackupFolderRefused&) {
            // A document on a medium that takes no writes can still be repaired into another
            // folder: its backup goes there too.
            if (output.empty() || folder_of(out) == folder || backup_folder != folder) throw;
            backup_folder = folder_of(out);
            _log(
                log,
                "Folder dokumentu nie przyjmuje zapisu; kopia zapasowa trafia do folderu naprawionego pliku");
        } catch (const NameTakenError&) {
            if (attempt == NAME_ATTEMPTS) throw;
        }
        backup = first_free_name(backup_folder, source_name, "_BACKUP", normal_path(out));
    }
    note_shortened(backup, source_name.stem, ActionType::backup_name_shortened, report, log);
    report.backup_path = normal_path(backup);
    _log(log, "Kopia zapasowa: " + file_name_of(backup));
    return out;
}

std::string write_copy(const PartMap& parts, std::string out, const std::string& source,
                       const std::string& output, const RepairReport& report, KnownStreams* copied)
{
    for (int attempt = 1;; ++attempt) {
        try {
            if (copied) copied->clear();
            write_package(parts, out, copied);
            return out;
        } catch (const NameTakenError&) {
            if (attempt == NAME_ATTEMPTS) throw;
        }
        out = output_name(source, output, report.backup_path);
    }
}

void drop_backup_without_copy(RepairReport& report, const LogCallback& log)
{
    if (!report.output_path.empty() || report.backup_path.empty()) return;
    std::error_code ec;
    if (!std::filesystem::remove(std::filesystem::path(report.backup_path), ec) || ec) return;
    _log(log,
         "Usunięto kopię zapasową, bo nie zapisano naprawionego pliku: " + file_name_of(report.backup_path));
    report.backup_path.clear();
}

RepairReport repair_document(const std::string& source, const std::string& output, const LogCallback& log)
{
    // The repair learns from the analysis' reads which entries read whole and what the pass
    // over each XML part found, so that it reads again only what it edits.
    SourceReads reads;
    RepairReport report = analyze_document(source, log, &reads);
    if (report.kind == "UNKNOWN" || has_finding(report, "MISSING_FILE")) return report;
    if (has_finding(report, "SOURCE_UNREADABLE")) {
        _log(log, UNREADABLE_SOURCE_LOG);
        return report;
    }
    if (has_finding(report, "NOT_OOXML_ZIP")) {
        _log(log, "Nie można automatycznie naprawić: plik nie jest prawidłowym OOXML ZIP.");
        return report;
    }

    std::string out = back_up_and_name_output(source, output, report, log);

    try {
        auto archive = std::make_shared<SourceArchive>(source);
        PartMap parts = read_source_parts(archive, reads, report, log);
        {
            PartTreeCache cache;
            cache.pack_when_final = true;
            recover_xml_parts(parts, reads, report, log, cache);
            pack_final_parts(parts, report.kind, cache);
            if (report.kind == "EXCEL") {
                repair_excel_parts(parts, report, log, &cache);
                repair_count_attributes(parts, report, log, &cache);
            }
        }
        parts.unload_unchanged();
        _repair_relationships(parts, report, log);
        parts.unload_unchanged();

        if (!core_parts_present(parts, report)) {
            drop_backup_without_copy(report, log);
            return report;
        }

        KnownStreams copied;
        out = write_copy(parts, out, source, output, report, &copied);
        parts = PartMap();  // the verification parses the output anew; free the copy in memory
        archive.reset();

        // The streams copied as they were need not be inflated again: their bytes in the copy
        // are checked against what was written.
        const RepairReport check = analyze_document(out, nullptr, nullptr, &copied);
        report.output_path = normal_path(out);
        report.success = copy_verified(out, check);
        _log(log, report.success ? "Zapisano naprawiony plik: " + file_name_of(out)
                                 : "Plik odbudowano, ale nadal ma krytyczne problemy.");
    } catch (...) {
        record_current_repair_failure(report, log);
    }
    drop_backup_without_copy(report, log);
    return report;
}

}  // namespace ostrevo
