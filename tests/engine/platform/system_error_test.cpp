// The words a user reads for a failure of the system: Polish for every common cause, a Polish
// sentence with the error's number for the rest, and the system's own words kept for the log.
#include "engine/platform/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/platform/platform.h"

using namespace ostrevo;

TEST(SystemErrorText, CommonCausesReadInPolish)
{
    // The words users have read all along stay as they are.
    const struct
    {
        int err;
        const char* text;
    } kept[] = {
        {EEXIST, "plik już istnieje"},
        {EACCES, "brak uprawnień"},
        {EPERM, "brak uprawnień"},
        {ENOENT, "folder nie istnieje"},
        {ENOTDIR, "ścieżka nie prowadzi do folderu"},
        {EISDIR, "to jest folder"},
        {ENOSPC, "brak miejsca na dysku"},
        {EROFS, "system plików tylko do odczytu"},
        {ENAMETOOLONG, "za długa nazwa"},
    };
    for (const auto& c : kept) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(system_error_text(c.err), c.text);
    }
#ifdef EDQUOT
    EXPECT_EQ(system_error_text(EDQUOT), "przekroczono limit miejsca");
#endif

    // The rest of the common causes, and those the Windows seam maps its codes to: each has
    // words of its own, none the system's English.
    for (const int err :
         {ELOOP, EMFILE, ENFILE, EIO, EBUSY, ETXTBSY, EXDEV, EFBIG, EINVAL, ENOMEM, ENOTEMPTY}) {
        SCOPED_TRACE(err);
        const std::string text = system_error_text(err);
        EXPECT_NE(text, std::strerror(err));
        EXPECT_EQ(text.find("nieoczekiwany"), std::string::npos) << text;
    }
    EXPECT_EQ(system_error_text(EIO), "błąd odczytu lub zapisu na dysku");
    // What a file system refuses for want of the feature reads alike under each of its names.
    for (const int err : {ENOSYS, ENOTSUP, EOPNOTSUPP})
        EXPECT_EQ(system_error_text(err), "system plików nie obsługuje tej operacji") << err;
}

TEST(SystemErrorText, AnUnknownErrorIsNamedByItsNumberAndTheLogKeepsTheSystemsWords)
{
    EXPECT_EQ(system_error_text(9999), "nieoczekiwany błąd systemu (kod 9999)");
    EXPECT_EQ(with_system_text("Błąd: Nie można utworzyć kopii zapasowej a.xlsx", ENOSYS),
              std::string("Błąd: Nie można utworzyć kopii zapasowej a.xlsx (system: ") +
                  std::strerror(ENOSYS) + ")");
    const SystemError error("Nie można zapisać pliku a.xlsx", ENOSPC);
    EXPECT_STREQ(error.what(), "Nie można zapisać pliku a.xlsx: brak miejsca na dysku");
    EXPECT_EQ(error.code(), ENOSPC);
}

TEST(StampNotKept, OnlyTheRefusalsOfAFileSystemWithoutPermissions)
{
    for (const int err : {ENOSYS, EPERM, ENOTSUP, EOPNOTSUPP}) EXPECT_TRUE(stamp_not_kept(err)) << err;
    for (const int err : {0, EACCES, EIO, ENOSPC, EROFS, EINVAL, EBADF})
        EXPECT_FALSE(stamp_not_kept(err)) << err;
}
