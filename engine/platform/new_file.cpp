#include "engine/platform/new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "engine/report.h"

namespace ostrevo {

namespace {

// Twelve hex digits for a staging name: random where the system gives randomness, otherwise
// from the clock and the process id (a clash only costs another attempt).
std::string random_tag()
{
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        bits = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(now.tv_sec) << 20 ^ static_cast<uint64_t>(::getpid());
    }
    static const char digits[] = "0123456789abcdef";
    std::string tag;
    for (int i = 0; i < 12; ++i, bits >>= 4) tag.push_back(digits[bits & 0xF]);
    return tag;
}

// The descriptor's path under /proc, through which an unnamed file can be linked.
std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Flushes a folder's entries. Some file systems cannot sync a folder and say EINVAL; there is
// nothing more to be done on them.
int sync_folder(int dir_fd) { return ::fsync(dir_fd) == 0 || errno == EINVAL ? 0 : errno; }

}  // namespace

NewFile::NewFile(std::string final_path) : final_path_(std::move(final_path)) {}

NewFile::~NewFile()
{
    discard();
    if (dir_fd_ >= 0) ::close(dir_fd_);
}

void NewFile::discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!staging_name_.empty()) ::unlinkat(dir_fd_, staging_name_.c_str(), 0);
    staging_name_.clear();
}

int NewFile::open(mode_t mode, Staging staging)
{
    name_ = file_name_of(final_path_);
    if (name_.empty() || name_ == "." || name_ == "..") return EISDIR;
    const std::string folder = folder_of(final_path_);
    dir_fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return errno;

    if (staging == Staging::automatic) {
        const int fd = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            // Linking it later goes through /proc; without /proc the named staging file serves.
            if (::access(proc_path(fd).c_str(), F_OK) == 0) {
                fd_ = fd;
                return 0;
            }
            ::close(fd);
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return errno;  // a real refusal (no right to write, full disk), not a missing feature
        }
    }

    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = ".ostrevo-" + random_tag() + ".tmp";
        const int fd =
            ::openat(dir_fd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            fd_ = fd;
            staging_name_ = candidate;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

int NewFile::commit()
{
    auto fail = [this](int err) {
        discard();
        return err;
    };
    if (::fsync(fd_) != 0) return fail(errno);

    if (staging_name_.empty()) {
        if (::linkat(AT_FDCWD, proc_path(fd_).c_str(), dir_fd_, name_.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return fail(errno);
    } else {
        // The staging name goes to disk first, so the folder never records the final name
        // for data it has not seen.
        if (const int err = sync_folder(dir_fd_)) return fail(err);
        if (::linkat(dir_fd_, staging_name_.c_str(), dir_fd_, name_.c_str(), 0) == 0) {
            ::unlinkat(dir_fd_, staging_name_.c_str(), 0);
        } else {
            const int link_err = errno;
            if (link_err == EEXIST) return fail(link_err);
            // File systems without hard links may still rename without replacing.
            if (::renameat2(dir_fd_, staging_name_.c_str(), dir_fd_, name_.c_str(), RENAME_NOREPLACE) != 0)
                return fail(errno == EINVAL || errno == ENOSYS ? link_err : errno);
        }
        staging_name_.clear();
    }
    // The content is already on disk, so closing can report nothing that matters any more.
    ::close(fd_);
    fd_ = -1;
    return sync_folder(dir_fd_);
}

}  // namespace ostrevo
