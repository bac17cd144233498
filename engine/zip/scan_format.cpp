// The field readers of the salvage scan that go beyond single values: ZIP64 extra fields and
// the CRC-32 of an entry's data.
#include "engine/zip/scan_format.h"

#include <zlib.h>

#include <algorithm>

namespace ostrevo::zip_scan_detail {

void apply_zip64(const Bytes& b, uint64_t extra, uint64_t extra_len, std::initializer_list<uint64_t*> fields)
{
    uint64_t x = 0;
    while (x + 4 <= extra_len) {
        const uint16_t id = b.u16(extra + x);
        const uint16_t len = b.u16(extra + x + 2);
        if (x + 4 + len > extra_len) return;
        if (id == 0x0001) {
            uint64_t k = 0;
            for (uint64_t* field : fields) {
                if (*field != kMark32) continue;
                if (k + 8 > len) return;
                *field = b.u64(extra + x + 4 + k);
                k += 8;
            }
            return;
        }
        x += 4 + len;
    }
}

uint32_t crc_of(std::string_view data)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t done = 0; done < data.size();) {
        const uInt chunk = static_cast<uInt>(std::min<size_t>(data.size() - done, 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + done), chunk);
        done += chunk;
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace ostrevo::zip_scan_detail
