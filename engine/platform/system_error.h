// The text a user reads for a system error: Polish for the common causes, the system's own
// text for the rest.
#pragma once

#include <string>

#include "engine/platform/engine_error.h"

namespace ostrevo {

// "brak miejsca na dysku", "brak uprawnień", "system plików tylko do odczytu", "za długa nazwa",
// "plik już istnieje" and the like for an errno value; the system's text otherwise.
std::string system_error_text(int err);

// A new file could not take its final name because something took that name after it was
// chosen; nothing was replaced, and the caller may choose the next free name.
struct NameTakenError : EngineError
{
    using EngineError::EngineError;
};

// A folder takes no new file (no permission, a read-only file system): nothing was written there,
// and the caller may write into another folder instead.
struct FolderRefusedError : EngineError
{
    using EngineError::EngineError;
};

// True for the errno values of a folder that takes no new file: EACCES, EPERM, EROFS.
bool folder_refuses(int err);

// 0 when the file can be opened for reading, otherwise the errno value of the failure (no
// permission, an I/O error and the like). A folder gives 0: it can be read as no package.
int cannot_open_for_reading(const std::string& path);

}  // namespace ostrevo
