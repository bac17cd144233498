// Writes a PartMap as a new ZIP package.
//
// Every entry is deflated whole at level 6 with libdeflate and written at once, local header
// first, into a staging file that takes the final name only once it is complete and on disk;
// an entry still in the source goes over in pieces instead: its deflate stream as it is, or the
// data of a stored entry, which stays stored.
// An existing file is never replaced, not even one that appears between the choice of the name
// and the write, and a failed write (a full disk) leaves nothing under the final name.
//
// The archive's layout is fixed: the version, flag, attribute and ZIP64 fields below are those
// the package has always been written with, and only the deflate stream of an entry depends on
// the compressor; a stored entry needs version 1.0 (4.5 with ZIP64) and no forced ZIP64 sizes,
// its compressed size being its size.
#include "engine/zip/zip_writer.h"

#include <libdeflate.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/platform/platform.h"
#include "engine/platform/system_error.h"
#include "engine/report.h"
#include "engine/zip/zip_format.h"

namespace ostrevo {

using namespace zip_format;

namespace {

constexpr int DEFLATE_LEVEL = 6;

constexpr uint16_t MADE_BY = (3 << 8) | 63;  // Unix, ZIP format version 6.3
constexpr uint16_t NEEDS_STORE = 10;
constexpr uint16_t NEEDS_DEFLATE = 20;
constexpr uint16_t NEEDS_ZIP64 = 45;
constexpr uint32_t FILE_ATTRIBUTES = 0100666u << 16;    // a regular file, rw-rw-rw-
constexpr uint32_t FOLDER_ATTRIBUTES = 0040777u << 16;  // a folder, rwxrwxrwx

constexpr uint64_t MAX16 = 0xFFFFu;
// The largest entry whose deflated size is sure to fit 32 bits (size + ceil(size/16k)*5 + 6);
// a larger entry gets its ZIP64 sizes in the local header whatever it deflates to.
constexpr uint64_t MAX_DEFLATE_SIZE_32 = 4293656963u;

// Bytes gathered before a write to the file; entry data beyond this goes out directly.
constexpr size_t WRITE_BUFFER = 1 << 16;

[[noreturn]] void fail(const std::string& path, const std::string& reason)
{
    throw EngineError("Nie można zapisać pliku " + path + ": " + reason);
}

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF). Such a name is declared UTF-8; any other name is stored as its raw bytes.
bool is_utf8(std::string_view s)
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

enum class NameKind {
    plain,     // printable ASCII, tab, line feed and carriage return only
    utf8,      // other characters, in sequences shaped like UTF-8: flag bit 11
    code_page  // anything else
};

// How a stored name is declared: only sequences of the UTF-8 shape are looked at, not the
// values they encode, so an overlong form still counts as UTF-8 here.
NameKind name_kind(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    NameKind kind = NameKind::plain;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned c = p[i];
        if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t') continue;
        kind = NameKind::utf8;
        size_t more;
        if ((c & 0xE0) == 0xC0)
            more = 1;
        else if ((c & 0xF0) == 0xE0)
            more = 2;
        else if ((c & 0xF8) == 0xF0)
            more = 3;
        else
            return NameKind::code_page;
        if (i + more >= s.size()) return NameKind::code_page;
        for (size_t k = 1; k <= more; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return NameKind::code_page;
        i += more;
    }
    return kind;
}

// What is known of an entry before its data is written.
struct Entry
{
    std::string stored_name;  // the name field: the part name cut to its first 65535 bytes
    uint16_t flags = 0;
    uint16_t method = kDeflated;
    bool folder = false;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc = 0;
    uint64_t size = 0;
    uint64_t compressed = 0;
    uint64_t offset = 0;
};

// Decides each entry's name field and flags before anything is written, so that a name the
// package cannot hold fails the write before the file exists. `reason` gets the short text.
bool plan_entry(const std::string& name, bool empty, std::unordered_set<std::string>& stored, Entry& entry,
                std::string& reason)
{
    if (name.find('\0') != std::string::npos) {
        reason = "nazwa części zawiera znak NUL";
        return false;
    }
    const std::string cannot_add = "nie można dodać części " + name;
    // A name that is well-formed UTF-8 is declared so and must stay so once cut to the field.
    const bool declared_utf8 = is_utf8(name);
    entry.folder = !name.empty() && name.back() == '/' && empty;
    // The name field holds 16 bits of length: a longer name keeps what fits in them.
    entry.stored_name = name.substr(0, name.size() & MAX16);
    if (stored.count(name)) {
        reason = cannot_add + " (File already exists)";
        return false;
    }
    const NameKind kind = name_kind(entry.stored_name);
    if (declared_utf8 && kind == NameKind::code_page) {
        reason = cannot_add + " (Invalid argument)";
        return false;
    }
    entry.flags = kind == NameKind::utf8 ? kFlagUtf8Name : 0;
    stored.insert(entry.stored_name);
    return true;
}

// The local time of writing as a DOS date and time; years before 1980 count as 1980, and a
// time the system cannot convert as 1980-01-01 00:00.
void stamp_now(Entry& entry)
{
    const time_t now = std::time(nullptr);
    std::tm tm;
    if (!local_time(now, tm)) {
        entry.dos_date = (1 << 5) + 1;
        entry.dos_time = 0;
        return;
    }
    if (tm.tm_year < 80) tm.tm_year = 80;
    entry.dos_date =
        static_cast<uint16_t>(((tm.tm_year + 1900 - 1980) << 9) + ((tm.tm_mon + 1) << 5) + tm.tm_mday);
    entry.dos_time = static_cast<uint16_t>((tm.tm_hour << 11) + (tm.tm_min << 5) + (tm.tm_sec >> 1));
}

uint32_t field32(uint64_t v) { return v < kMark32 ? static_cast<uint32_t>(v) : kMark32; }

// The staging file's descriptor with a small write buffer and the running offset.
class Output
{
  public:
    Output(int fd, const std::string& path) : fd_(fd), path_(path) { buffer_.reserve(WRITE_BUFFER); }

    void write(const char* data, size_t size)
    {
        if (buffer_.size() + size > WRITE_BUFFER) flush();
        if (size >= WRITE_BUFFER)
            put(data, size);
        else
            buffer_.append(data, size);
        offset_ += size;
    }
    void write(const std::string& s) { write(s.data(), s.size()); }

    void flush()
    {
        if (buffer_.empty()) return;
        put(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    uint64_t offset() const { return offset_; }

  private:
    void put(const char* data, size_t size)
    {
        if (const int err = write_all(fd_, data, size)) fail(path_, system_error_text(err));
    }

    int fd_;
    const std::string& path_;
    std::string buffer_;
    uint64_t offset_ = 0;
};

struct CompressorFree
{
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The fields that the local header and the central record share, from the version needed to
// the CRC-32.
void put_entry_fields(RecordWriter& h, const Entry& e, bool zip64)
{
    h.u16(zip64 ? NEEDS_ZIP64 : e.method == kStored ? NEEDS_STORE : NEEDS_DEFLATE);
    h.u16(e.flags);
    h.u16(e.method);
    h.u16(e.dos_time);
    h.u16(e.dos_date);
    h.u32(e.crc);
}

void write_local_header(Output& out, const Entry& e, RecordWriter& h)
{
    const bool forced = e.method == kDeflated && e.size > MAX_DEFLATE_SIZE_32;
    const bool large = e.size >= kMark32 || e.compressed >= kMark32;
    h.clear();
    h.u32(kLocalSig);
    put_entry_fields(h, e, forced || large);
    // With ZIP64 sizes in the local header both 32-bit fields say so; a forced header of an
    // entry that fits keeps its real sizes beside them.
    h.u32(large ? kMark32 : e.compressed);
    h.u32(large ? kMark32 : e.size);
    h.u16(e.stored_name.size());
    h.u16(forced || large ? 20 : 0);
    h.raw(e.stored_name);
    if (forced || large) {
        h.u16(kZip64ExtraId);
        h.u16(16);
        h.u64(e.size);
        h.u64(e.compressed);
    }
    out.write(h.str());
}

void write_central_record(Output& out, const Entry& e, RecordWriter& h, bool& zip64)
{
    const bool forced = e.method == kDeflated && e.size > MAX_DEFLATE_SIZE_32;
    const bool large = e.size >= kMark32 || e.compressed >= kMark32 || e.offset >= kMark32;
    RecordWriter extra;
    if (large) {
        zip64 = true;
        RecordWriter fields;
        if (e.size > kMark32 || e.compressed > kMark32 || e.offset > kMark32) {
            if (e.size >= kMark32) fields.u64(e.size);
            if (e.compressed >= kMark32) fields.u64(e.compressed);
            if (e.offset >= kMark32) fields.u64(e.offset);
        }
        extra.u16(kZip64ExtraId);
        extra.u16(fields.str().size());
        extra.raw(fields.str());
    }
    h.clear();
    h.u32(kCentralSig);
    h.u16(MADE_BY);
    put_entry_fields(h, e, forced || large);
    h.u32(field32(e.compressed));
    h.u32(field32(e.size));
    h.u16(e.stored_name.size());
    h.u16(extra.str().size());
    h.u16(0);  // comment length
    h.u16(0);  // disk number
    h.u16(0);  // internal attributes
    h.u32(e.folder ? FOLDER_ATTRIBUTES : FILE_ATTRIBUTES);
    h.u32(field32(e.offset));
    h.raw(e.stored_name);
    h.raw(extra.str());
    out.write(h.str());
}

void write_end_records(Output& out, uint64_t count, uint64_t cd_offset, uint64_t cd_size, bool zip64)
{
    RecordWriter h;
    if (zip64 || cd_offset > kMark32 || count > MAX16) {
        h.u32(kEnd64Sig);
        h.u64(44);  // size of the rest of this record
        h.u16(NEEDS_ZIP64);
        h.u16(NEEDS_ZIP64);
        h.u32(0);
        h.u32(0);
        h.u64(count);
        h.u64(count);
        h.u64(cd_size);
        h.u64(cd_offset);
        h.u32(kLocatorSig);
        h.u32(0);
        h.u64(cd_offset + cd_size);
        h.u32(1);
    }
    h.u32(kEndSig);
    h.u32(0);  // this disk and the directory's disk
    h.u16(count >= MAX16 ? MAX16 : count);
    h.u16(count >= MAX16 ? MAX16 : count);
    h.u32(field32(cd_size));
    h.u32(field32(cd_offset));
    h.u16(0);  // no archive comment
    out.write(h.str());
}

// Writes a part still in the source with its stored bytes copied as they are, when they may be
// copied: its deflate stream, or the data of a stored entry, which stays stored; false
// otherwise, and nothing is written. `stored_crc` receives the CRC-32 of the bytes copied. The
// data of a stored entry are the part itself: when their CRC-32 is not the one its read found,
// the source changed since, and the write fails rather than give the copy other bytes.
bool copy_source_part(Output& out, Entry& e, RecordWriter& header, const SourcePart& source,
                      const std::string& name, const std::string& path, uint32_t& stored_crc)
{
    if (!source.deflated && !source.stored) return false;
    e.method = source.deflated ? kDeflated : kStored;
    e.crc = source.crc;
    e.compressed = source.deflated ? *source.deflated : source.size;
    write_local_header(out, e, header);
    uint32_t sum = 0;
    try {
        source.from->copy_bytes(source.data_offset, e.compressed, [&](const char* data, size_t size) {
            sum = crc32_add(sum, data, size);
            out.write(data, size);
        });
    } catch (const EngineError& err) {
        fail(path, err.what());
    }
    if (e.method == kStored && sum != source.crc) fail(path, "dane części " + name + " zmieniły się przy odczycie");
    stored_crc = sum;
    return true;
}

}  // namespace

PackedPart pack_part(const std::string& content)
{
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(DEFLATE_LEVEL));
    if (!compressor) throw std::bad_alloc();
    PackedPart packed;
    packed.size = content.size();
    packed.crc = crc32_of(content);
    // The bound is about the content's size; a buffer left uninitialised takes memory only where
    // the compressor writes, so that packing a large part does not hold it twice.
    const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), content.size());
    std::unique_ptr<char[]> buffer(new char[bound]);
    const size_t size =
        libdeflate_deflate_compress(compressor.get(), content.data(), content.size(), buffer.get(), bound);
    packed.deflated.assign(buffer.get(), size);
    return packed;
}

std::string unpack_part(const PackedPart& packed)
{
    struct DecompressorFree
    {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
    if (!d) throw std::bad_alloc();
    std::string content(packed.size, '\0');
    if (libdeflate_deflate_decompress(d.get(), packed.deflated.data(), packed.deflated.size(), content.data(),
                                      content.size(), nullptr) != LIBDEFLATE_SUCCESS)
        throw EngineError("Nie można odtworzyć części z pamięci podręcznej");
    return content;
}

void write_package(const PartMap& parts, const std::string& path, KnownStreams* copied)
{
    const auto& items = parts.items();
    std::vector<Entry> entries(items.size());
    std::unordered_set<std::string> stored;
    std::string reason;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& name = items[i].first;
        const PackedPart* packed = parts.packed_at(i);
        const SourcePart* source = parts.holds_bytes_at(i) ? nullptr : parts.source_at(i);
        // A packed part's bytes are not at hand, nor those of a part still in the source; their
        // recorded size tells whether they are empty.
        const uint64_t size = packed ? packed->size : source ? source->size : items[i].second.size();
        if (!plan_entry(name, size == 0, stored, entries[i], reason)) fail(path, reason);
        entries[i].size = size;
    }

    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(DEFLATE_LEVEL));
    if (!compressor) fail(path, "brak pamięci dla kompresji");

    // Only now is the file created.
    NewFile file(path);
    if (const int err = file.open(0666)) fail(path, system_error_text(err));
    Output out(file.fd(), path);

    std::unique_ptr<char[]> deflated;
    size_t deflated_capacity = 0;
    RecordWriter header;
    for (size_t i = 0; i < items.size(); ++i) {
        Entry& e = entries[i];
        stamp_now(e);
        e.offset = out.offset();
        if (const PackedPart* packed = parts.packed_at(i)) {
            // Deflated ahead, when no later step was going to change the part.
            e.crc = packed->crc;
            e.compressed = packed->deflated.size();
            write_local_header(out, e, header);
            out.write(packed->deflated);
            continue;
        }
        std::string from_source;  // a part still in the source whose stream is deflated anew
        if (const SourcePart* source = parts.source_at(i)) {
            uint32_t stored_crc = 0;
            if (copy_source_part(out, e, header, *source, items[i].first, path, stored_crc)) {
                // The analysis of the copy confirms a deflate stream by these bytes; a stored
                // entry it reads as it is.
                if (copied && e.method == kDeflated) (*copied)[items[i].first] = stored_crc;
                continue;
            }
            if (!parts.holds_bytes_at(i)) from_source = source->from->read(source->index);
        }
        const std::string& content = parts.holds_bytes_at(i) ? items[i].second : from_source;
        e.crc = crc32_of(content);
        const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), content.size());
        if (bound > deflated_capacity) {
            deflated.reset();
            deflated.reset(new char[bound]);
            deflated_capacity = bound;
        }
        e.compressed = libdeflate_deflate_compress(compressor.get(), content.data(), content.size(),
                                                   deflated.get(), bound);
        if (e.compressed == 0) fail(path, "błąd kompresji części " + items[i].first);
        write_local_header(out, e, header);
        out.write(deflated.get(), e.compressed);
    }
    deflated.reset();

    const uint64_t cd_offset = out.offset();
    bool zip64 = false;
    for (const Entry& e : entries) write_central_record(out, e, header, zip64);
    write_end_records(out, entries.size(), cd_offset, out.offset() - cd_offset, zip64);
    out.flush();

    if (const int err = file.commit()) {
        if (err == EEXIST) throw NameTakenError("Nie można zapisać pliku " + path + ": " + system_error_text(err));
        fail(path, system_error_text(err));
    }
}

}  // namespace ostrevo
