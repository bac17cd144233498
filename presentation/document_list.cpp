/*
 * Turns the arguments of a run into one flat list of paths, where a non-empty error marks a path
 * the engine should not be given. Named files pass straight through, while each named folder goes
 * through a walk driven by an explicit stack of folders still to open. The walk filters by file
 * name, using the same tag parsing that recognises the repair's own outputs, so that a second run
 * over a folder does not take up earlier copies and backups.
 */
#include "presentation/document_list.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "engine/platform/platform.h"
#include "engine/platform/system_error.h"
#include "engine/report.h"

namespace ostrevo {
namespace {

bool ends_with(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A file a walk hands to the engine: a supported suffix and not one of the repair's outputs.
bool walk_takes(const std::string& file_name)
{
    return _kind_for(file_name) != "UNKNOWN" && !is_own_output_name(file_name);
}

std::string unreadable_folder(const std::string& folder, int err)
{
    if (err == ENOENT) return "Ścieżka zniknęła w trakcie pracy: " + folder;
    return "Nie można odczytać folderu " + folder + ": " + system_error_text(err);
}

// Walks `root` and every folder below it without recursion (a deep tree cannot exhaust the
// stack) and returns what it found in code-point order of the paths. A folder already seen
// under another path (a bind mount of a parent) is not walked again.
std::vector<ListedPath> walk(const std::string& root)
{
    std::vector<ListedPath> found;
    std::set<FolderId> seen;
    std::vector<std::string> folders = {root};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        FolderListing listing;
        if (const int err = listing.open(folder)) {
            found.push_back({folder, unreadable_folder(folder, err)});
            continue;
        }
        FolderId self;
        // Where no identity can be had the folder is walked all the same; the set only stops a
        // folder whose identity was already inserted, which also ends a loop of mounts.
        if (listing.identity(self) && !seen.insert(self).second) continue;
        for (;;) {
            std::string name;
            // A failure halfway adds an error item for the folder but keeps the entries already
            // found in it.
            if (const int err = listing.next(name)) {
                found.push_back({folder, unreadable_folder(folder, err)});
                break;
            }
            if (name.empty()) break;
            const std::string path = join_path(folder, name);
            FileKind kind;
            // The link itself is looked at first, not its target, so that links to folders can be
            // told from real folders below.
            if (const int err = file_kind(path, false, kind)) {
                if (err == ENOENT)
                    found.push_back({path, "Ścieżka zniknęła w trakcie pracy: " + path});
                else
                    found.push_back(
                        {path, "Nie można sprawdzić ścieżki " + path + ": " + system_error_text(err)});
                continue;
            }
            if (kind == FileKind::link) {
                FileKind target;
                if (file_kind(path, true, target) != 0) {
                    // A link to nothing: the analysis reports the document as missing.
                    if (walk_takes(name)) found.push_back({path, ""});
                    continue;
                }
                if (target == FileKind::folder) continue;  // links to folders are not followed
                // From here a link counts as what it points to: one to a pipe gets the same error
                // item as the pipe itself.
                kind = target;
            }
            if (kind == FileKind::folder) {
                folders.push_back(path);
            } else if (walk_takes(name)) {
                if (kind == FileKind::regular)
                    found.push_back({path, ""});
                else
                    found.push_back({path, "To nie jest zwykły plik: " + path});
            }
        }
    }
    // The stack and the listing give no useful order. std::string compares bytes as unsigned,
    // which for UTF-8 is code-point order.
    std::sort(found.begin(), found.end(),
              [](const ListedPath& a, const ListedPath& b) { return a.path < b.path; });
    return found;
}

}  // namespace

std::optional<std::string> stem_before_tag(const std::string& stem, const std::string& tag)
{
    if (ends_with(stem, tag)) return stem.substr(0, stem.size() - tag.size());
    size_t digits = 0;
    while (digits < stem.size() && stem[stem.size() - 1 - digits] >= '0' &&
           stem[stem.size() - 1 - digits] <= '9')
        ++digits;
    if (digits == 0) return std::nullopt;
    const std::string numbered = stem.substr(0, stem.size() - digits);
    if (!ends_with(numbered, tag + "_")) return std::nullopt;
    // The 1 is the underscore before the number: "Raport_BACKUP_2" has one digit, leaving
    // "Raport_BACKUP_" of 14 characters, and 14 - 7 - 1 = 6 keeps "Raport".
    return numbered.substr(0, numbered.size() - tag.size() - 1);
}

bool is_own_output_name(const std::string& file_name)
{
    const std::string stem = split_stem_suffix(file_name).stem;
    // The test is whether a value is present, not its text: a stem of just "_BACKUP" gives an
    // empty string and still counts as an output.
    return stem_before_tag(stem, "_BACKUP") || stem_before_tag(stem, "_NAPRAWIONY");
}

DocumentList list_documents(const std::vector<std::string>& args, bool recursive)
{
    DocumentList list;
    for (const std::string& arg : args) {
        FileKind kind;
        if (file_kind(arg, true, kind) != 0 || kind == FileKind::regular) {
            list.items.push_back({arg, ""});
        } else if (kind == FileKind::folder) {
            if (!recursive) {
                // Items gathered from earlier arguments stay in the list, so a caller has to look
                // at `problem` before using them.
                list.problem =
                    "\"" + arg +
                    "\" jest folderem; dodaj -r, aby przetworzyć dokumenty w nim i w jego podfolderach";
                return list;
            }
            list.walked = true;
            std::vector<ListedPath> found = walk(arg);
            // Each walk is sorted by itself and appended, so the order of the arguments outranks
            // the order of paths.
            list.items.insert(list.items.end(), std::make_move_iterator(found.begin()),
                              std::make_move_iterator(found.end()));
        } else {
            list.items.push_back({arg, "To nie jest zwykły plik: " + arg});
        }
    }
    return list;
}

std::string copy_in_folder(const std::string& source, const std::string& folder)
{
    const StemSuffix name = split_stem_suffix(file_name_of(source));
    return folder + "/" + name.stem + "_NAPRAWIONY" + name.suffix;
}

}  // namespace ostrevo
