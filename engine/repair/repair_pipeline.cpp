// The repair: analyse the source, back it up beside itself, rebuild the package (what no step
// changes stays in the source until it is copied) and write it under a new name, then analyse
// the result. The source is only ever read, and no existing file is ever replaced.
#include "engine/repair/repair_pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/analysis/analysis.h"
#include "engine/analysis/excel_checks.h"
#include "engine/analysis/relationships.h"
#include "engine/platform/new_file.h"
#include "engine/platform/unique_fd.h"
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

std::string join_path(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string errno_text(int err) { return std::strerror(err); }

// True when anything, a dangling symbolic link included, has that name.
bool path_taken(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw EngineError("Nie można sprawdzić ścieżki " + path + ": " + errno_text(errno));
}

// "{folder}/{stem}{tag}{suffix}", then "{stem}{tag}_1{suffix}", "_2" and so on until a name
// is free. With an empty tag the first candidate is the path itself.
std::string first_free_name(const std::string& folder, const StemSuffix& name, const std::string& tag)
{
    std::string candidate = join_path(folder, name.stem + tag + name.suffix);
    for (unsigned long long n = 1; path_taken(candidate); ++n)
        candidate = join_path(folder, name.stem + tag + "_" + std::to_string(n) + name.suffix);
    return candidate;
}

// Copies `source` byte for byte to the new file `target`, which must not exist yet, and gives
// the copy the source's permission bits and access and modification times. The copy takes its
// name only once it is complete and on disk; a copy that fails leaves nothing under the name.
void copy_backup(const std::string& source, const std::string& target)
{
    auto fail = [&](const std::string& what, int err) { throw EngineError(what + ": " + errno_text(err)); };
    const std::string cannot_write = "Nie można utworzyć kopii zapasowej " + target;

    // O_NOATIME keeps the source's access time where the system allows it.
    int in_fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (in_fd < 0 && errno == EPERM) in_fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) fail("Nie można odczytać pliku " + source, errno);
    UniqueFd in(in_fd);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) fail("Nie można odczytać pliku " + source, errno);

    NewFile out(target);
    if (const int err = out.open(0600)) fail(cannot_write, err);

    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("Nie można odczytać pliku " + source, errno);
        }
        if (got == 0) break;
        if (const int err = write_all(out.fd(), buffer.data(), static_cast<size_t>(got)))
            fail(cannot_write, err);
    }
    if (::fchmod(out.fd(), st.st_mode & 0777) != 0) fail(cannot_write, errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.fd(), times) != 0) fail(cannot_write, errno);
    if (const int err = out.commit()) fail(cannot_write, err);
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

std::string back_up_and_name_output(const std::string& source, const std::string& output,
                                    RepairReport& report, const LogCallback& log)
{
    const std::string folder = folder_of(source);
    const StemSuffix source_name = split_stem_suffix(file_name_of(source));

    const std::string backup = first_free_name(folder, source_name, "_BACKUP");
    copy_backup(source, backup);
    report.backup_path = normal_path(backup);
    _log(log, "Kopia zapasowa: " + file_name_of(backup));

    std::string out;
    if (!output.empty()) {
        // In normal form a trailing slash or a "." step no longer hides the file name.
        const std::string base = normal_path(output);
        out = path_taken(base) ? first_free_name(folder_of(base), split_stem_suffix(file_name_of(base)), "")
                               : base;
    } else {
        out = first_free_name(folder, source_name, "_NAPRAWIONY");
    }
    return out;
}

RepairReport repair_document(const std::string& source, const std::string& output, const LogCallback& log)
{
    // The repair learns from the analysis' reads which entries read whole and what the pass
    // over each XML part found, so that it reads again only what it edits.
    SourceReads reads;
    RepairReport report = analyze_document(source, log, &reads);
    if (report.kind == "UNKNOWN" || has_finding(report, "MISSING_FILE")) return report;
    if (has_finding(report, "NOT_OOXML_ZIP")) {
        _log(log, "Nie można automatycznie naprawić: plik nie jest prawidłowym OOXML ZIP.");
        return report;
    }

    const std::string out = back_up_and_name_output(source, output, report, log);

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

        if (!core_parts_present(parts, report)) return report;

        write_package(parts, out);
        parts = PartMap();  // the verification parses the output anew; free the copy in memory
        archive.reset();

        const RepairReport check = analyze_document(out);
        report.output_path = normal_path(out);
        report.success = copy_verified(out, check);
        _log(log, report.success ? "Zapisano naprawiony plik: " + file_name_of(out)
                                 : "Plik odbudowano, ale nadal ma krytyczne problemy.");
    } catch (...) {
        record_current_repair_failure(report, log);
    }
    return report;
}

}  // namespace ostrevo
