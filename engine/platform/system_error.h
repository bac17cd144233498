// The text a user reads for a system error: Polish for the common causes, the system's own
// text for the rest.
#pragma once

#include <string>

#include "engine/platform/engine_error.h"

namespace ostrevo {

// "brak miejsca na dysku", "brak uprawnień", "system plików tylko do odczytu", "za długa nazwa",
// "plik już istnieje" and the like for an errno value, from one table of the common causes;
// "nieoczekiwany błąd systemu (kod {err})" for the rest. Always Polish.
std::string system_error_text(int err);

// The system's own words for an errno value ("Function not implemented"), for the log.
std::string system_own_text(int err);

// A log line with the system's own words for `err` beside it: "{line} (system: {words})".
std::string with_system_text(const std::string& line, int err);

// A failure of the system behind an engine failure: the text is "{what}: {Polish words}", and
// the errno value stays at hand for the log line that gives the system's own words.
class SystemError : public EngineError
{
  public:
    SystemError(const std::string& what, int err);
    int code() const { return err_; }

  private:
    int err_;
};

// A new file could not take its final name because something took that name after it was
// chosen; nothing was replaced, and the caller may choose the next free name.
struct NameTakenError : EngineError
{
    using EngineError::EngineError;
};

// A folder takes no new file (no permission, a read-only file system): nothing was written there,
// and the caller may write into another folder instead.
struct FolderRefusedError : SystemError
{
    using SystemError::SystemError;
};

// True for the errno values of a folder that takes no new file: EACCES, EPERM, EROFS.
bool folder_refuses(int err);

// 0 when the file can be opened for reading, otherwise the errno value of the failure (no
// permission, an I/O error and the like). A folder gives 0: it can be read as no package.
int cannot_open_for_reading(const std::string& path);

}  // namespace ostrevo
