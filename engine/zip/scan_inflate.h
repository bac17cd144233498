// Inflating an entry's deflate stream for the salvage scan within bounds: no entry grows
// beyond what deflate can expand its bytes to, and the whole scan stays within a budget.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/zip/scan_format.h"

namespace ostrevo::zip_scan_detail {

// How finely the inflation notes its progress, in compressed bytes.
constexpr uint64_t kProgressStep = 256;

struct Inflated
{
    std::string out;
    uint64_t consumed = 0;
    // (compressed bytes read, output bytes) at least every kProgressStep compressed bytes
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    enum class End { stream_end, ran_out, bad } end = End::bad;
};

// What the scan may still inflate, over all its entries. Entries that a damaged region makes
// overlap are each inflated on their own; a budget of a few times the file keeps that work
// bounded whatever the file holds.
class InflateBudget
{
  public:
    explicit InflateBudget(uint64_t file_size);
    bool spent() const { return compressed_ == 0 || output_ == 0; }
    // Inflates the raw deflate stream that starts at `from`, reading at most to the end of the
    // file and producing at most what the budget has left, and charges what was read and
    // produced. `size_hint` (0 for none) sizes the first buffer.
    Inflated inflate(const Bytes& b, uint64_t from, uint64_t size_hint);

  private:
    uint64_t compressed_;  // compressed bytes the scan may still inflate
    uint64_t output_;      // bytes the scan may still inflate them into
};

}  // namespace ostrevo::zip_scan_detail
