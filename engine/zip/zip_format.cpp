// The parts of the ZIP record layout that go beyond single values: the ZIP64 extra field and
// the CRC-32.
#include "engine/zip/zip_format.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "engine/platform/platform.h"

namespace ostrevo::zip_format {

// Fills marked sizes and offsets from ZIP64 extra data, and searches, sums or copies long byte
// ranges in pieces of at most kReleaseStep. The range walks treat `to` as exclusive and hand
// finished pieces to release, which does nothing without a map. The checksum is carried from piece
// to piece through crc32_add, so the split does not change it.
void read_zip64(const unsigned char* extra, uint64_t size, Zip64Fields which,
                std::initializer_list<uint64_t*> fields)
{
    uint64_t x = 0;
    while (x + 4 <= size) {
        const uint16_t id = le16(extra + x);
        const uint16_t len = le16(extra + x + 2);
        if (x + 4 + len > size) return;
        if (id == kZip64ExtraId) {
            const unsigned char* values = extra + x + 4;
            uint64_t k = 0;
            for (uint64_t* field : fields) {
                // An unmarked field uses up no value: with only the first and third of three
                // fields marked, the third takes bytes 8 to 15.
                if (*field != kMark32) continue;
                if (k + 8 > len) break;
                *field = le64(values + k);
                k += 8;
            }
            if (which == Zip64Fields::first) return;
        }
        x += 4 + len;
    }
}

void Bytes::release(uint64_t from, uint64_t to) const
{
    // The order test also keeps the unsigned length from wrapping.
    if (map_ && to > from) map_->release(from, to - from);
}

uint64_t Bytes::find(unsigned char c, uint64_t from, uint64_t to) const
{
    while (from < to) {
        const uint64_t end = std::min(to, from + kReleaseStep);
        if (const void* p = std::memchr(p_ + from, c, static_cast<size_t>(end - from)))
            return static_cast<uint64_t>(static_cast<const unsigned char*>(p) - p_);
        // A piece holding a match has already returned above and stays unreleased, as does a short
        // last piece.
        if (end - from == kReleaseStep) release(from, end);
        from = end;
    }
    return to;
}

uint32_t Bytes::crc32(uint64_t from, uint64_t to) const
{
    uint32_t crc = 0;
    while (from < to) {
        const uint64_t end = std::min(to, from + kReleaseStep);
        crc = crc32_add(crc, p_ + from, static_cast<size_t>(end - from));
        // A 40 MiB range is summed as 16, 16 and 8 MiB; the last 8 are not released here.
        if (end - from == kReleaseStep) release(from, end);
        from = end;
    }
    return crc;
}

std::string Bytes::copy(uint64_t from, uint64_t to) const
{
    std::string out;
    // Needs `from` <= `to`, or the difference wraps to a huge reservation.
    out.reserve(static_cast<size_t>(to - from));
    while (from < to) {
        const uint64_t end = std::min(to, from + kReleaseStep);
        out.append(reinterpret_cast<const char*>(p_ + from), static_cast<size_t>(end - from));
        release(from, end);
        from = end;
    }
    return out;
}

// libdeflate takes any length at once; it gives 0 for no buffer, so an empty piece keeps `crc`.
uint32_t crc32_add(uint32_t crc, const void* data, size_t size)
{
    return size == 0 ? crc : libdeflate_crc32(crc, data, size);
}

}  // namespace ostrevo::zip_format
