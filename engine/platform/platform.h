// The platform seam: everything the engine and the command line need of the operating system,
// behind small functions of their own. posix.cpp implements it for Linux and the other POSIX
// systems, windows.cpp for Windows; the build compiles exactly one of them, so no code above
// this header asks which system it runs on.
//
// Paths are UTF-8 text on both sides of the seam. A failure comes back as an errno value
// (ENOENT, EEXIST, ENOSPC, ...): on Windows the seam translates the system's error codes into
// the nearest of them, so the callers test and word failures in one way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrevo {

// True in the Windows build. Tests use it to skip what only POSIX systems offer.
extern const bool ON_WINDOWS;

// --- paths -------------------------------------------------------------------------------------
// On POSIX systems "/" is the only separator. On Windows "\" and "/" both are, and a path may
// begin with a drive ("C:") or a UNC share ("\\server\share"), which these functions keep whole.

// Last component of a path ("" for a path ending in a separator, or a bare drive).
std::string file_name_of(const std::string& path);

// Folder part of a path, without the trailing separator unless it is the root ("/", "C:\");
// "" when the path has no folder (on Windows a bare drive, "C:", for "C:name").
std::string folder_of(const std::string& path);

// `name` in `folder`: "folder/name" ("folder\name" on Windows), no separator added after one or
// after a bare drive; `name` alone for an empty folder.
std::string join_path(const std::string& folder, const std::string& name);

// The platform's normal form of a path: runs of separators collapsed, "." steps and a trailing
// separator dropped, ".." kept as written; on Windows every "/" becomes "\".
std::string normal_path(const std::string& path);

// The path as the standard library takes it, from UTF-8 (on Windows the narrow string would be
// read in the system's code page instead), and back.
std::filesystem::path fs_path(const std::string& path);
std::string utf8_path(const std::filesystem::path& path);

// The path with every link and "." or ".." step resolved, as the file system names it; nullopt
// when it cannot be resolved (it does not exist, a folder on the way cannot be read).
std::optional<std::string> resolved_path(const std::string& path);

// --- what a name stands for ----------------------------------------------------------------------

enum class FileKind { regular, folder, link, other };

// What `path` names: with `follow`, what a symbolic link (on Windows also a junction) leads to,
// otherwise the link itself. `other` is anything but a regular file or a folder (a pipe, a
// device). Returns 0 and sets `kind`, or the errno: ENOENT when nothing has that name.
int file_kind(const std::string& path, bool follow, FileKind& kind);

// Whether anything, a dangling symbolic link included, has that name. Returns 0 and sets
// `taken`, or the errno of a test that could not be made.
int name_taken(const std::string& path, bool& taken);

// A folder's identity: two paths that name one folder (a link, a mount of a parent) give equal
// identities. POSIX: device and inode; Windows: volume serial number and file index.
using FolderId = std::pair<uint64_t, uint64_t>;

// The names in one folder, one at a time, without "." and "..", in the order the system gives.
class FolderListing
{
  public:
    FolderListing() = default;
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // Opens the folder. Returns 0 or the errno.
    int open(const std::string& folder);

    // The open folder's identity; false when the system cannot tell it.
    bool identity(FolderId& id) const;

    // The next name: returns 0 and sets `name`, or "" once every name has been given, or
    // returns the errno of a failed read.
    int next(std::string& name);

  private:
    struct State;
    State* state_ = nullptr;
};

// --- reading and writing files -------------------------------------------------------------------

// A moment as seconds and nanoseconds since 1970-01-01 00:00 UTC.
struct FileTime
{
    int64_t seconds = 0;
    long nanoseconds = 0;
};

// What a backup takes over from its source besides the bytes: the permission bits (on Windows
// 0444 for a read-only file, otherwise 0666) and the access and modification times.
struct FileStamp
{
    unsigned mode = 0;
    FileTime access;
    FileTime modification;
};

// What of a FileStamp the file system of a new file would not keep: the errno of its refusal of
// the permission bits and of the times, 0 for what it took.
struct StampRefusal
{
    int mode = 0;
    int times = 0;
};

// True when `err`, from setting a file's permission bits or times, says that its file system
// keeps no such thing (ENOSYS, EPERM, ENOTSUP, EOPNOTSUPP), not that the file cannot be written.
bool stamp_not_kept(int err);

// For tests: every later NewFile::take_stamp meets the refusal `mode_err` of the permission bits
// and `times_err` of the times, as from the system; 0 lets the system answer again.
void simulate_stamp_refusal(int mode_err, int times_err);
// The refusals simulate_stamp_refusal set, for the platform's take_stamp.
StampRefusal simulated_stamp_refusal();

// Opens `file` for reading bytes as they are, with the path taken as UTF-8.
void open_for_reading(std::ifstream& file, const std::string& path);

// A file opened for reading its bytes once through, as the backup copies it.
class InputFile
{
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens the file, leaving its access time alone where the system allows it. Returns 0 or
    // the errno.
    int open(const std::string& path);

    // The open file's permission bits and times. Returns 0 or the errno.
    int stamp(FileStamp& out) const;

    // Reads up to `size` bytes into `out` and sets `got` (0 at the end of the file). Returns 0
    // or the errno.
    int read(char* out, size_t size, size_t& got);

  private:
    int fd_ = -1;
};

// A file's bytes mapped read-only, to be read by position without being held in the process'
// memory: a page read comes from the file, and `release` lets the system take it back, to be
// read from the file again when it is touched again. The size is the file's when it was opened.
//
// A file that shrinks while mapped would make a read past its new end fault: on POSIX systems
// such a page is replaced by one of zeros and the mapping marked `changed`, so that the reader
// gets wrong bytes instead of a crash and, asking `changed` once it is done, fails as for a file
// that changed while read. Windows refuses to shorten a mapped file, so there nothing changes
// under the mapping.
class MappedFile
{
  public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the regular file `path`. Returns 0, or the errno: ENOENT and the like when it cannot
    // be opened, ENODEV when it is no regular file or the system cannot map it (a pipe, a special
    // file system), EINVAL when it is empty.
    int open(const std::string& path);

    const char* data() const { return data_; }
    uint64_t size() const { return size_; }

    // Lets the system take back the pages that lie wholly within the `size` bytes at `offset`.
    void release(uint64_t offset, uint64_t size) const;

    // True when a read found the file shorter than it was when mapped.
    bool changed() const;

  private:
    const char* data_ = nullptr;
    uint64_t size_ = 0;
    [[maybe_unused]] void* handle_ = nullptr;  // the system's mapping object, where it has one
    int slot_ = -1;           // where the fault handler finds the mapping
};

// A file descriptor owned by one object.
class UniqueFd
{
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }

    // Closes now and returns close's result: a delayed write error shows up here.
    int close();

  private:
    int fd_;
};

// Writes all `size` bytes to the descriptor, retrying after interruptions. Returns 0, or the
// errno of the failure.
int write_all(int fd, const char* data, size_t size);

// A new file that appears under its final name only once it is complete and on disk.
//
// The content is written to a staging file in the folder of the final name. On Linux that is
// an unnamed file (O_TMPFILE) where the file system offers one, so that a process killed while
// writing leaves nothing behind, otherwise (and always on Windows) a hidden file with a random
// name. `commit` flushes the file and gives it the final name without replacing anything: on
// POSIX systems a hard link, or a rename that refuses to replace (where the file system has
// neither, a rename over an empty file that took the final name first), and a flush of the
// folder; on
// Windows a move that refuses to replace, written through. A staging file that is not
// committed is removed, so a full disk or a write error never leaves a file under the final
// name.
class NewFile
{
  public:
    // How the staging file is made; `named` skips the unnamed file (to exercise that path).
    enum class Staging { automatic, named };

    explicit NewFile(std::string final_path);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates the staging file with the permission bits `mode` (less the umask; on Windows
    // read-only when `mode` lets nobody write). Returns 0 or the errno.
    int open(unsigned mode, Staging staging = Staging::automatic);

    // The staging file's descriptor for writing; valid between `open` and `commit`.
    int fd() const { return fd_; }

    // Gives the staging file the permission bits and the times of `stamp` (on Windows the
    // read-only attribute is set at `commit`, once nothing more is written). Call it after the
    // last write. Each is taken where the file system can keep it: one that keeps no such thing
    // (FAT) refuses it, and the refusal is set in `refused` while the file stays as it is.
    // Returns 0, or the errno of any other failure.
    int take_stamp(const FileStamp& stamp, StampRefusal& refused);

    // Flushes the staging file and gives it the final name; EEXIST when that name is taken
    // meanwhile, which is never replaced. Returns 0 or the errno; on failure nothing is left
    // under the final name.
    int commit();

  private:
    void discard();

    std::string final_path_;
    std::string name_;          // the final file name, relative to the folder
    std::string staging_name_;  // the named staging file, "" when unnamed or gone
    int dir_fd_ = -1;           // POSIX: the folder; Windows: unused
    int fd_ = -1;
    [[maybe_unused]] bool read_only_ = false;  // Windows: the attribute to set at commit
};

// Twelve hex digits, random where the system gives randomness, for names no one else picks.
std::string random_tag();

// The local time of `when`; false when the system cannot convert it.
bool local_time(std::time_t when, std::tm& out);

// True when `err` says a disk quota was exceeded (Windows reports it as a full disk).
bool quota_exceeded(int err);

// --- the process and its console -----------------------------------------------------------------

// The program's arguments, without its name, as UTF-8 (on Windows taken from the wide command
// line, so that no name is lost to the code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// Sets the console up for the program's output: on Windows standard output and error take
// bytes as they are (no CR before LF), the console shows UTF-8 and understands the escape that
// clears a line. Nothing to do elsewhere.
void prepare_console();

struct ConsoleInfo
{
    bool out_is_terminal = false;
    bool err_is_terminal = false;
    int err_columns = 0;  // the width of the terminal behind standard error; 0 when unknown
};
ConsoleInfo console_info();

// The number of cores this process may run on; 0 when the system does not say.
unsigned usable_cores();

}  // namespace ostrevo
