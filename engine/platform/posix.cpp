// The platform seam on Linux (and, where Linux's extras are missing, other POSIX systems).
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/platform/platform.h"

namespace ostrevo {

const bool ON_WINDOWS = false;

// --- paths -------------------------------------------------------------------------------------

std::string file_name_of(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string join_path(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string normal_path(const std::string& path)
{
    if (path.empty()) return ".";
    const bool absolute = path.front() == '/';
    std::vector<std::string> steps;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string step = path.substr(start, end - start);
        if (!step.empty() && step != ".") steps.push_back(step);
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i) out += '/';
        out += steps[i];
    }
    return out.empty() ? "." : out;
}

std::filesystem::path fs_path(const std::string& path) { return std::filesystem::path(path); }

std::string utf8_path(const std::filesystem::path& path) { return path.string(); }

std::optional<std::string> resolved_path(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string out = real;
    std::free(real);
    return out;
}

// --- what a name stands for ----------------------------------------------------------------------

namespace {

FileKind kind_of(mode_t mode)
{
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::folder;
    if (S_ISLNK(mode)) return FileKind::link;
    return FileKind::other;
}

}  // namespace

int file_kind(const std::string& path, bool follow, FileKind& kind)
{
    struct stat st;
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
    kind = kind_of(st.st_mode);
    return 0;
}

int name_taken(const std::string& path, bool& taken)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        taken = true;
        return 0;
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        taken = false;
        return 0;
    }
    return errno;
}

struct FolderListing::State
{
    DIR* dir = nullptr;
};

FolderListing::~FolderListing()
{
    if (state_ && state_->dir) ::closedir(state_->dir);
    delete state_;
}

int FolderListing::open(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return errno;
    state_ = new State{dir};
    return 0;
}

bool FolderListing::identity(FolderId& id) const
{
    struct stat self;
    if (!state_ || ::fstat(::dirfd(state_->dir), &self) != 0) return false;
    id = {static_cast<uint64_t>(self.st_dev), static_cast<uint64_t>(self.st_ino)};
    return true;
}

int FolderListing::next(std::string& name)
{
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(state_->dir);
        if (!entry) {
            name.clear();
            return errno;
        }
        name = entry->d_name;
        if (name != "." && name != "..") return 0;
    }
}

// --- reading and writing files -------------------------------------------------------------------

void open_for_reading(std::ifstream& file, const std::string& path) { file.open(path, std::ios::binary); }

InputFile::~InputFile()
{
    if (fd_ >= 0) ::close(fd_);
}

int InputFile::open(const std::string& path)
{
    // O_NOATIME keeps the source's access time where the system allows it.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd_ < 0 && errno == EPERM) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ < 0 ? errno : 0;
}

int InputFile::stamp(FileStamp& out) const
{
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    out.mode = st.st_mode & 0777;
    out.access = {st.st_atim.tv_sec, st.st_atim.tv_nsec};
    out.modification = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    return 0;
}

int InputFile::read(char* out, size_t size, size_t& got)
{
    for (;;) {
        const ssize_t n = ::read(fd_, out, size);
        if (n >= 0) {
            got = static_cast<size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

UniqueFd::~UniqueFd()
{
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::close()
{
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
}

int write_all(int fd, const char* data, size_t size)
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

std::string random_tag()
{
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        // Without randomness the clock and the process id serve: a clash only costs another
        // attempt.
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

namespace {

// The descriptor's path under /proc, through which an unnamed file can be linked.
std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Flushes a folder's entries. Some file systems cannot sync a folder and say EINVAL; there is
// nothing more to be done on them.
int sync_folder(int dir_fd) { return ::fsync(dir_fd) == 0 || errno == EINVAL ? 0 : errno; }

// A named staging file: ".ostrevo-", twelve lower-case hex digits, ".tmp".
bool is_staging_name(const char* name)
{
    const std::string n = name;
    if (n.size() != 9 + 12 + 4 || n.compare(0, 9, ".ostrevo-") != 0 || n.compare(21, 4, ".tmp") != 0) return false;
    for (size_t i = 9; i < 21; ++i)
        if (!((n[i] >= '0' && n[i] <= '9') || (n[i] >= 'a' && n[i] <= 'f'))) return false;
    return true;
}

// A staging file younger than this is never taken for a leftover, so that one just created,
// not locked yet, is safe.
constexpr time_t STALE_AFTER_SECONDS = 60;

// Removes the named staging files in the folder that a killed process left: each writer holds
// a lock on its staging file until it is committed or removed, so a staging file of ours that
// no process holds, and that is not new, is nobody's. Nothing else is ever removed.
void remove_stale_staging(int dir_fd)
{
    const int list_fd = ::dup(dir_fd);
    if (list_fd < 0) return;
    DIR* dir = ::fdopendir(list_fd);
    if (!dir) {
        ::close(list_fd);
        return;
    }
    ::rewinddir(dir);
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    while (const struct dirent* e = ::readdir(dir)) {
        if (!is_staging_name(e->d_name)) continue;
        struct stat named;
        if (::fstatat(dir_fd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_mtim.tv_sec > now.tv_sec - STALE_AFTER_SECONDS)
            continue;
        const int fd = ::openat(dir_fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat opened;
        // Only the file that was looked at, and only when no process holds it.
        if (::fstat(fd, &opened) == 0 && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dir_fd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Gives the staging file `staging` the name `name` in the folder `dir_fd` where the file system
// (FAT through FUSE) has neither hard links nor a rename that refuses to replace: the name is
// taken first by an empty file made here, which fails when the name is taken, and the rename
// then replaces that file alone (a process killed between the two steps leaves it, empty, under
// the name). Returns 0 or the errno; EEXIST when the name is taken.
int rename_over_own_placeholder(int dir_fd, const std::string& staging, const std::string& name)
{
    const int placeholder =
        ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (placeholder < 0) return errno;
    ::close(placeholder);
    if (::renameat(dir_fd, staging.c_str(), dir_fd, name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dir_fd, name.c_str(), 0);
        return err;
    }
    return 0;
}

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

int NewFile::open(unsigned mode, Staging staging)
{
    name_ = file_name_of(final_path_);
    if (name_.empty() || name_ == "." || name_ == "..") return EISDIR;
    const std::string folder = folder_of(final_path_);
    dir_fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return errno;

    if (staging == Staging::automatic) {
        const int fd = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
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

    remove_stale_staging(dir_fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = ".ostrevo-" + random_tag() + ".tmp";
        const int fd =
            ::openat(dir_fd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     static_cast<mode_t>(mode));
        if (fd >= 0) {
            // Held until the file is committed or removed, so that no other repair in this
            // folder takes it for a leftover.
            ::flock(fd, LOCK_EX | LOCK_NB);
            fd_ = fd;
            staging_name_ = candidate;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

int NewFile::take_stamp(const FileStamp& stamp, StampRefusal& refused)
{
    refused = {};
    const StampRefusal simulated = simulated_stamp_refusal();
    int err = simulated.mode;
    if (err == 0 && ::fchmod(fd_, static_cast<mode_t>(stamp.mode)) != 0) err = errno;
    if (err != 0 && !stamp_not_kept(err)) return err;
    refused.mode = err;

    const struct timespec times[2] = {
        {static_cast<time_t>(stamp.access.seconds), stamp.access.nanoseconds},
        {static_cast<time_t>(stamp.modification.seconds), stamp.modification.nanoseconds}};
    err = simulated.times;
    if (err == 0 && ::futimens(fd_, times) != 0) err = errno;
    if (err != 0 && !stamp_not_kept(err)) return err;
    refused.times = err;
    return 0;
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
            if (::renameat2(dir_fd_, staging_name_.c_str(), dir_fd_, name_.c_str(), RENAME_NOREPLACE) != 0) {
                if (errno != EINVAL && errno != ENOSYS) return fail(errno);
                if (const int err = rename_over_own_placeholder(dir_fd_, staging_name_, name_)) return fail(err);
            }
        }
        staging_name_.clear();
    }
    // The content is already on disk, so closing can report nothing that matters any more.
    ::close(fd_);
    fd_ = -1;
    return sync_folder(dir_fd_);
}

bool local_time(std::time_t when, std::tm& out) { return ::localtime_r(&when, &out) != nullptr; }

bool quota_exceeded(int err) { return err == EDQUOT; }

// --- mapped files --------------------------------------------------------------------------------

namespace {

// The mappings the bus-error handler knows, by address range; a free slot has begin 0. The
// handler reads them without a lock, so every field is atomic.
struct MappingSlot
{
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> changed{false};
};
constexpr int kMappingSlots = 64;
MappingSlot mapping_slots[kMappingSlots];
uintptr_t page_size = 4096;
struct sigaction previous_bus_action;
std::once_flag bus_handler_installed;

// A read past the end of a file that shrank while mapped raises SIGBUS. Within a mapping of
// ours the page is replaced by one of zeros, the mapping is marked changed and the read goes on;
// any other bus error gets what it would have got without this handler.
void on_bus_error(int sig, siginfo_t* info, void* context)
{
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (MappingSlot& slot : mapping_slots) {
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= slot.end.load(std::memory_order_acquire)) continue;
        void* page = reinterpret_cast<void*>(at & ~(page_size - 1));
        if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            slot.changed.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    if ((previous_bus_action.sa_flags & SA_SIGINFO) && previous_bus_action.sa_sigaction) {
        previous_bus_action.sa_sigaction(sig, info, context);
    } else if (!(previous_bus_action.sa_flags & SA_SIGINFO) && previous_bus_action.sa_handler != SIG_DFL &&
               previous_bus_action.sa_handler != SIG_IGN) {
        previous_bus_action.sa_handler(sig);
    } else {
        // The faulting read runs again on return and now ends the process, as it would have.
        ::signal(sig, SIG_DFL);
    }
}

void install_bus_handler()
{
    const long size = ::sysconf(_SC_PAGESIZE);
    if (size > 0) page_size = static_cast<uintptr_t>(size);
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous_bus_action);
}

}  // namespace

MappedFile::~MappedFile()
{
    if (!data_) return;
    if (slot_ >= 0) {
        mapping_slots[slot_].end.store(0, std::memory_order_release);
        mapping_slots[slot_].begin.store(0, std::memory_order_release);
    }
    ::munmap(const_cast<char*>(data_), static_cast<size_t>(size_));
}

int MappedFile::open(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    UniqueFd owned(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return ENODEV;
    if (st.st_size <= 0) return EINVAL;
    if (static_cast<uint64_t>(st.st_size) > SIZE_MAX) return ENOMEM;
    std::call_once(bus_handler_installed, install_bus_handler);
    const size_t size = static_cast<size_t>(st.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED) return ENODEV;
    const auto begin = reinterpret_cast<uintptr_t>(view);
    for (int i = 0; i < kMappingSlots; ++i) {
        uintptr_t free_slot = 0;
        MappingSlot& slot = mapping_slots[i];
        if (!slot.begin.compare_exchange_strong(free_slot, begin, std::memory_order_acq_rel)) continue;
        slot.changed.store(false, std::memory_order_release);
        slot.end.store(begin + size, std::memory_order_release);
        slot_ = i;
        break;
    }
    if (slot_ < 0) {
        // No fault could be caught on this mapping: the caller reads the file another way.
        ::munmap(view, size);
        return ENOMEM;
    }
    data_ = static_cast<const char*>(view);
    size_ = size;
    return 0;
}

void MappedFile::release(uint64_t offset, uint64_t size) const
{
    if (!data_ || offset >= size_) return;
    size = std::min(size, size_ - offset);
    const uintptr_t from = reinterpret_cast<uintptr_t>(data_) + offset;
    const uintptr_t first = (from + page_size - 1) & ~(page_size - 1);
    const uintptr_t last = (from + size) & ~(page_size - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

bool MappedFile::changed() const
{
    return slot_ >= 0 && mapping_slots[slot_].changed.load(std::memory_order_acquire);
}

// --- the process and its console -----------------------------------------------------------------

std::vector<std::string> program_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

void prepare_console() {}

ConsoleInfo console_info()
{
    ConsoleInfo info;
    info.err_is_terminal = ::isatty(STDERR_FILENO) == 1;
    info.out_is_terminal = ::isatty(STDOUT_FILENO) == 1;
    struct winsize size;
    if (info.err_is_terminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        info.err_columns = size.ws_col;
    return info;
}

unsigned usable_cores()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return 0;
}

}  // namespace ostrevo
