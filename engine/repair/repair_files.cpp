// The files a repair writes: the backup beside the source, the free names of the backup and of
// the repaired copy, the copy itself, and the removal of a backup that no copy joined.
#include "engine/repair/repair_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/platform/platform.h"
#include "engine/platform/system_error.h"
#include "engine/zip/zip_writer.h"

namespace ostrevo {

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

}  // namespace

namespace {

// "{folder}/{stem}{tag}{suffix}", the stem shortened where the name would pass the limit.
std::string numbered_name(const std::string& folder, const StemSuffix& name, const std::string& tag)
{
    const std::string rest = tag + name.suffix;
    return join_path(folder, fitted_stem(name.stem, rest) + rest);
}

}  // namespace

std::string first_free_name(const std::string& folder, const StemSuffix& name, const std::string& tag,
                            const std::string& reserved)
{
    auto taken = [&](const std::string& path) {
        return path_taken(path) || (!reserved.empty() && normal_path(path) == reserved);
    };
    std::string candidate = numbered_name(folder, name, tag);
    for (unsigned long long n = 1; taken(candidate); ++n)
        candidate = numbered_name(folder, name, tag + "_" + std::to_string(n));
    return candidate;
}

namespace {

// Says in an action when the stem of a chosen name had to be shortened.
void note_shortened(const std::string& path, const std::string& stem, ActionType type, RepairReport& report,
                    const LogCallback& log)
{
    if (file_name_of(path).compare(0, stem.size(), stem) == 0) return;
    Action action{type, "", {file_name_of(path)}};
    _log(log, action_text(action));
    add_action(report, std::move(action));
}

// Copies `source` byte for byte to the new file `target`, which must not exist yet, and gives
// the copy the source's permission bits and access and modification times where its file
// system keeps them; returns what it did not keep. The copy takes its name only once it is
// complete and on disk; a copy that fails leaves nothing under the name.
StampRefusal copy_backup(const std::string& source, const std::string& target)
{
    auto fail = [&](const std::string& what, int err) { throw SystemError(what, err); };
    const std::string cannot_write = "Nie można utworzyć kopii zapasowej " + target;
    const std::string cannot_read = "Nie można odczytać pliku " + source;
    InputFile in;
    if (const int err = in.open(source)) fail(cannot_read, err);
    FileStamp stamp;
    if (const int err = in.stamp(stamp)) fail(cannot_read, err);

    NewFile out(target);
    if (const int err = out.open(0600)) {
        if (folder_refuses(err)) throw FolderRefusedError(cannot_write, err);
        fail(cannot_write, err);
    }

    std::vector<char> buffer(1 << 20);
    for (;;) {
        size_t got = 0;
        if (const int err = in.read(buffer.data(), buffer.size(), got)) fail(cannot_read, err);
        if (got == 0) break;
        if (const int err = write_all(out.fd(), buffer.data(), got)) fail(cannot_write, err);
    }
    StampRefusal refused;
    if (const int err = out.take_stamp(stamp, refused)) fail(cannot_write, err);
    if (const int err = out.commit()) {
        if (err == EEXIST) throw NameTakenError(cannot_write + ": " + system_error_text(err));
        fail(cannot_write, err);
    }
    return refused;
}

// Reads into `out` until it is full or the file ends; returns 0 or the errno.
int read_full(InputFile& file, char* out, size_t size, size_t& got)
{
    got = 0;
    while (got < size) {
        size_t part = 0;
        if (const int err = file.read(out + got, size - got, part)) return err;
        if (part == 0) break;
        got += part;
    }
    return 0;
}

// Whether `candidate`, a regular file and not a link, holds exactly the bytes of `source`. A
// file that cannot be read holds nothing that counts.
bool same_bytes(const std::string& source, const std::string& candidate)
{
    FileKind kind;
    if (file_kind(candidate, false, kind) != 0 || kind != FileKind::regular) return false;
    InputFile a;
    InputFile b;
    if (a.open(source) != 0 || b.open(candidate) != 0) return false;
    std::vector<char> left(1 << 20);
    std::vector<char> right(1 << 20);
    for (;;) {
        size_t got_left = 0;
        size_t got_right = 0;
        if (read_full(a, left.data(), left.size(), got_left) != 0 ||
            read_full(b, right.data(), right.size(), got_right) != 0)
            return false;
        if (got_left != got_right || std::memcmp(left.data(), right.data(), got_left) != 0) return false;
        if (got_left < left.size()) return true;
    }
}

// The backup of a previous repair that still holds the source's bytes: the first of
// "{stem}_BACKUP{suffix}", "{stem}_BACKUP_1{suffix}" and so on, up to the first free name, that
// does; "" when none does.
std::string standing_backup(const std::string& source, const std::string& folder, const StemSuffix& name)
{
    for (unsigned long long n = 0;; ++n) {
        const std::string candidate = numbered_name(folder, name, n == 0 ? "_BACKUP" : "_BACKUP_" + std::to_string(n));
        if (!path_taken(candidate)) return "";
        if (same_bytes(source, candidate)) return candidate;
    }
}

// The log line that says what of its source's stamp the backup `name` did not keep, with the
// system's own words for the refusal; "" when it kept everything.
std::string stamp_not_kept_line(const std::string& name, const StampRefusal& refused)
{
    if (!refused.mode && !refused.times) return "";
    const char* what = !refused.times ? "uprawnień"
                       : !refused.mode ? "dat modyfikacji i dostępu"
                                       : "uprawnień ani dat modyfikacji i dostępu";
    const std::string line =
        std::string("Nie zachowano ") + what + " pliku " + name + ": system plików ich nie obsługuje";
    if (refused.mode && refused.times && refused.mode != refused.times)
        return line + " (system: " + system_own_text(refused.mode) + "; " + system_own_text(refused.times) + ")";
    return with_system_text(line, refused.mode ? refused.mode : refused.times);
}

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
                                    RepairReport& report, const LogCallback& log, bool& backup_written)
{
    backup_written = false;
    const std::string folder = folder_of(source);
    const StemSuffix source_name = split_stem_suffix(file_name_of(source));

    // Both names are chosen before anything is written, so that a name the file system cannot
    // take stops the repair before the backup exists.
    std::string backup = first_free_name(folder, source_name, "_BACKUP");
    const std::string out = output_name(source, output, normal_path(backup));
    if (output.empty()) note_shortened(out, source_name.stem, ActionType::copy_name_shortened, report, log);

    // A repair of a document that has not changed since an earlier one keeps the backup that
    // one wrote instead of writing the same bytes again.
    if (const std::string standing = standing_backup(source, folder, source_name); !standing.empty()) {
        report.backup_path = normal_path(standing);
        _log(log, "Kopia zapasowa: " + file_name_of(standing) +
                      " (zapisana już wcześniej, z tą samą zawartością; nowej nie utworzono)");
        return out;
    }

    std::string backup_folder = folder;
    StampRefusal refused;
    for (int attempt = 1;; ++attempt) {
        try {
            refused = copy_backup(source, backup);
            break;
        } catch (const FolderRefusedError& e) {
            // A document on a medium that takes no writes can still be repaired into another
            // folder: its backup goes there too.
            if (output.empty() || folder_of(out) == folder || backup_folder != folder) {
                _log(log, with_system_text(std::string("Błąd: ") + e.what(), e.code()));
                throw;
            }
            backup_folder = folder_of(out);
            _log(
                log,
                "Folder dokumentu nie przyjmuje zapisu; kopia zapasowa trafia do folderu naprawionego pliku");
        } catch (const NameTakenError&) {
            if (attempt == NAME_ATTEMPTS) throw;
        } catch (const SystemError& e) {
            _log(log, with_system_text(std::string("Błąd: ") + e.what(), e.code()));
            throw;
        }
        backup = first_free_name(backup_folder, source_name, "_BACKUP", normal_path(out));
    }
    note_shortened(backup, source_name.stem, ActionType::backup_name_shortened, report, log);
    report.backup_path = normal_path(backup);
    backup_written = true;
    _log(log, "Kopia zapasowa: " + file_name_of(backup));
    if (const std::string line = stamp_not_kept_line(file_name_of(backup), refused); !line.empty()) _log(log, line);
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

}  // namespace ostrevo
