// Sizing an entry for the salvage scan: the sizes and CRC-32 its headers record, where the
// data of a stored entry without sizes end, and where the walk goes on behind the data.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/zip/zip_format.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo::zip_scan_detail {

using namespace zip_format;

// What is known of an entry's data before they are read, and after its data descriptor.
struct EntrySizes
{
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;  // uncompressed
    bool sizes_known = false;
    bool crc_known = false;
};

// Sizes and CRC-32 from the local header's fields, else from the directory's record `rec`;
// what neither gives is left to a data descriptor behind the data.
EntrySizes sizes_from_headers(uint16_t flags, uint32_t crc, uint64_t compressed, uint64_t size,
                              const ZipEntry* rec);

// Where the data of a stored entry with a data descriptor end: at a descriptor that records
// the distance from the data's start as its compressed size. Nullopt when there is none.
std::optional<uint64_t> find_stored_end(const Bytes& b, uint64_t data);

// Where the walk goes on behind an entry's data, which run from `data` to `data_end` and
// came out as `produced` bytes. Fills in from a data descriptor what `sizes` leave out.
uint64_t position_after_data(const Bytes& b, uint16_t method, uint16_t flags, uint64_t data,
                             uint64_t data_end, uint64_t produced, EntrySizes& sizes);

}  // namespace ostrevo::zip_scan_detail
