// Reading a damaged deflate stream on past its damage: a search, behind the point where the
// stream failed, for a place where a block starts and the blocks from there decode to sound
// text, and a small inflater of its own that decodes from such a place without the output
// that came before it. Back-references into that lost output give bytes that are not known,
// unless the output ahead of the run's start is known after all and the run can be placed
// behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevo {

// A run of blocks decoded from a block start found after damage. Its output is held with a
// mask: a byte copied from before the run's start is unknown and holds 0.
struct ResyncedRun
{
    uint64_t from_bit = 0;  // where the run's first block starts, in bits from the data's start
    std::string bytes;
    // One entry per byte of `bytes`: 0 for a known byte; for an unknown one, how many bytes ahead
    // of the run's start lies the byte it is a copy of (at most a deflate window, 32768).
    std::vector<uint16_t> lost;
    bool reached_end = false;  // the stream's last block ended the run
};

// What the search and the decoding may cost. Each failure is followed by a search over at most
// `search_bytes` compressed bytes; at most `max_runs` runs are decoded, holding at most
// `max_output` bytes between them; `max_work` bounds the header reads and symbols decoded over
// all candidates that turn out false, so that random data cannot take long.
struct ResyncLimits
{
    uint64_t search_bytes = uint64_t(64) << 10;
    uint64_t max_runs = 32;
    uint64_t max_output = uint64_t(256) << 20;
    uint64_t max_work = uint64_t(32) << 20;
    // Compressed bytes before a failure whose output is not trusted: damage garbles the output
    // a little before the decoding fails.
    uint64_t margin_bytes = 512;
};

// Decodes the deflate data `data` on from byte `from`, where (or before which) the stream is
// known to have failed: searches for the next block start whose blocks decode to well-formed
// output that is plausible as UTF-8 text, decodes on from there until the stream ends or fails
// again, and searches again behind each failure, within `limits`. A candidate counts as a block
// start only when its first block ends in a valid end-of-block code before any failure and the
// trusted output holds enough known bytes: a dynamic block's code lengths must form complete
// prefix codes that include the end-of-block code, and a stored block's lengths must agree;
// a fixed block, which any bits can start, must be followed by more output before it counts.
// Each run keeps its output up to `margin_bytes` compressed bytes before the failure that ends
// it; runs follow each other in the order of the data, and what lies between them is lost.
//
// When `data` start where the stream does, the block in which it failed is first taken up
// again behind the failure, with the codes its header gave: the stream is read from its start
// to byte `sound` (where it is known to be sound; else to `from`), and the decoding of that
// block's symbols resumes where decodings tried from successive bits behind the failure meet.
// That first run starts mid-block, its output right behind what the damage garbled.
std::vector<ResyncedRun> inflate_after_damage(std::string_view data, uint64_t from,
                                              const ResyncLimits& limits = {},
                                              std::optional<uint64_t> sound = std::nullopt);

// Fills in the unknown bytes of `run` that copy known output from ahead of its start: `before`
// is output known to end `gap` bytes ahead of the run's start (so the run starts at
// before.size() + gap). A byte copied from the gap or from further back than `before` reaches
// stays unknown. Returns how many bytes were filled in.
uint64_t fill_in_from_before(ResyncedRun& run, std::string_view before, uint64_t gap);

}  // namespace ostrevo
