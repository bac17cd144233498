// The parts of the ZIP record layout that go beyond single values: the ZIP64 extra field and
// the CRC-32.
#include "engine/zip/zip_format.h"

#include <libdeflate.h>

namespace ostrevo::zip_format {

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

// libdeflate takes any length at once; it gives 0 for no buffer, so an empty piece keeps `crc`.
uint32_t crc32_add(uint32_t crc, const void* data, size_t size)
{
    return size == 0 ? crc : libdeflate_crc32(crc, data, size);
}

}  // namespace ostrevo::zip_format
