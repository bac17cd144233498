// The list of documents of one run, of the command line or of the window: the files named, and
// the documents found by walking the folders named. The list is fixed before any document is
// worked on. Also the name of a document's copy in a folder other than its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrevo {

// One place in the run: a path for the engine, or a path that cannot be worked on, with the
// reason in `error`.
struct ListedPath
{
    std::string path;
    std::string error;
};

struct DocumentList
{
    std::vector<ListedPath> items;
    bool walked = false;                 // some argument was a folder
    std::optional<std::string> problem;  // a usage error: a folder named without `recursive`
};

// True for a name that the repair itself writes: its stem ends in "_BACKUP", "_BACKUP_{n}",
// "_NAPRAWIONY" or "_NAPRAWIONY_{n}" (n: one or more ASCII digits).
bool is_own_output_name(const std::string& file_name);

// For a stem that ends in `tag` or in `tag` + "_{n}", the stem before that ending; nullopt for
// any other stem. "Raport_BACKUP_2" with the tag "_BACKUP" gives "Raport".
std::optional<std::string> stem_before_tag(const std::string& stem, const std::string& tag);

// Builds the run's list from the arguments in their order. A named file is always taken, as
// it is (a missing one too: the analysis reports it). A named folder is walked when
// `recursive`, otherwise it is a usage error. A named pipe or device becomes an item with an
// error, since opening it could wait for ever. A walk takes the regular files of the supported
// suffixes, in any letter case, except the repair's own outputs; it does not follow symbolic
// links to folders, and its paths come in code-point order. A folder that cannot be read, a
// path that disappears while the walk looks at it and a special file (a pipe, a device) of a
// supported suffix each become an item with an error; the walk goes on with the rest.
DocumentList list_documents(const std::vector<std::string>& args, bool recursive);

// The name asked for the repaired or salvaged copy of `source` in the folder `folder`:
// "{folder}/{stem}_NAPRAWIONY{suffix}". The repair numbers it when the name is taken, and puts
// the backup beside it when the source's own folder takes no new file.
std::string copy_in_folder(const std::string& source, const std::string& folder);

}  // namespace ostrevo
