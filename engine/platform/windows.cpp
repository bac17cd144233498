// The platform seam on Windows: the wide ("W") functions of the Windows API with paths turned
// from UTF-8 into UTF-16 and back, and the system's error codes turned into errno values.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>  // first: the other Windows headers build on it
// clang-format on
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "engine/platform/platform.h"

namespace ostrevo {

const bool ON_WINDOWS = true;

namespace {

// The first call only measures and the second converts. The size is given explicitly, so no
// terminating null is counted: the two bytes of "ż" give one unit. With no flags set, malformed
// UTF-8 turns into replacement characters instead of failing. An empty text returns early because
// the API takes a length of 0 as an error.
std::wstring widen(const std::string& text)
{
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The reverse of widen, with the same measuring call first and the same early return for a size of
// 0.
std::string narrow(const wchar_t* text, size_t size)
{
    if (size == 0) return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), n, nullptr, nullptr);
    return out;
}

std::string narrow(const std::wstring& text) { return narrow(text.data(), text.size()); }

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack.
constexpr DWORD DISK_QUOTA_EXCEEDED = 1295;

// The errno value nearest to a Windows error code.
int errno_of(DWORD code)
{
    if (code == DISK_QUOTA_EXCEEDED) return ENOSPC;
    switch (code) {
        case ERROR_SUCCESS:
            return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_NETWORK_ACCESS_DENIED:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            return ENAMETOOLONG;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_NOT_SUPPORTED:
        case ERROR_CALL_NOT_IMPLEMENTED:
            return ENOSYS;
        default:
            return EIO;
    }
}

// Call it directly after the function that failed, before any clean-up: a further API call may
// overwrite the thread's last error.
int last_errno() { return errno_of(::GetLastError()); }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The length of the drive at the start of a path: "C:" (2), or a UNC share "\\server\share"
// up to the separator after the share (or the end); 0 for none. "\\?\C:" and "\\.\device"
// come out as shares of the server "?" or ".".
size_t drive_length(const std::string& path)
{
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return 2;
    if (path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2])) {
        size_t server_end = 2;
        while (server_end < path.size() && !is_separator(path[server_end])) ++server_end;
        if (server_end >= path.size()) return 0;  // "\\server" alone names no share
        size_t share_end = server_end + 1;
        while (share_end < path.size() && !is_separator(path[share_end])) ++share_end;
        if (share_end == server_end + 1) return 0;
        return share_end;
    }
    return 0;
}

// Gives the index in the whole path, not one counted from `from`: "C:\a\b" with `from` 2 gives 4.
// A separator exactly at `from` counts.
size_t last_separator(const std::string& path, size_t from)
{
    for (size_t i = path.size(); i > from; --i)
        if (is_separator(path[i - 1])) return i - 1;
    return std::string::npos;
}

// FILETIME (100 ns since 1601) and Unix time.
constexpr int64_t EPOCH_DIFFERENCE = 116444736000000000LL;  // 100 ns steps from 1601 to 1970

FileTime from_filetime(const FILETIME& ft)
{
    const int64_t ticks =
        static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) -
        EPOCH_DIFFERENCE;
    int64_t seconds = ticks / 10000000;
    int64_t rest = ticks % 10000000;
    // Division rounds towards zero, so times before 1970 leave a negative rest. Half a second
    // before 1970 is -5000000 ticks: seconds 0 and rest -5000000 become seconds -1 and rest
    // 5000000, which is 500000000 ns.
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    return {seconds, static_cast<long>(rest * 100)};
}

// The inverse of from_filetime. Nanoseconds below a full 100 are cut off, so 250 ns becomes 2
// ticks; Unix time 0 gives EPOCH_DIFFERENCE itself.
FILETIME to_filetime(const FileTime& t)
{
    const uint64_t ticks =
        static_cast<uint64_t>(t.seconds * 10000000 + t.nanoseconds / 100 + EPOCH_DIFFERENCE);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

// The descriptor keeps owning the handle: it is closed through _close, and must not be passed to
// CloseHandle as well. A bad descriptor gives INVALID_HANDLE_VALUE.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Opens what the path names, through links, for asking about it only.
HANDLE open_for_query(const std::string& path)
{
    // Access 0 asks for no right to the contents, and full sharing keeps the handle out of the way
    // of other programs. Without FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened. The
    // caller closes the handle.
    return ::CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// True for the reparse points that lead elsewhere: symbolic links and junctions. Other reparse
// points (files kept in the cloud, deduplicated files) are the files and folders they stand for.
bool is_link(const std::string& path, DWORD attributes)
{
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileW(widen(path).c_str(), &data);
    // When the tag cannot be read, the reparse point counts as a link.
    if (find == INVALID_HANDLE_VALUE) return true;
    ::FindClose(find);
    // dwReserved0 holds the reparse tag only for an entry with the reparse attribute, hence the
    // test at the top.
    return data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

}  // namespace

// --- paths -------------------------------------------------------------------------------------

std::string file_name_of(const std::string& path)
{
    // "C:a.txt" has no separator after its drive, so the name starts right behind the drive:
    // "a.txt". A path that ends in a separator gives an empty name, which NewFile::open refuses.
    const size_t drive = drive_length(path);
    const size_t sep = last_separator(path, drive);
    return path.substr(sep == std::string::npos ? drive : sep + 1);
}

std::string folder_of(const std::string& path)
{
    const size_t drive = drive_length(path);
    const size_t sep = last_separator(path, drive);
    // "a.txt" gives an empty folder and "C:a.txt" gives "C:". join_path takes both back without
    // adding a separator.
    if (sep == std::string::npos) return path.substr(0, drive);
    // The separator stays here because "C:" alone means the current folder of that drive, not its
    // root: "C:\a" gives "C:\".
    if (sep == drive) return path.substr(0, drive + 1);  // the root of the drive
    return path.substr(0, sep);
}

std::string join_path(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    // "C:" and "a" give "C:a", still relative to the drive's current folder; a separator in
    // between would move the name to the root.
    if (is_separator(folder.back()) || (folder.size() == 2 && drive_length(folder) == 2))
        return folder + name;
    return folder + "\\" + name;
}

// Drops empty and "." steps and turns every separator into a backslash: "C:/a//./b/" becomes
// "C:\a\b". A ".." step is kept as it stands, and the disk is never asked.
std::string normal_path(const std::string& path)
{
    if (path.empty()) return ".";
    const size_t drive = drive_length(path);
    std::string out = path.substr(0, drive);
    for (char& c : out)
        if (c == '/') c = '\\';
    const bool absolute = drive < path.size() && is_separator(path[drive]);
    std::vector<std::string> steps;
    size_t start = drive;
    // The bound includes path.size(), so a trailing separator yields one last empty step, which is
    // dropped; `start` then passes the end and the loop stops.
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        std::string step = path.substr(start, end - start);
        if (!step.empty() && step != ".") steps.push_back(step);
        start = end + 1;
    }
    // Added only when the path had a separator after its drive, so "C:a/b" stays drive-relative as
    // "C:a\b".
    if (absolute) out += '\\';
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i) out += '\\';
        out += steps[i];
    }
    return out.empty() ? "." : out;
}

std::filesystem::path fs_path(const std::string& path) { return std::filesystem::path(widen(path)); }

std::string utf8_path(const std::filesystem::path& path) { return narrow(path.native()); }

std::optional<std::string> resolved_path(const std::string& path)
{
    // The handle is opened through links, so the name asked from it is that of the final target. A
    // path that names nothing gives nullopt.
    const HANDLE h = open_for_query(path);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                          FILE_NAME_NORMALIZED);
    // When the buffer is too small the call returns the size needed, terminating null included;
    // when it fits, the length without the null. A result equal to or above the buffer size
    // therefore means a second try.
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED);
    }
    ::CloseHandle(h);
    // 0 is a failure; a result still too large means the path grew between the two calls.
    if (n == 0 || n >= buffer.size()) return std::nullopt;
    // Cuts the terminating null and the unused rest. Of the prefixes below, the first is 8
    // characters long and gives way to two backslashes, so "\\?\UNC\srv\data" becomes
    // "\\srv\data"; it is tested first because the shorter, 4-character one matches it too.
    buffer.resize(n);
    // The system answers in its long form, "\\?\C:\..." or "\\?\UNC\server\share\...".
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0)
        buffer = L"\\\\" + buffer.substr(8);
    else if (buffer.rfind(L"\\\\?\\", 0) == 0)
        buffer = buffer.substr(4);
    return narrow(buffer);
}

// --- what a name stands for ----------------------------------------------------------------------

int file_kind(const std::string& path, bool follow, FileKind& kind)
{
    if (!follow) {
        const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return last_errno();
        // The link test comes first, since a link to a folder carries the directory attribute too.
        if (is_link(path, attributes))
            kind = FileKind::link;
        else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            kind = FileKind::folder;
        else
            kind = attributes & FILE_ATTRIBUTE_DEVICE ? FileKind::other : FileKind::regular;
        return 0;
    }
    const HANDLE h = open_for_query(path);
    if (h == INVALID_HANDLE_VALUE) return last_errno();
    int err = 0;
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        kind = FileKind::other;  // a console, a pipe, a device
    } else {
        BY_HANDLE_FILE_INFORMATION info;
        if (::GetFileInformationByHandle(h, &info))
            kind = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::folder : FileKind::regular;
        else
            err = last_errno();
    }
    ::CloseHandle(h);
    return err;
}

// `taken` is set only when the result is 0. The attributes are those of the name itself, so a link
// that leads nowhere still takes its name.
int name_taken(const std::string& path, bool& taken)
{
    if (::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        taken = true;
        return 0;
    }
    const DWORD code = ::GetLastError();
    // A missing parent folder also counts as a free name; creating a file there reports the
    // failure.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        taken = false;
        return 0;
    }
    if (code == ERROR_SHARING_VIOLATION) {  // a file in use by the system, but a file
        taken = true;
        return 0;
    }
    return errno_of(code);
}

struct FolderListing::State
{
    // The search handle delivers the names, while `folder` serves identity() alone. Opening the
    // search already yields the first name, which `pending` holds back for next().
    HANDLE find = INVALID_HANDLE_VALUE;
    HANDLE folder = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data;
    bool pending = false;  // `data` holds a name not yet given
};

// A search handle needs FindClose; CloseHandle is for the folder handle only.
FolderListing::~FolderListing()
{
    if (!state_) return;
    if (state_->find != INVALID_HANDLE_VALUE) ::FindClose(state_->find);
    if (state_->folder != INVALID_HANDLE_VALUE) ::CloseHandle(state_->folder);
    delete state_;
}

int FolderListing::open(const std::string& folder)
{
    FileKind kind;
    if (const int err = file_kind(folder, true, kind)) return err;
    // Checked beforehand so that a path to a file gets ENOTDIR and not whatever code the search
    // would give.
    if (kind != FileKind::folder) return ENOTDIR;
    auto* state = new State;
    state->find = ::FindFirstFileExW(widen(join_path(folder, "*")).c_str(), FindExInfoBasic, &state->data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (state->find == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // In that case the listing opens with no search handle, and the first next() reports the
        // end.
        if (code != ERROR_FILE_NOT_FOUND) {  // the root of an empty drive holds no names at all
            delete state;
            return errno_of(code);
        }
    } else {
        state->pending = true;
    }
    // May fail without failing the listing: identity() then returns false. state_ is set only
    // after this point, so a failed open leaves no state to clean up.
    state->folder = open_for_query(folder);
    state_ = state;
    return 0;
}

bool FolderListing::identity(FolderId& id) const
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!state_ || state_->folder == INVALID_HANDLE_VALUE ||
        !::GetFileInformationByHandle(state_->folder, &info))
        return false;
    // The volume's serial number and the 64-bit file index together name the folder, whichever
    // path led to it. The index is joined from two halves: high 1 and low 2 give 4294967298.
    id = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

// Needs an open() that succeeded. A result of 0 with an empty name means the end; a failure also
// clears the name but returns its errno value.
int FolderListing::next(std::string& name)
{
    for (;;) {
        if (!state_->pending) {
            if (state_->find == INVALID_HANDLE_VALUE || !::FindNextFileW(state_->find, &state_->data)) {
                const DWORD code =
                    state_->find == INVALID_HANDLE_VALUE ? ERROR_NO_MORE_FILES : ::GetLastError();
                name.clear();
                return code == ERROR_NO_MORE_FILES ? 0 : errno_of(code);
            }
        }
        // Clearing the flag makes the next turn fetch a new entry, whether this one is given out
        // or is "." or ".." and skipped.
        state_->pending = false;
        name = narrow(std::wstring(state_->data.cFileName));
        if (name != "." && name != "..") return 0;
    }
}

// --- reading and writing files -------------------------------------------------------------------

void open_for_reading(std::ifstream& file, const std::string& path)
{
    // Binary mode keeps line ends and Ctrl-Z bytes as they are. A failure shows only in the
    // stream's state.
    file.open(fs_path(path), std::ios::binary);
}

InputFile::~InputFile()
{
    if (fd_ >= 0) ::_close(fd_);
}

int InputFile::open(const std::string& path)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder is refused with access denied, which is why
    // cannot_open_for_reading asks for the kind first.
    const HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_errno();
    fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    // Once the descriptor exists it owns the handle and _close releases both; until then the
    // handle must be closed here.
    if (fd_ < 0) {
        ::CloseHandle(h);
        return EMFILE;
    }
    return 0;
}

int InputFile::stamp(FileStamp& out) const
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle_of(fd_), &info)) return last_errno();
    // Only the read-only attribute is known, so the mode is one of two values. take_stamp looks at
    // the write bits alone: 0444 & 0222 is 0, hence read-only.
    out.mode = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
    out.access = from_filetime(info.ftLastAccessTime);
    out.modification = from_filetime(info.ftLastWriteTime);
    return 0;
}

int InputFile::read(char* out, size_t size, size_t& got)
{
    DWORD n = 0;
    // ReadFile counts in 32 bits, so one call asks for at most 1 GiB. The caller must expect fewer
    // bytes than it asked for.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!::ReadFile(handle_of(fd_), out, want, &n, nullptr)) {
        const DWORD code = ::GetLastError();
        // The end of the file and a pipe whose writer has gone are no errors: `got` is then 0.
        if (code != ERROR_HANDLE_EOF && code != ERROR_BROKEN_PIPE) return errno_of(code);
    }
    got = n;
    return 0;
}

UniqueFd::~UniqueFd()
{
    if (fd_ >= 0) ::_close(fd_);
}

int UniqueFd::close()
{
    const int rc = ::_close(fd_);
    // Keeps the destructor from closing the same number again, which by then may belong to another
    // file.
    fd_ = -1;
    return rc;
}

int write_all(int fd, const char* data, size_t size)
{
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return EBADF;
    while (size > 0) {
        DWORD n = 0;
        // The same 1 GiB limit as in InputFile::read: 2.5 GiB goes out in pieces of 1, 1 and 0.5
        // GiB. After a failure the pieces already written stay in the file.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        if (!::WriteFile(h, data, piece, &n, nullptr)) return last_errno();
        data += n;
        size -= n;
    }
    return 0;
}

std::string random_tag()
{
    uint64_t bits = 0;
    if (::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&bits), sizeof bits,
                          BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        // Without randomness the clock and the process id serve: a clash only costs another
        // attempt.
        LARGE_INTEGER now;
        ::QueryPerformanceCounter(&now);
        bits = static_cast<uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(::GetCurrentProcessId()) << 20;
    }
    static const char digits[] = "0123456789abcdef";
    std::string tag;
    // Takes the lowest 48 bits, four per digit and lowest first: bits ending in 0x1a2 start the
    // tag with "2a1".
    for (int i = 0; i < 12; ++i, bits >>= 4) tag.push_back(digits[bits & 0xF]);
    return tag;
}

NewFile::NewFile(std::string final_path) : final_path_(std::move(final_path)) {}

// After a successful commit there is nothing left to discard; in every other case this removes the
// staging file.
NewFile::~NewFile() { discard(); }

// Closes before deleting, because the staging file is opened without sharing and cannot be deleted
// while that handle is open. Both fields are reset, so a repeated call does nothing.
void NewFile::discard()
{
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
    if (!staging_name_.empty()) {
        const std::wstring staging = widen(staging_name_);
        ::SetFileAttributesW(staging.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file cannot go
        ::DeleteFileW(staging.c_str());
    }
    staging_name_.clear();
}

int NewFile::open(unsigned mode, Staging)
{
    // Windows has no unnamed file: the staging file is always a hidden one with a random name.
    name_ = file_name_of(final_path_);
    if (name_.empty() || name_ == "." || name_ == "..") return EISDIR;
    // The staging file lies in the folder of the final name, so commit only renames within one
    // volume.
    const std::string folder = folder_of(final_path_);
    read_only_ = (mode & 0222) == 0;

    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = join_path(folder, ".ostrevo-" + random_tag() + ".tmp");
        // CREATE_NEW fails on an existing name, so a file of someone else is never opened or
        // overwritten. Sharing 0 keeps other programs out until the file is complete.
        const HANDLE h = ::CreateFileW(widen(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            // Only a name clash is worth another tag. Other failures return at once, so that a
            // refused folder gives EACCES or EROFS, the values folder_refuses looks for.
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            return errno_of(code);
        }
        // Recorded before the descriptor is made, so that discard can delete the file if that step
        // fails.
        staging_name_ = candidate;
        fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd_ < 0) {
            ::CloseHandle(h);
            discard();
            return EMFILE;
        }
        return 0;
    }
    return EEXIST;
}

// Call it between open and commit. A refusal that stamp_not_kept accepts is reported in `refused`
// while the result stays 0; any other error is returned and the file is left for the caller to
// discard.
int NewFile::take_stamp(const FileStamp& stamp, StampRefusal& refused)
{
    refused = {};
    const StampRefusal simulated = simulated_stamp_refusal();
    const FILETIME access = to_filetime(stamp.access);
    const FILETIME modification = to_filetime(stamp.modification);
    // Times set on the handle are not moved on by the system afterwards, closing included.
    int err = simulated.times;
    // A simulated refusal skips the real call. The null leaves the creation time alone.
    if (err == 0 && !::SetFileTime(handle_of(fd_), nullptr, &access, &modification)) err = last_errno();
    if (err != 0 && !stamp_not_kept(err)) return err;
    refused.times = err;
    // The read-only attribute, which every Windows file system keeps, is set at commit.
    err = simulated.mode;
    if (err != 0 && !stamp_not_kept(err)) return err;
    refused.mode = err;
    // After a refused mode, the choice made in open stands.
    if (err == 0) read_only_ = (stamp.mode & 0222) == 0;
    return 0;
}

int NewFile::commit()
{
    // last_errno() is evaluated as the argument, before discard makes calls that could overwrite
    // the error.
    auto fail = [this](int err) {
        discard();
        return err;
    };
    const HANDLE h = handle_of(fd_);
    // The contents must be on disk before the final name appears, or a crash could leave that name
    // on an incomplete file.
    if (!::FlushFileBuffers(h)) return fail(last_errno());
    // The file is complete: it loses the staging file's hidden attribute and, when asked,
    // becomes read-only (the handle keeps the right to write that it was opened with).
    FILE_BASIC_INFO basic = {};
    // The time fields stay 0, which means no change, so the times from take_stamp survive.
    // Attributes of 0 would mean no change as well, hence FILE_ATTRIBUTE_NORMAL to clear the
    // hidden one.
    basic.FileAttributes = read_only_ ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) return fail(last_errno());
    ::_close(fd_);
    fd_ = -1;
    // Without MOVEFILE_REPLACE_EXISTING the move refuses a name that is taken, by a file, a
    // folder or a link; written through, it is on disk when it returns.
    if (!::MoveFileExW(widen(staging_name_).c_str(), widen(final_path_).c_str(), MOVEFILE_WRITE_THROUGH))
        return fail(last_errno());
    // The staging name no longer belongs to this object, so the destructor must not delete it.
    staging_name_.clear();
    return 0;
}

bool local_time(std::time_t when, std::tm& out) { return ::localtime_s(&out, &when) == 0; }

bool quota_exceeded(int) { return false; }  // reported as a full disk, ENOSPC

// --- mapped files --------------------------------------------------------------------------------

MappedFile::~MappedFile()
{
    if (data_) ::UnmapViewOfFile(data_);
    if (handle_) ::CloseHandle(static_cast<HANDLE>(handle_));
}

int MappedFile::open(const std::string& path)
{
    // Others may go on reading and writing the file; the system refuses to shorten it while it
    // is mapped.
    const HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_errno();
    LARGE_INTEGER size{};
    int err = 0;
    // An empty file cannot be mapped and gives EINVAL; one larger than the address space gives
    // ENOMEM.
    if (::GetFileType(file) != FILE_TYPE_DISK)
        err = ENODEV;
    else if (!::GetFileSizeEx(file, &size))
        err = last_errno();
    else if (size.QuadPart <= 0)
        err = EINVAL;
    else if (static_cast<uint64_t>(size.QuadPart) > SIZE_MAX)
        err = ENOMEM;
    HANDLE mapping = nullptr;
    if (!err) {
        // Zero for both size halves maps the file at its present size.
        mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (!mapping) err = ENODEV;
    }
    ::CloseHandle(file);  // the mapping keeps the file open
    if (err) return err;
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!view) {
        ::CloseHandle(mapping);
        return ENODEV;
    }
    // The members are set only after every step has succeeded, so a failed first open leaves the
    // destructor nothing to release.
    data_ = static_cast<const char*>(view);
    size_ = static_cast<uint64_t>(size.QuadPart);
    handle_ = mapping;
    return 0;
}

void MappedFile::release(uint64_t offset, uint64_t size) const
{
    if (!data_ || offset >= size_) return;
    // Clamps to the end of the file without adding offset and size, which could overflow: with 100
    // bytes, offset 80 and size 50 give 20. The pages stay mapped, and a later access brings them
    // back.
    size = std::min(size, size_ - offset);
    // Unlocking pages that are not locked takes them out of the working set.
    ::VirtualUnlock(const_cast<char*>(data_ + offset), static_cast<SIZE_T>(size));
}

bool MappedFile::changed() const { return false; }

// --- the process and its console -----------------------------------------------------------------

std::vector<std::string> program_arguments(int argc, char** argv)
{
    int n = 0;
    // argv comes in the process's ANSI code page and may have lost characters, so the wide command
    // line is split anew. Entry 0, the program's name, is left out here and in the fallback.
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide) return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < n; ++i) args.push_back(narrow(std::wstring(wide[i])));
    ::LocalFree(wide);
    return args;
}

void prepare_console()
{
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE h = ::GetStdHandle(which);
        DWORD mode = 0;
        // GetConsoleMode fails for a stream redirected to a file or pipe, which is then left
        // alone. console_info uses the same test to recognise a terminal.
        if (::GetConsoleMode(h, &mode)) ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

ConsoleInfo console_info()
{
    ConsoleInfo info;
    DWORD mode = 0;
    info.out_is_terminal = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    info.err_is_terminal = ::GetConsoleMode(err, &mode) != 0;
    CONSOLE_SCREEN_BUFFER_INFO screen;
    // The width is that of the visible window, not of the wider scroll buffer, and both edges
    // count: columns 0 to 119 give 120.
    if (info.err_is_terminal && ::GetConsoleScreenBufferInfo(err, &screen))
        info.err_columns = screen.srWindow.Right - screen.srWindow.Left + 1;
    return info;
}

unsigned usable_cores()
{
    DWORD_PTR process = 0, system = 0;
    // 0 stands for unknown; cores_available then asks the standard library instead.
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 0;
    // One bit stands for one allowed core: a mask of 0x0F gives 4.
    return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
}

}  // namespace ostrevo
