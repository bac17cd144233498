// The sizes of an entry in the salvage scan: from the local header, the directory or the data
// descriptor, and the places where its data end and the next header begins.
#include "engine/zip/scan_entry_sizes.h"

#include <cstring>

namespace ostrevo::zip_scan_detail {

namespace {

// A header size that runs past the end of the stream (padding behind it) still gives the
// place of the next header.
uint64_t skip_padding(const Bytes& b, uint16_t method, uint16_t flags, uint64_t data, uint64_t data_end,
                      const EntrySizes& sizes)
{
    if (method == kDeflated && !(flags & kFlagDescriptor) && b.has(data, sizes.compressed) &&
        data + sizes.compressed > data_end) {
        const uint64_t after = data + sizes.compressed;
        if (after == b.size() || b.sig(after, kLocalSig) || b.sig(after, kCentralSig) ||
            b.sig(after, kEndSig))
            return after;
    }
    return data_end;
}

// Data descriptor: optional signature, CRC-32, then both sizes in 4 or 8 bytes. One that
// records the data's compressed size gives what the headers leave out; returns the position
// behind it, or nullopt when there is none at `data_end`.
std::optional<uint64_t> read_descriptor(const Bytes& b, uint64_t data, uint64_t data_end, uint64_t produced,
                                        EntrySizes& sizes)
{
    uint64_t at = data_end;
    if (b.sig(at, kDescriptorSig)) at += 4;
    const uint64_t packed = data_end - data;
    if (!b.has(at, 12) || b.u32(at + 4) != static_cast<uint32_t>(packed)) return std::nullopt;
    const bool wide = b.has(at, 20) && b.u64(at + 4) == packed && b.u64(at + 12) == produced;
    if (!sizes.crc_known) sizes.crc = b.u32(at);
    if (!sizes.sizes_known) {
        sizes.size = wide ? b.u64(at + 12) : b.u32(at + 8);
        sizes.sizes_known = true;
    }
    sizes.crc_known = true;
    return at + (wide ? 20 : 12);
}

}  // namespace

EntrySizes sizes_from_headers(uint16_t flags, uint32_t crc, uint64_t compressed, uint64_t size,
                              const ZipEntry* rec)
{
    EntrySizes sizes;
    sizes.crc = crc;
    sizes.compressed = compressed;
    sizes.size = size;
    sizes.sizes_known = !(flags & kFlagDescriptor) || compressed != 0 || size != 0;
    sizes.crc_known = !(flags & kFlagDescriptor) || crc != 0;
    if (rec && (!sizes.sizes_known || !sizes.crc_known)) {
        sizes.compressed = rec->compressed_size;
        sizes.size = rec->size;
        sizes.crc = rec->crc;
        sizes.sizes_known = sizes.crc_known = true;
    }
    return sizes;
}

std::optional<uint64_t> find_stored_end(const Bytes& b, uint64_t data)
{
    const uint64_t n = b.size();
    for (uint64_t at = data; at + 16 <= n; ++at) {
        at = b.find('P', at, n);
        if (at + 16 <= n && b.u32(at) == kDescriptorSig && b.u32(at + 8) == at - data) return at;
    }
    return std::nullopt;
}

uint64_t position_after_data(const Bytes& b, uint16_t method, uint16_t flags, uint64_t data,
                             uint64_t data_end, uint64_t produced, EntrySizes& sizes)
{
    const uint64_t next = skip_padding(b, method, flags, data, data_end, sizes);
    if (!(flags & kFlagDescriptor)) return next;
    return read_descriptor(b, data, data_end, produced, sizes).value_or(next);
}

}  // namespace ostrevo::zip_scan_detail
