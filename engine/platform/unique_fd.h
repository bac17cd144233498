// A POSIX file descriptor owned by one object, and a write that puts every byte out.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ostrevo {

class UniqueFd
{
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }

    // Closes now and returns close's result: a delayed write error shows up here.
    int close()
    {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

// Writes all `size` bytes, retrying after interruptions. Returns 0, or the errno of the failure.
inline int write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace ostrevo
