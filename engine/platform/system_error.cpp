#include "engine/platform/system_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
        case EDQUOT:
            return "przekroczono limit miejsca";
        case EROFS:
            return "system plików tylko do odczytu";
        case ENAMETOOLONG:
            return "za długa nazwa";
        default:
            return std::strerror(err);
    }
}

int cannot_open_for_reading(const std::string& path)
{
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return errno == EISDIR ? 0 : errno != 0 ? errno : EIO;
    // A folder opens on some systems and fails only when read.
    char byte;
    errno = 0;
    const bool failed = std::fread(&byte, 1, 1, f) == 0 && std::ferror(f);
    const int err = !failed || errno == EISDIR ? 0 : errno != 0 ? errno : EIO;
    std::fclose(f);
    return err;
}

}  // namespace ostrevo
