// The record layout of a ZIP file, for every reader and writer of the container: the records'
// signatures and fixed sizes, the flags and methods the engine knows, little-endian fields read
// and written, the ZIP64 extended-information field and the CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ostrevo {
class MappedFile;
}

namespace ostrevo::zip_format {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocatorSig = 0x07064b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64Size = 56;
constexpr size_t kLocatorSize = 20;
// The end record, with a comment of at most 64 KiB, lies within this many bytes of the end.
constexpr size_t kEndSearch = 64 * 1024 + kEndSize;

// A 32-bit size or offset of this value is given in the ZIP64 extended-information field.
constexpr uint32_t kMark32 = 0xFFFFFFFFu;
constexpr uint16_t kZip64ExtraId = 0x0001;

// General-purpose flags.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;  // CRC-32 and sizes follow the data
constexpr uint16_t kFlagUtf8Name = 0x0800;

// Compression methods.
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

// Little-endian values at `p`.
inline uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

// A file's bytes read by position; `has` and `sig` check bounds, the others leave that to their
// caller. Over a mapped file, a reader that goes through a long range lets the pages behind it
// go with `release`, so that what the process holds does not grow with the file.
class Bytes
{
  public:
    explicit Bytes(const std::string& s) : p_(reinterpret_cast<const unsigned char*>(s.data())), n_(s.size())
    {
    }
    Bytes(const char* data, size_t size, const MappedFile* map)
        : p_(reinterpret_cast<const unsigned char*>(data)), n_(size), map_(map)
    {
    }
    size_t size() const { return n_; }
    bool has(uint64_t at, uint64_t len) const { return at <= n_ && len <= n_ - at; }
    uint16_t u16(uint64_t at) const { return le16(p_ + at); }
    uint32_t u32(uint64_t at) const { return le32(p_ + at); }
    uint64_t u64(uint64_t at) const { return le64(p_ + at); }
    bool sig(uint64_t at, uint32_t value) const { return has(at, 4) && u32(at) == value; }
    const unsigned char* at(uint64_t pos) const { return p_ + pos; }
    // Lets the pages of the mapped file between `from` and `to` go; nothing for bytes in memory.
    void release(uint64_t from, uint64_t to) const;
    // The first position from `from` up to `to` that holds `c`, or `to`; the steps passed over
    // are released.
    uint64_t find(unsigned char c, uint64_t from, uint64_t to) const;
    // The CRC-32 of the bytes from `from` to `to`, released as they are summed.
    uint32_t crc32(uint64_t from, uint64_t to) const;
    // The bytes from `from` to `to`, released as they are copied.
    std::string copy(uint64_t from, uint64_t to) const;

  private:
    const unsigned char* p_;
    size_t n_;
    const MappedFile* map_ = nullptr;
};

// How far a reader goes through the bytes before it releases what lies behind it.
constexpr uint64_t kReleaseStep = uint64_t(16) << 20;

// Little-endian fields appended to a record being written.
class RecordWriter
{
  public:
    void u16(uint64_t v)
    {
        out_.push_back(static_cast<char>(v & 0xFF));
        out_.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    void u32(uint64_t v)
    {
        u16(v & 0xFFFF);
        u16((v >> 16) & 0xFFFF);
    }
    void u64(uint64_t v)
    {
        u32(v & kMark32);
        u32(v >> 32);
    }
    void raw(std::string_view s) { out_.append(s); }
    const std::string& str() const { return out_; }
    void clear() { out_.clear(); }

  private:
    std::string out_;
};

// Which ZIP64 fields of an extra block give values: a record holds one, but where a writer put
// more, the directory's reader lets each later one fill what an earlier one left marked, and
// the salvage scan goes by the first.
enum class Zip64Fields { first, every };

// Reads the ZIP64 values of the extra block of `size` bytes at `extra`: each of `fields` that
// holds kMark32 takes, in order, the field's next 64-bit value while it has one. A field of the
// block that runs past its end ends the reading.
void read_zip64(const unsigned char* extra, uint64_t size, Zip64Fields which,
                std::initializer_list<uint64_t*> fields);

// The CRC-32 of `size` bytes at `data` continued from `crc`, which is 0 for the first bytes.
uint32_t crc32_add(uint32_t crc, const void* data, size_t size);
inline uint32_t crc32_of(std::string_view data) { return crc32_add(0, data.data(), data.size()); }

}  // namespace ostrevo::zip_format
