// The bounded inflation of the salvage scan: a raw deflate stream inflated a few hundred
// compressed bytes at a time into a buffer that grows as needed, up to the ratio limit and the
// scan's budget, noting how the output grows with the input.
#include "engine/zip/scan_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace ostrevo::zip_scan_detail {

namespace {

// Deflate cannot expand its input more than about 1032 times; inflation stops there, so
// neither a forged size nor a forged stream can make an entry grow beyond that.
constexpr uint64_t kMaxRatio = 1032;

// The first output buffer: a bounded guess from the size the headers give.
size_t first_buffer_size(uint64_t avail, uint64_t size_hint, uint64_t limit)
{
    const uint64_t guess = std::min<uint64_t>(size_hint, avail * 16 + 64 * 1024);
    return static_cast<size_t>(std::max<uint64_t>(std::min(guess, limit), 64));
}

Inflated::End end_of(int rc, uint64_t in_left)
{
    if (rc == Z_STREAM_END) return Inflated::End::stream_end;
    if ((rc == Z_OK || rc == Z_BUF_ERROR) && in_left == 0) return Inflated::End::ran_out;
    return Inflated::End::bad;
}

// Inflates the raw deflate stream that starts at `from`, reading at most to the end of the
// file. The output starts from a bounded guess and doubles as needed, up to the ratio limit
// and `output_left`. The input goes in steps of kProgressStep bytes, after each of which the
// progress is noted: where damage makes the output wrong is found in the output, and the
// progress tells how much compressed data lay before it.
Inflated inflate_at(const Bytes& b, uint64_t from, uint64_t size_hint, uint64_t output_left)
{
    Inflated r;
    const uint64_t avail = b.size() - from;
    const uint64_t limit = std::min(avail * kMaxRatio + 1024, output_left);
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return r;
    r.out.resize(first_buffer_size(avail, size_hint, limit));
    uint64_t produced = 0;
    uint64_t in_left = avail;
    const unsigned char* in = b.at(from);
    int rc = Z_OK;
    r.progress.emplace_back(0, 0);
    while (true) {
        if (produced == r.out.size()) {
            if (r.out.size() >= limit) break;
            r.out.resize(static_cast<size_t>(std::min<uint64_t>(r.out.size() * 2, limit)));
        }
        const uInt in_chunk = static_cast<uInt>(std::min<uint64_t>(in_left, kProgressStep));
        zs.next_in = const_cast<Bytef*>(in + (avail - in_left));
        zs.avail_in = in_chunk;
        const uInt out_chunk =
            static_cast<uInt>(std::min<uint64_t>(r.out.size() - produced, std::numeric_limits<uInt>::max()));
        zs.next_out = reinterpret_cast<Bytef*>(r.out.data() + produced);
        zs.avail_out = out_chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += out_chunk - zs.avail_out;
        in_left -= in_chunk - zs.avail_in;
        if (r.progress.back().first != avail - in_left) r.progress.emplace_back(avail - in_left, produced);
        if (rc == Z_STREAM_END) break;
        if ((rc == Z_OK || rc == Z_BUF_ERROR) && in_left == 0 && zs.avail_out != 0) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    }
    inflateEnd(&zs);
    r.out.resize(static_cast<size_t>(produced));
    r.consumed = avail - in_left;
    r.end = end_of(rc, in_left);
    return r;
}

}  // namespace

InflateBudget::InflateBudget(uint64_t file_size)
    : compressed_(file_size * 8 + (uint64_t(64) << 20)),
      // Office packages inflate to some tens of times their size; far beyond that lies a
      // bomb, whose entries then count as unreadable instead of filling the memory.
      output_(file_size * 200 + (uint64_t(256) << 20))
{
}

Inflated InflateBudget::inflate(const Bytes& b, uint64_t from, uint64_t size_hint)
{
    Inflated inf = inflate_at(b, from, size_hint, output_);
    compressed_ -= std::min(compressed_, inf.consumed);
    output_ -= std::min<uint64_t>(output_, inf.out.size());
    return inf;
}

}  // namespace ostrevo::zip_scan_detail
