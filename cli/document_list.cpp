/*
 * Turns command-line paths into the ordered list of documents to process. A named file goes in as
 * it stands, whatever its name, while a folder is walked and only names that pass the filter are
 * kept. Trouble met on the way becomes an entry with its own error text, so the remaining paths
 * still get listed; only a folder given without the recursive flag stops the listing. The name
 * tests that recognise the repair's own outputs also serve the code that groups repairs by name
 * family.
 */
#include "cli/document_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "engine/report.h"

namespace ostrevo {
namespace {

bool ends_with(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A root given as "docs/" yields "docs/a.docx", not "docs//a.docx".
std::string join(const std::string& folder, const std::string& name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A file a walk hands to the engine: a supported suffix and not one of the repair's outputs.
bool walk_takes(const std::string& file_name)
{
    return _kind_for(file_name) != "UNKNOWN" && !is_own_output_name(file_name);
}

std::string unreadable_folder(const std::string& folder, int err)
{
    if (err == ENOENT) return "Ścieżka zniknęła w trakcie pracy: " + folder;
    return "Nie można odczytać folderu " + folder + ": " + std::strerror(err);
}

// Walks `root` and every folder below it without recursion (a deep tree cannot exhaust the
// stack) and returns what it found in code-point order of the paths. A folder already seen
// under another path (a bind mount of a parent) is not walked again.
std::vector<ListedPath> walk(const std::string& root)
{
    std::vector<ListedPath> found;
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<std::string> folders = {root};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            found.push_back({folder, unreadable_folder(folder, errno)});
            continue;
        }
        struct stat self;
        // Identity is taken from the opened descriptor, so it describes the very folder about to
        // be read. The set lives for one walk only: a folder named twice on the command line is
        // listed twice.
        if (::fstat(::dirfd(dir), &self) == 0 && !seen.insert({self.st_dev, self.st_ino}).second) {
            ::closedir(dir);
            continue;
        }
        for (;;) {
            // readdir returns null both at the end and on failure, and only errno tells them
            // apart, so it must be cleared before each call. After a failure the entries already
            // found stay in the list.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) found.push_back({folder, unreadable_folder(folder, errno)});
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = join(folder, name);
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0) {
                if (errno == ENOENT)
                    found.push_back({path, "Ścieżka zniknęła w trakcie pracy: " + path});
                else
                    found.push_back(
                        {path, "Nie można sprawdzić ścieżki " + path + ": " + std::strerror(errno)});
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                struct stat target;
                if (::stat(path.c_str(), &target) != 0) {
                    // A link to nothing: the analysis reports the document as missing.
                    if (walk_takes(name)) found.push_back({path, ""});
                    continue;
                }
                if (S_ISDIR(target.st_mode)) continue;  // links to folders are not followed
                // From here the link is judged by its target, but it is listed under its own path.
                st = target;
            }
            if (S_ISDIR(st.st_mode)) {
                folders.push_back(path);
            } else if (walk_takes(name)) {
                if (S_ISREG(st.st_mode))
                    found.push_back({path, ""});
                else
                    found.push_back({path, "To nie jest zwykły plik: " + path});
            }
        }
        ::closedir(dir);
    }
    // readdir promises no order and folders are taken from a stack, so sorting is what makes the
    // result repeatable.
    std::sort(found.begin(), found.end(),
              [](const ListedPath& a, const ListedPath& b) { return a.path < b.path; });
    return found;
}

}  // namespace

// Returns what precedes the tag, with or without a number after it, or nullopt. For
// "raport_BACKUP_12" and "_BACKUP", two digits are cut, "raport_BACKUP_" matches and 14 - 7 - 1 =
// 6 characters remain: "raport". "raport_BACKUP12" does not match, as the underscore is required.
// Case matters, so a lowered stem needs a lowered tag.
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
    return numbered.substr(0, numbered.size() - tag.size() - 1);
}

bool is_own_output_name(const std::string& file_name)
{
    const std::string stem = split_stem_suffix(file_name).stem;
    return stem_before_tag(stem, "_BACKUP") || stem_before_tag(stem, "_NAPRAWIONY");
}

DocumentList list_documents(const std::vector<std::string>& args, bool recursive)
{
    DocumentList list;
    for (const std::string& arg : args) {
        struct stat st;
        // stat follows links, so a link to a folder named here is walked, unlike one met inside a
        // walk. A path that cannot be examined is passed on without an error, leaving the engine
        // to report it.
        if (::stat(arg.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
            list.items.push_back({arg, ""});
        } else if (S_ISDIR(st.st_mode)) {
            if (!recursive) {
                list.problem =
                    "\"" + arg +
                    "\" jest folderem; dodaj -r, aby przetworzyć dokumenty w nim i w jego podfolderach";
                return list;
            }
            // Set even if the walk finds nothing or a single file; the caller uses it to refuse a
            // single output path.
            list.walked = true;
            std::vector<ListedPath> found = walk(arg);
            list.items.insert(list.items.end(), std::make_move_iterator(found.begin()),
                              std::make_move_iterator(found.end()));
        } else {
            list.items.push_back({arg, "To nie jest zwykły plik: " + arg});
        }
    }
    return list;
}

}  // namespace ostrevo
