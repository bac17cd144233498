#include "engine/zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/platform/platform.h"
#include "engine/zip/zip_format.h"

namespace ostrevo {

using namespace zip_format;

namespace {

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Code page 437, upper half, as Unicode code points.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Encodes one code point in one to four bytes, the lead byte telling the length. U+00C7 takes the
// second branch: 0xC0 | 3 and 0x80 | 7 give C3 87. Surrogates and values above 0x10FFFF are not
// checked here, so callers must pass valid code points.
void append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Keeps well-formed UTF-8 and turns every invalid sequence into U+FFFD, so that a name
// flagged as UTF-8 but stored otherwise still yields valid text.
std::string sanitize_utf8(const std::string& raw)
{
    std::string out;
    out.reserve(raw.size());
    const auto* s = bytes(raw);
    size_t i = 0;
    const size_t n = raw.size();
    while (i < n) {
        const unsigned char c = s[i];
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The lead byte fixes the length and gives the top bits of the code point. C0 and C1 are
        // left out because they could only start overlong forms of ASCII; they, stray continuation
        // bytes and F5 to FF keep `len` at 0 and are refused below.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        }
        // The length test comes before the loop, so a sequence cut off by the end of the name is
        // refused without reading past it.
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values beyond Unicode, which the byte patterns
        // alone let through. E0 80 AF, for instance, is well shaped but decodes to 0x2F, below the
        // 0x800 that three bytes must reach.
        if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                   (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        if (!ok) {
            append_utf8(out, 0xFFFD);
            // Only one byte is skipped, so a valid character right after a broken lead byte
            // survives: C3 41 becomes U+FFFD followed by "A".
            ++i;
            continue;
        }
        out.append(raw, i, len);
        i += len;
    }
    return out;
}

// The part name of an entry: UTF-8 when bit 11 is set, code page 437 otherwise; backslashes
// turned into forward slashes; each NUL written as the two characters "\0". A name never ends
// at a NUL, so that "a.xml\0x" is no second "a.xml"; since every stored backslash became a
// slash, the one left marks the NUL, which no other stored name can spell, and the name is
// unsafe to unpack as one holding a backslash. No NUL byte travels on in a name.
std::string decode_name(const std::string& raw, uint16_t flags)
{
    std::string name;
    if (flags & kFlagUtf8Name) {
        name = sanitize_utf8(raw);
    } else {
        name.reserve(raw.size());
        for (unsigned char c : raw) {
            if (c < 0x80)
                name += static_cast<char>(c);
            else
                append_utf8(name, kCp437High[c - 0x80]);
        }
    }
    std::replace(name.begin(), name.end(), '\\', '/');
    for (size_t nul = name.find('\0'); nul != std::string::npos; nul = name.find('\0', nul + 2))
        name.replace(nul, 1, "\\0");
    return name;
}

// Reads `len` bytes at `offset`; returns fewer when the file ends first.
std::string read_at(std::ifstream& file, uint64_t offset, uint64_t len)
{
    std::string out;
    // A read that met the end of the file leaves the stream in a failed state, in which later
    // reads would do nothing; the state is cleared on entry and again on each way out.
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file) {
        file.clear();
        return out;
    }
    // The whole length is allocated before reading, so callers must bound `len` first; here it is
    // a fixed record size, a 16-bit name length, a piece size or a value already checked against
    // the file size.
    out.resize(static_cast<size_t>(len));
    file.read(out.data(), static_cast<std::streamsize>(len));
    out.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    file.clear();
    return out;
}

// Measures by seeking to the end. A failed seek makes tellg return -1, which becomes 0, and
// find_end_record then reports that there is no end record.
uint64_t size_of(std::ifstream& file)
{
    file.clear();
    file.seekg(0, std::ios::end);
    const auto end = file.tellg();
    file.clear();
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

// Position of the end record within the file, or npos. `tail` receives the bytes searched.
size_t find_end_record(std::ifstream& file, uint64_t file_size, uint64_t& tail_start, std::string& tail)
{
    if (file_size < kEndSize) return std::string::npos;
    const uint64_t want = std::min<uint64_t>(file_size, kEndSearch);
    tail_start = file_size - want;
    tail = read_at(file, tail_start, want);
    if (tail.size() != want) return std::string::npos;
    const auto* t = bytes(tail);
    const size_t last = tail.size() - kEndSize;
    // The usual case is an end record without a comment, filling exactly the last 22 bytes.
    // Testing it first also keeps signature bytes that happen to lie inside that record's fields
    // from being picked by the backward search.
    if (le32(t + last) == kEndSig && le16(t + last + 20) == 0) return last;
    const std::string sig("PK\x05\x06", 4);
    // With a comment the record lies further back: in a 1000-byte file with a 10-byte comment it
    // starts at 968. Only the last signature is considered, and it must have 22 bytes from there
    // on, so callers can read every fixed field from `tail`.
    const size_t pos = tail.rfind(sig);
    if (pos == std::string::npos || pos + kEndSize > tail.size()) return std::string::npos;
    return pos;
}

}  // namespace

// Looks at the end record only. A true result does not promise that the directory is sound, so the
// ZipArchive constructor can still throw for the same file.
bool has_end_record(const std::string& path)
{
    std::ifstream file;
    open_for_reading(file, path);
    if (!file) return false;
    const uint64_t size = size_of(file);
    uint64_t tail_start = 0;
    std::string tail;
    return find_end_record(file, size, tail_start, tail) != std::string::npos;
}

ZipArchive::ZipArchive(const std::string& path) : path_(path)
{
    open_for_reading(file_, path);
    if (!file_) throw EngineError("Nie można otworzyć pliku: " + path);
    file_size_ = size_of(file_);
    uint64_t tail_start = 0;
    std::string tail;
    const size_t end_pos = find_end_record(file_, file_size_, tail_start, tail);
    if (end_pos == std::string::npos)
        throw DirectoryError("Plik nie jest archiwum ZIP (brak rekordu końca katalogu): " + path);
    const auto* end = bytes(tail) + end_pos;
    const uint64_t end_offset = tail_start + end_pos;

    uint64_t count = le16(end + 10);
    uint64_t cd_size = le32(end + 12);
    uint64_t cd_offset = le32(end + 16);
    uint64_t records_size = kEndSize;  // bytes of end records that follow the directory

    // A ZIP64 locator right before the end record points to the ZIP64 end record, which
    // carries the sizes that do not fit the classic record.
    if (end_offset >= kLocatorSize) {
        const std::string loc = read_at(file_, end_offset - kLocatorSize, kLocatorSize);
        if (loc.size() == kLocatorSize && le32(bytes(loc)) == kLocatorSig) {
            if (end_offset < kLocatorSize + kEnd64Size)
                throw DirectoryError("Uszkodzony katalog centralny ZIP64: brak rekordu końca ZIP64");
            const std::string rec = read_at(file_, end_offset - kLocatorSize - kEnd64Size, kEnd64Size);
            if (rec.size() != kEnd64Size || le32(bytes(rec)) != kEnd64Sig)
                throw DirectoryError("Uszkodzony katalog centralny ZIP64: błędny rekord końca ZIP64");
            count = le64(bytes(rec) + 32);
            cd_size = le64(bytes(rec) + 40);
            cd_offset = le64(bytes(rec) + 48);
            records_size += kLocatorSize + kEnd64Size;
        }
    }

    // Data prepended to the archive shifts every offset; the directory ends where the end
    // records begin, which gives the shift.
    const uint64_t dir_end = end_offset + kEndSize - records_size;
    if (cd_size > dir_end || cd_offset > dir_end - cd_size)
        throw DirectoryError("Uszkodzony katalog centralny ZIP: nieprawidłowe położenie katalogu");
    const uint64_t shift = dir_end - cd_size - cd_offset;
    const uint64_t cd_start = cd_offset + shift;

    // The directory is read by its size; the entry count of the end record only sizes the
    // list, since writers get it wrong where the directory itself is sound.
    const std::string cd = read_at(file_, cd_start, cd_size);
    if (cd.size() != cd_size) throw DirectoryError("Uszkodzony katalog centralny ZIP: katalog jest ucięty");
    const auto* p = bytes(cd);
    size_t at = 0;
    entries_.reserve(static_cast<size_t>(std::min<uint64_t>(count, cd_size / kCentralSize + 1)));
    while (at < cd.size()) {
        if (cd.size() - at < kCentralSize)
            throw DirectoryError("Uszkodzony katalog centralny ZIP: ucięty rekord wpisu");
        const auto* h = p + at;
        if (le32(h) != kCentralSig)
            throw DirectoryError("Uszkodzony katalog centralny ZIP: błędna sygnatura rekordu wpisu");
        ZipEntry e;
        e.flags = le16(h + 8);
        e.method = le16(h + 10);
        e.crc = le32(h + 16);
        e.compressed_size = le32(h + 20);
        e.size = le32(h + 24);
        const size_t name_len = le16(h + 28);
        const size_t extra_len = le16(h + 30);
        const size_t comment_len = le16(h + 32);
        e.local_offset = le32(h + 42);
        if (cd.size() - at - kCentralSize < name_len + extra_len + comment_len)
            throw DirectoryError("Uszkodzony katalog centralny ZIP: ucięty rekord wpisu");
        e.raw_name.assign(cd, at + kCentralSize, name_len);
        read_zip64(h + kCentralSize + name_len, extra_len, Zip64Fields::every,
                   {&e.size, &e.compressed_size, &e.local_offset});
        e.local_offset += shift;
        e.name = decode_name(e.raw_name, e.flags);
        entries_.push_back(std::move(e));
        at += kCentralSize + name_len + extra_len + comment_len;
    }
    for (size_t i = 0; i < entries_.size(); ++i) last_index_[entries_[i].name] = i;
}

std::vector<std::string> ZipArchive::names() const
{
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.name);
    return out;
}

size_t ZipArchive::last_index_of(const std::string& name) const
{
    const auto it = last_index_.find(name);
    return it == last_index_.end() ? std::string::npos : it->second;
}

std::string ZipArchive::read(const std::string& name)
{
    const size_t index = last_index_of(name);
    if (index == std::string::npos)
        throw EntryReadError(name, "KeyError", false, "Brak wpisu w archiwum: " + name);
    return read(index);
}

std::unique_ptr<ZipEntryStream> ZipArchive::open(size_t index)
{
    // The stream's constructor is private and open to ZipArchive as a friend, which
    // std::make_unique could not use. An index out of range throws std::out_of_range from at(),
    // not EntryReadError.
    return std::unique_ptr<ZipEntryStream>(new ZipEntryStream(file_, file_size_, entries_.at(index)));
}

std::string ZipArchive::read(size_t index)
{
    const auto stream = open(index);
    // Start from the declared size, but never from more than a modest multiple of the stored
    // bytes: the buffer doubles while reading, so a true size costs a few doublings at most,
    // and a forged size cannot force a huge allocation. The stored bytes lie in the file, so
    // the file's size bounds them whatever the entry declares.
    const ZipEntry& e = stream->entry();
    const uint64_t hint = std::min(e.compressed_size, file_size_) * 16 + 64 * 1024;
    // The floor of 64 keeps the buffer from being empty, since doubling zero would never make
    // room. An entry of 1000 stored bytes has a hint of 81536, so a declared size of 4 GiB still
    // starts at 81536 bytes.
    std::string out(static_cast<size_t>(std::max<uint64_t>(std::min(e.size, hint), 64)), '\0');
    size_t at = 0;
    while (true) {
        // The buffer also grows when the content has just filled it exactly: the end and the
        // CRC-32 check come only with a read that has room and returns 0. A 100-byte entry
        // therefore grows its buffer to 200 before that last call.
        if (at == out.size()) out.resize(out.size() * 2);
        const size_t got = stream->read(out.data() + at, out.size() - at);
        if (got == 0) break;
        at += got;
    }
    out.resize(at);
    return out;
}

namespace {
constexpr size_t kPackedPiece = 64 * 1024;
}

// Builds the error without throwing it; callers throw the result. Its entry_check() is true,
// unlike the errors for encryption, method and inflating.
EntryReadError ZipEntryStream::check_failed(const std::string& why) const
{
    return EntryReadError(entry_.name, "BadZipFile", true, why + ": " + entry_.name);
}

ZipEntryStream::ZipEntryStream(std::ifstream& file, uint64_t file_size, const ZipEntry& e)
    : file_(file), entry_(e)
{
    const std::string local = read_at(file_, e.local_offset, kLocalSize);
    if (local.size() != kLocalSize) throw check_failed("Ucięty nagłówek lokalny wpisu");
    if (le32(bytes(local)) != kLocalSig) throw check_failed("Błędna sygnatura nagłówka lokalnego wpisu");
    const uint64_t name_len = le16(bytes(local) + 26);
    const uint64_t extra_len = le16(bytes(local) + 28);
    const std::string local_name = read_at(file_, e.local_offset + kLocalSize, name_len);
    if (local_name.size() != name_len) throw check_failed("Ucięty nagłówek lokalny wpisu");
    if (local_name != e.raw_name) throw check_failed("Nagłówek lokalny wskazuje inny plik niż katalog");

    if (e.flags & kFlagEncrypted)
        throw EntryReadError(e.name, "EncryptedEntry", false, "Wpis jest zaszyfrowany: " + e.name);
    if (e.method != kStored && e.method != kDeflated)
        throw EntryReadError(e.name, "UnsupportedMethod", false,
                             "Nieobsługiwana metoda kompresji " + std::to_string(e.method) + ": " + e.name);

    next_offset_ = e.local_offset + kLocalSize + name_len + extra_len;
    data_offset_ = next_offset_;
    packed_left_ = std::min<uint64_t>(e.compressed_size, file_size);
    crc_ = 0;
    if (e.method == kDeflated) {
        if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK)
            throw EntryReadError(e.name, "DataError", false, "Nie można zdekompresować wpisu: " + e.name);
        inflating_ = true;
    }
}

ZipEntryStream::~ZipEntryStream()
{
    if (inflating_) inflateEnd(&zs_);
}

// Reads the next piece of stored bytes; the file may end before the recorded size.
size_t ZipEntryStream::fill_input()
{
    // Replaces the buffer, so it is called only when the previous piece is used up. An entry of
    // 100000 stored bytes comes as 65536 and then 34464.
    input_ = read_at(file_, next_offset_, std::min<uint64_t>(packed_left_, kPackedPiece));
    input_at_ = 0;
    next_offset_ += input_.size();
    // A short read means the file has ended; setting the rest to 0 stops callers from asking again
    // for bytes that will not come.
    packed_left_ =
        input_.size() < std::min<uint64_t>(packed_left_, kPackedPiece) ? 0 : packed_left_ - input_.size();
    return input_.size();
}

size_t ZipEntryStream::read(char* out, size_t n)
{
    if (ended_ || n == 0) return 0;
    n = std::min<size_t>(n, std::numeric_limits<uInt>::max());
    size_t got = 0;
    bool done = false;
    if (entry_.method == kStored) {
        if (input_at_ == input_.size() && packed_left_ > 0) fill_input();
        got = std::min(n, input_.size() - input_at_);
        std::memcpy(out, input_.data() + input_at_, got);
        input_at_ += got;
        done = got == 0;
    } else if (!inflating_) {
        done = true;  // the deflate stream ended with the last piece
    } else {
        while (true) {
            if (input_at_ == input_.size() && packed_left_ > 0) fill_input();
            zs_.next_in = reinterpret_cast<Bytef*>(input_.data() + input_at_);
            zs_.avail_in = static_cast<uInt>(input_.size() - input_at_);
            zs_.next_out = reinterpret_cast<Bytef*>(out);
            zs_.avail_out = static_cast<uInt>(n);
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            input_at_ = input_.size() - zs_.avail_in;
            got = n - zs_.avail_out;
            if (rc == Z_STREAM_END) {
                deflate_stream_size_ = next_offset_ - data_offset_ - (input_.size() - input_at_);
                done = got == 0;
                if (!done) {
                    // The next call reports the end.
                    inflateEnd(&zs_);
                    inflating_ = false;
                    input_.clear();
                    input_at_ = 0;
                    packed_left_ = 0;
                }
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                const std::string detail = zs_.msg ? zs_.msg : "błędne dane";
                throw EntryReadError(entry_.name, "DataError", false,
                                     "Nie można zdekompresować wpisu " + entry_.name + " (" + detail + ")");
            }
            if (got > 0) break;
            // A stream that merely stops short (the stored bytes end before its last block)
            // yields less than was written: the CRC-32 tells, as for a cut stored entry.
            if (rc == Z_BUF_ERROR && input_at_ == input_.size() && packed_left_ == 0) {
                done = true;
                break;
            }
            if (rc == Z_BUF_ERROR && input_at_ < input_.size()) {
                done = true;  // no progress although input is left: nothing more comes out
                break;
            }
        }
    }
    if (got > 0) {
        crc_ = crc32_add(crc_, out, got);
        produced_ += got;
        return got;
    }
    if (done) {
        ended_ = true;
        if (crc_ != entry_.crc) throw check_failed("Błąd CRC-32 wpisu");
        verified_ = true;
    }
    return 0;
}

bool ZipEntryStream::confirm_stored(uint32_t stored_crc)
{
    if (entry_.method != kDeflated || !inflating_ || produced_ != 0 || !input_.empty()) return false;
    const uint64_t expected = packed_left_;
    if (expected != entry_.compressed_size) return false;
    uint32_t sum = 0;
    uint64_t read = 0;
    while (packed_left_ > 0) {
        const size_t got = fill_input();
        if (got == 0) break;
        sum = crc32_add(sum, input_.data(), got);
        read += got;
    }
    input_.clear();
    input_at_ = 0;
    inflateEnd(&zs_);
    inflating_ = false;
    ended_ = true;
    if (read != expected || sum != stored_crc) return false;
    crc_ = entry_.crc;
    produced_ = entry_.size;
    deflate_stream_size_ = expected;
    verified_ = true;
    return true;
}

// Discards the content but still goes through read(), so the CRC-32 is checked as in a full read.
// After an earlier partial read only the remaining bytes are counted.
uint64_t ZipEntryStream::drain()
{
    uint64_t left = 0;
    char piece[kPackedPiece];
    while (const size_t got = read(piece, sizeof piece)) left += got;
    return left;
}

}  // namespace ostrevo

namespace ostrevo {

// Uses the same decoding as the directory entries, so a name decoded here matches the keys that
// last_index_of looks up.
std::string decode_entry_name(const std::string& raw, uint16_t flags) { return decode_name(raw, flags); }

}  // namespace ostrevo
