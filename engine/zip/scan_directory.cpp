// Finding the central directory for the salvage scan: the end record (and a ZIP64 one in
// front of it), the directory's place, and its records.
#include "engine/zip/scan_directory.h"

#include <algorithm>
#include <utility>

namespace ostrevo::zip_scan_detail {

namespace {

// The position of the last end record signature within the search range.
std::optional<uint64_t> find_end_record(const Bytes& b)
{
    const uint64_t n = b.size();
    const uint64_t from = n > kEndSearch ? n - kEndSearch : 0;
    for (uint64_t at = n - kEndSize + 1; at-- > from;)
        if (b.u32(at) == kEndSig) return at;
    return std::nullopt;
}

// The directory's size and offset as the end records give them, and where it ends: where the
// end records begin.
struct DirectoryPlace
{
    uint64_t size = 0;
    uint64_t offset = 0;
    uint64_t end = 0;
};

DirectoryPlace directory_place(const Bytes& b, uint64_t end)
{
    DirectoryPlace place;
    place.size = b.u32(end + 12);
    place.offset = b.u32(end + 16);
    uint64_t records_size = 0;
    if (end >= kLocatorSize + kEnd64Size && b.u32(end - kLocatorSize) == kLocatorSig) {
        const uint64_t rec = end - kLocatorSize - kEnd64Size;
        if (b.u32(rec) == kEnd64Sig) {
            place.size = b.u64(rec + 40);
            place.offset = b.u64(rec + 48);
            records_size = kLocatorSize + kEnd64Size;
        }
    }
    place.end = end - records_size;
    return place;
}

}  // namespace

uint64_t read_central_records(const Bytes& b, uint64_t at, uint64_t limit, std::vector<ZipEntry>& out)
{
    while (at + kCentralSize <= limit && b.u32(at) == kCentralSig) {
        const uint64_t name_len = b.u16(at + 28);
        const uint64_t extra_len = b.u16(at + 30);
        const uint64_t comment_len = b.u16(at + 32);
        if (at + kCentralSize + name_len + extra_len + comment_len > limit) break;
        ZipEntry r;
        r.flags = b.u16(at + 8);
        r.method = b.u16(at + 10);
        r.crc = b.u32(at + 16);
        r.compressed_size = b.u32(at + 20);
        r.size = b.u32(at + 24);
        r.local_offset = b.u32(at + 42);
        r.raw_name.assign(reinterpret_cast<const char*>(b.at(at + kCentralSize)), name_len);
        read_zip64(b.at(at + kCentralSize + name_len), extra_len, Zip64Fields::first,
                   {&r.size, &r.compressed_size, &r.local_offset});
        out.push_back(std::move(r));
        at += kCentralSize + name_len + extra_len + comment_len;
    }
    return at;
}

std::optional<Directory> directory_from_end_record(const Bytes& b)
{
    const uint64_t n = b.size();
    if (n < kEndSize) return std::nullopt;
    const std::optional<uint64_t> end = find_end_record(b);
    if (!end) return std::nullopt;
    const DirectoryPlace place = directory_place(b, *end);
    // The directory normally ends where the end records begin, which also gives the shift
    // of data prepended to the archive; failing that, it may stand where its offset says.
    std::vector<uint64_t> starts;
    if (place.size <= place.end) starts.push_back(place.end - place.size);
    if (place.offset < n) starts.push_back(place.offset);
    for (uint64_t start : starts) {
        if (!b.sig(start, kCentralSig)) continue;
        Directory dir;
        const uint64_t stop =
            read_central_records(b, start, std::min<uint64_t>(n, start + place.size), dir.records);
        dir.complete = stop == start + place.size;
        dir.shift = static_cast<int64_t>(start) - static_cast<int64_t>(place.offset);
        dir.end = std::min<uint64_t>(n, *end + kEndSize + b.u16(*end + 20));
        return dir;
    }
    return std::nullopt;
}

}  // namespace ostrevo::zip_scan_detail
