#include "engine/platform/system_error.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/platform/platform.h"

namespace ostrevo {

namespace {

struct ErrorText
{
    int err;
    const char* text;
};

// The Polish words for the errno values that the file work meets, and those the Windows seam
// turns its own codes into. The first entry of a value wins, so that a system on which two of
// these names share one value (ENOTSUP and EOPNOTSUPP on Linux) reads the same words either way.
// Values a system lacks are left out there.
const ErrorText ERROR_TEXTS[] = {
    {EEXIST, "plik już istnieje"},
    {EACCES, "brak uprawnień"},
    {EPERM, "brak uprawnień"},
    {ENOENT, "folder nie istnieje"},
    {ENOTDIR, "ścieżka nie prowadzi do folderu"},
    {EISDIR, "to jest folder"},
    {ENOSPC, "brak miejsca na dysku"},
    {EROFS, "system plików tylko do odczytu"},
    {ENAMETOOLONG, "za długa nazwa"},
    {ELOOP, "za dużo dowiązań symbolicznych w ścieżce"},
    {EMFILE, "program ma otwartych za dużo plików"},
    {ENFILE, "w systemie jest otwartych za dużo plików"},
    {EIO, "błąd odczytu lub zapisu na dysku"},
    {EBUSY, "plik lub urządzenie jest zajęte"},
#ifdef ETXTBSY
    {ETXTBSY, "plik jest używany przez uruchomiony program"},
#endif
    {EXDEV, "plik i cel leżą na różnych dyskach"},
    {EFBIG, "plik jest za duży dla tego systemu plików"},
    {ENOSYS, "system plików nie obsługuje tej operacji"},
#ifdef ENOTSUP
    {ENOTSUP, "system plików nie obsługuje tej operacji"},
#endif
#ifdef EOPNOTSUPP
    {EOPNOTSUPP, "system plików nie obsługuje tej operacji"},
#endif
    {EINVAL, "nieprawidłowa nazwa lub operacja"},
    {ENOMEM, "za mało pamięci"},
    {ENOTEMPTY, "folder nie jest pusty"},
    {EAGAIN, "zasób jest chwilowo niedostępny"},
    {EINTR, "operację przerwano"},
    {ENXIO, "urządzenie jest niedostępne"},
    {ENODEV, "urządzenie jest niedostępne"},
#ifdef ESTALE
    {ESTALE, "plik w sieci jest już niedostępny"},
#endif
#ifdef ETIMEDOUT
    {ETIMEDOUT, "przekroczono czas oczekiwania"},
#endif
#ifdef ENOLCK
    {ENOLCK, "nie można zablokować pliku"},
#endif
#ifdef EOVERFLOW
    {EOVERFLOW, "plik jest za duży"},
#endif
    {EMLINK, "za dużo dowiązań do pliku"},
    {EBADF, "plik nie jest otwarty"},
};

}  // namespace

std::string system_error_text(int err)
{
    if (quota_exceeded(err)) return "przekroczono limit miejsca";
    for (const ErrorText& known : ERROR_TEXTS)
        if (known.err == err) return known.text;
    return "nieoczekiwany błąd systemu (kod " + std::to_string(err) + ")";
}

std::string system_own_text(int err) { return std::strerror(err); }

std::string with_system_text(const std::string& line, int err)
{
    return line + " (system: " + system_own_text(err) + ")";
}

namespace {

// The refusals simulate_stamp_refusal sets, 0 for none.
std::atomic<int> simulated_mode_refusal{0};
std::atomic<int> simulated_times_refusal{0};

}  // namespace

void simulate_stamp_refusal(int mode_err, int times_err)
{
    simulated_mode_refusal = mode_err;
    simulated_times_refusal = times_err;
}

StampRefusal simulated_stamp_refusal() { return {simulated_mode_refusal, simulated_times_refusal}; }

bool stamp_not_kept(int err)
{
    if (err == ENOSYS || err == EPERM) return true;
#ifdef ENOTSUP
    if (err == ENOTSUP) return true;
#endif
#ifdef EOPNOTSUPP
    if (err == EOPNOTSUPP) return true;
#endif
    return false;
}

SystemError::SystemError(const std::string& what, int err)
    : EngineError(what + ": " + system_error_text(err)), err_(err)
{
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
