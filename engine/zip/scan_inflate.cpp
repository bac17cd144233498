// The bounded inflation of the salvage scan: a raw deflate stream inflated a few hundred
// compressed bytes at a time through a window of fixed size, up to the ratio limit and the
// scan's budget, noting how the output grows with the input, checksumming it and keeping as
// much of it as the caller holds.
#include "engine/zip/scan_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace ostrevo::zip_scan_detail {

namespace {

// Deflate cannot expand its input more than about 1032 times; inflation stops there, so
// neither a forged size nor a forged stream can make an entry grow beyond that.
constexpr uint64_t kMaxRatio = 1032;

// The output goes through a window of this size; only what is held is kept. It is larger than
// what kProgressStep compressed bytes can inflate to, so that a step never fills it.
constexpr size_t kWindow = size_t(1) << 20;

// The room the output is given at first: a bounded guess from the size the headers give. The
// room doubles each time the output fills it, up to the limit. The output stops short of the
// room's end only where it always has, so that the progress is noted at the same points
// whatever the output's window.
uint64_t first_room(uint64_t avail, uint64_t size_hint, uint64_t limit)
{
    const uint64_t guess = std::min<uint64_t>(size_hint, avail * 16 + 64 * 1024);
    return std::max<uint64_t>(std::min(guess, limit), 64);
}

Inflated::End end_of(int rc, uint64_t in_left)
{
    if (rc == Z_STREAM_END) return Inflated::End::stream_end;
    if ((rc == Z_OK || rc == Z_BUF_ERROR) && in_left == 0) return Inflated::End::ran_out;
    return Inflated::End::bad;
}

// Takes the window's new output: its checksum always, its bytes as far as `hold` allows.
void take_output(Inflated& r, const char* window, size_t n, uint64_t hold)
{
    r.crc = crc32_add(r.crc, window, n);
    r.produced += n;
    const uint64_t room = hold > r.out.size() ? hold - r.out.size() : 0;
    if (room < n) r.held_all = false;
    r.out.append(window, static_cast<size_t>(std::min<uint64_t>(room, n)));
}

// Inflates the raw deflate stream that starts at `from`, reading at most to the end of the
// file and producing at most `limit` bytes (`limited` tells whether it got there). The input
// goes in steps of kProgressStep bytes, after each of which the progress is noted: where
// damage makes the output wrong is found in the output, and the progress tells how much
// compressed data lay before it.
Inflated inflate_at(const Bytes& b, uint64_t from, uint64_t size_hint, uint64_t limit, uint64_t hold,
                    bool& limited)
{
    Inflated r;
    const uint64_t avail = b.size() - from;
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return r;
    std::string window(kWindow, '\0');
    uint64_t room = first_room(avail, size_hint, limit);
    uint64_t in_left = avail;
    const unsigned char* in = b.at(from);
    int rc = Z_OK;
    uint64_t released = 0;  // input whose pages were let go
    limited = false;
    r.progress.emplace_back(0, 0);
    while (true) {
        if (r.produced == room) {
            if (room >= limit) {
                limited = true;
                break;
            }
            room = std::min(room * 2, limit);
        }
        const uInt in_chunk = static_cast<uInt>(std::min<uint64_t>(in_left, kProgressStep));
        zs.next_in = const_cast<Bytef*>(in + (avail - in_left));
        zs.avail_in = in_chunk;
        const uInt out_chunk = static_cast<uInt>(std::min<uint64_t>(window.size(), room - r.produced));
        zs.next_out = reinterpret_cast<Bytef*>(window.data());
        zs.avail_out = out_chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        take_output(r, window.data(), out_chunk - zs.avail_out, hold);
        in_left -= in_chunk - zs.avail_in;
        if (avail - in_left - released >= kReleaseStep) {
            b.release(from + released, from + avail - in_left);
            released = avail - in_left;
        }
        if (r.progress.back().first != avail - in_left) r.progress.emplace_back(avail - in_left, r.produced);
        if (rc == Z_STREAM_END) break;
        if ((rc == Z_OK || rc == Z_BUF_ERROR) && in_left == 0 && zs.avail_out != 0) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    }
    inflateEnd(&zs);
    r.consumed = avail - in_left;
    r.end = end_of(rc, in_left);
    return r;
}

}  // namespace

InflateBudget::InflateBudget(uint64_t file_size, uint64_t held_budget)
    : compressed_(file_size * 8 + (uint64_t(64) << 20)),
      output_(file_size * kMaxRatio + (uint64_t(256) << 20)),
      held_(held_budget)
{
}

Inflated InflateBudget::inflate(const Bytes& b, uint64_t from, uint64_t size_hint, uint64_t hold)
{
    const uint64_t ratio_limit = (b.size() - from) * kMaxRatio + 1024;
    bool limited = false;
    Inflated inf = inflate_at(b, from, size_hint, std::min(ratio_limit, output_), hold, limited);
    // A stream that the budget stopped, not its own limit, says so.
    if (limited && output_ < ratio_limit && inf.end != Inflated::End::stream_end) inf.end = Inflated::End::budget;
    compressed_ -= std::min(compressed_, inf.consumed);
    output_ -= std::min<uint64_t>(output_, inf.produced);
    return inf;
}

}  // namespace ostrevo::zip_scan_detail

namespace ostrevo::zip_scan_detail {

std::string InflateBudget::collect(const Bytes& b, uint64_t from, uint64_t size_hint, uint64_t wanted)
{
    const uint64_t limit = std::min(wanted, held_);
    bool limited = false;
    Inflated inf = inflate_at(b, from, size_hint, limit, limit, limited);
    compressed_ -= std::min(compressed_, inf.consumed);
    return std::move(inf.out);
}

}  // namespace ostrevo::zip_scan_detail
