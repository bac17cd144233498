#include "engine/platform/system_error.h"

#include <cerrno>
#include <cstring>

#include "engine/platform/platform.h"

namespace ostrevo {

std::string system_error_text(int err)
{
    switch (err) {
        case EEXIST:
            return "plik już istnieje";
        case EACCES:
        case EPERM:
            return "brak uprawnień";
        case ENOENT:
            return "folder nie istnieje";
        case ENOTDIR:
            return "ścieżka nie prowadzi do folderu";
        case EISDIR:
            return "to jest folder";
        case ENOSPC:
            return "brak miejsca na dysku";
        case EROFS:
            return "system plików tylko do odczytu";
        case ENAMETOOLONG:
            return "za długa nazwa";
        default:
            return quota_exceeded(err) ? "przekroczono limit miejsca" : std::strerror(err);
    }
}

bool folder_refuses(int err) { return err == EACCES || err == EPERM || err == EROFS; }

int cannot_open_for_reading(const std::string& path)
{
    // A folder is no package, which the analysis says as such; Windows refuses to open one.
    FileKind kind;
    if (file_kind(path, true, kind) == 0 && kind == FileKind::folder) return 0;
    InputFile file;
    int err = file.open(path);
    if (err == 0) {
        // A folder opens on some systems and fails only when read.
        char byte;
        size_t got = 0;
        err = file.read(&byte, 1, got);
    }
    return err == EISDIR ? 0 : err;
}

}  // namespace ostrevo
