// Inflating an entry's deflate stream for the salvage scan within bounds: no entry grows
// beyond what deflate can expand its bytes to, the output is checksummed as it goes and held
// only as far as the caller asks, and the whole scan stays within its budgets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/zip/zip_format.h"

namespace ostrevo::zip_scan_detail {

using namespace zip_format;

// How finely the inflation notes its progress, in compressed bytes.
constexpr uint64_t kProgressStep = 256;

struct Inflated
{
    std::string out;        // the first bytes of the output, as many as were to be held
    bool held_all = true;   // `out` is the whole output
    uint64_t produced = 0;  // bytes of output
    uint32_t crc = 0;       // CRC-32 of the whole output
    uint64_t consumed = 0;
    // (compressed bytes read, output bytes) at least every kProgressStep compressed bytes
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    // `budget`: the scan's budget of inflated output stopped the stream before it ended.
    enum class End { stream_end, ran_out, bad, budget } end = End::bad;
};

// What the scan may still inflate, over all its entries. Entries that a damaged region makes
// overlap are each inflated on their own; budgets of a few times the file for the compressed
// bytes, and of what deflate can expand the file to for the output, keep that work bounded
// whatever the file holds, while no package whose entries lie one after another reaches them.
// What the scan holds of entries that did not read whole has a budget of its own.
class InflateBudget
{
  public:
    InflateBudget(uint64_t file_size, uint64_t held_budget);
    bool spent() const { return compressed_ == 0 || output_ == 0; }
    // Inflates the raw deflate stream that starts at `from`, reading at most to the end of the
    // file, and holds at most `hold` bytes of its output; charges what was read and produced.
    // `size_hint` (0 for none) is the size the headers give.
    Inflated inflate(const Bytes& b, uint64_t from, uint64_t size_hint, uint64_t hold);
    // The first `wanted` bytes of the output of the stream at `from`, read again, as many of
    // them as may still be held; charges the compressed bytes read.
    std::string collect(const Bytes& b, uint64_t from, uint64_t size_hint, uint64_t wanted);
    // What may still be held of entries that did not read whole.
    uint64_t held_left() const { return held_; }
    void hold(uint64_t bytes) { held_ -= std::min(held_, bytes); }

  private:
    uint64_t compressed_;  // compressed bytes the scan may still inflate
    uint64_t output_;      // bytes the scan may still inflate them into
    uint64_t held_;        // output the scan may still hold
};

}  // namespace ostrevo::zip_scan_detail
