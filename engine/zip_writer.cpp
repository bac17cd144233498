// Writes a PartMap as a new ZIP package.
//
// The archive is built whole in memory by libzip and only then written out, through a staging
// file that takes the final name only once it is complete and on disk. An existing file is
// never replaced, not even one that appears between the choice of the name and the write, and
// a failed build or write (a full disk) leaves nothing under the final name.
#include "engine/zip_writer.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "engine/new_file.h"
#include "engine/report.h"
#include "engine/unique_fd.h"

namespace ostrevo {

namespace {

constexpr zip_uint32_t DEFLATE_LEVEL = 6;

// The end record of an archive without entries: libzip writes no file at all for one.
constexpr char EMPTY_ARCHIVE[22] = {'P', 'K', 5, 6};

constexpr size_t CHUNK = 1 << 16;

[[noreturn]] void fail(const std::string& path, const std::string& reason)
{
    throw EngineError("Nie można zapisać pliku " + path + ": " + reason);
}

std::string errno_reason(int err)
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

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF). libzip refuses such a name as UTF-8, so it is then stored as raw bytes.
bool is_utf8(const std::string& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        size_t len;
        unsigned min;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

struct SourceFree
{
    // Also closes a source left open for reading by a failure.
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

struct ArchiveDiscard
{
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscard>;

void write_all(int fd, const char* data, size_t size, const std::string& path)
{
    if (const int err = ostrevo::write_all(fd, data, size)) fail(path, errno_reason(err));
}

// Adds every part in map order to the open archive. The entry sources point at the map's
// bytes, which outlive the archive, so nothing is copied before compression.
void add_parts(zip_t* za, const PartMap& parts, const std::string& path)
{
    for (const auto& [name, content] : parts.items()) {
        if (name.find('\0') != std::string::npos) fail(path, "nazwa części zawiera znak NUL");
        // Plain ASCII names get no flag either way; other names are declared UTF-8 so that
        // libzip sets flag bit 11. A name that is not even UTF-8 keeps its bytes, unflagged.
        const zip_flags_t enc = is_utf8(name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_GUESS;
        const bool folder = !name.empty() && name.back() == '/' && content.empty();
        zip_int64_t index;
        if (folder) {
            index = zip_dir_add(za, name.c_str(), enc);
        } else {
            zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
            if (!src) fail(path, std::string("błąd biblioteki ZIP (") + zip_strerror(za) + ")");
            index = zip_file_add(za, name.c_str(), src, enc);
            if (index < 0) zip_source_free(src);
        }
        if (index < 0) fail(path, "nie można dodać części " + name + " (" + zip_strerror(za) + ")");
        const auto at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(za, at, ZIP_CM_DEFLATE, DEFLATE_LEVEL) != 0 ||
            zip_file_set_mtime(za, at, std::time(nullptr), 0) != 0)
            fail(path, "nie można dodać części " + name + " (" + zip_strerror(za) + ")");
    }
}

}  // namespace

void write_package(const PartMap& parts, const std::string& path)
{
    zip_error_t error;
    zip_error_init(&error);
    SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) {
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        fail(path, "błąd biblioteki ZIP (" + reason + ")");
    }
    // The archive must not free the buffer when it closes: the finished bytes are read from it.
    zip_source_keep(buffer.get());
    ArchivePtr archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive) {
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_source_free(buffer.get());  // drops the reference kept above
        fail(path, "błąd biblioteki ZIP (" + reason + ")");
    }
    zip_error_fini(&error);

    add_parts(archive.get(), parts, path);
    // Compression happens here, entry by entry, into the memory buffer.
    if (zip_close(archive.get()) != 0)
        fail(path, std::string("błąd kompresji (") + zip_strerror(archive.get()) + ")");
    archive.release();

    // Only now is the file created.
    NewFile file(path);
    if (const int err = file.open(0666)) fail(path, errno_reason(err));

    if (parts.size() == 0) {
        // libzip removes the buffer of an archive without entries instead of closing it.
        write_all(file.fd(), EMPTY_ARCHIVE, sizeof EMPTY_ARCHIVE, path);
    } else {
        if (zip_source_open(buffer.get()) != 0)
            fail(path, std::string("błąd biblioteki ZIP (") +
                           zip_error_strerror(zip_source_error(buffer.get())) + ")");
        std::unique_ptr<char[]> chunk(new char[CHUNK]);
        for (;;) {
            const zip_int64_t n = zip_source_read(buffer.get(), chunk.get(), CHUNK);
            if (n < 0)
                fail(path, std::string("błąd biblioteki ZIP (") +
                               zip_error_strerror(zip_source_error(buffer.get())) + ")");
            if (n == 0) break;
            write_all(file.fd(), chunk.get(), static_cast<size_t>(n), path);
        }
        zip_source_close(buffer.get());
    }

    if (const int err = file.commit()) fail(path, errno_reason(err));
}

}  // namespace ostrevo
