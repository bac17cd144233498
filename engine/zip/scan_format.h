// The record layout of a ZIP file as the salvage scan reads it, and the bounds-checked view
// of the file's bytes it reads through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ostrevo::zip_scan_detail {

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
constexpr uint32_t kMark32 = 0xFFFFFFFFu;

// Little-endian reads from the file's bytes; `has` and `sig` check bounds, the others leave
// that to their caller.
class Bytes
{
  public:
    explicit Bytes(const std::string& s) : p_(reinterpret_cast<const unsigned char*>(s.data())), n_(s.size())
    {
    }
    size_t size() const { return n_; }
    bool has(uint64_t at, uint64_t len) const { return at <= n_ && len <= n_ - at; }
    uint16_t u16(uint64_t at) const { return static_cast<uint16_t>(p_[at] | (p_[at + 1] << 8)); }
    uint32_t u32(uint64_t at) const
    {
        return static_cast<uint32_t>(p_[at]) | (static_cast<uint32_t>(p_[at + 1]) << 8) |
               (static_cast<uint32_t>(p_[at + 2]) << 16) | (static_cast<uint32_t>(p_[at + 3]) << 24);
    }
    uint64_t u64(uint64_t at) const { return u32(at) | (static_cast<uint64_t>(u32(at + 4)) << 32); }
    bool sig(uint64_t at, uint32_t value) const { return has(at, 4) && u32(at) == value; }
    const unsigned char* at(uint64_t pos) const { return p_ + pos; }

  private:
    const unsigned char* p_;
    size_t n_;
};

// Values of a ZIP64 extended-information field: each of `fields` that holds the 32-bit
// marker is replaced, in order, by the next 64-bit value of the field.
void apply_zip64(const Bytes& b, uint64_t extra, uint64_t extra_len, std::initializer_list<uint64_t*> fields);

// The CRC-32 of `data`, fed to zlib in pieces its 32-bit lengths can hold.
uint32_t crc_of(std::string_view data);

}  // namespace ostrevo::zip_scan_detail
