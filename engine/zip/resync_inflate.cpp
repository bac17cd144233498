// The inflater that starts mid-stream: Huffman tables by lookup over the next 15 bits, stored,
// fixed and dynamic blocks, and an output that carries, byte by byte, whether it is known and,
// when it is not, which byte ahead of the run's start it copies. The
// search tries each bit offset behind a failure as a block start and decodes from the ones
// whose header holds, keeping the first whose output is sound for long enough.
#include "engine/zip/resync_inflate.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

namespace ostrevo {

namespace {

constexpr int kMaxCodeBits = 15;

// How often a run notes its progress, in compressed bits: the output it trusts before a
// failure is cut back at such a point.
constexpr uint64_t kPointStep = 2048;

// The known output a run must hold before its start counts as a block start: few bytes after a
// dynamic or stored block's header, whose checks random bits rarely pass, many after a fixed
// block's, which any bits can begin.
constexpr uint64_t kMinKnown = 64;
constexpr uint64_t kMinKnownFixed = 2048;

// What may follow the last block within the data given: its padding and a data descriptor.
constexpr uint64_t kTrailingBits = 32 * 8;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The data as a stream of bits, least significant first.
class Bits
{
  public:
    explicit Bits(std::string_view d)
        : d_(reinterpret_cast<const unsigned char*>(d.data())), bytes_(d.size()), size_(uint64_t(d.size()) * 8)
    {
    }
    uint64_t size() const { return size_; }
    bool has(uint64_t at, uint64_t n) const { return at <= size_ && n <= size_ - at; }
    // The `n` (at most 25) bits at `at`, with zeros past the end.
    uint32_t peek(uint64_t at, int n) const
    {
        const uint64_t byte = at >> 3;
        uint64_t v = 0;
        for (uint64_t i = 0; i < 4 && byte + i < bytes_; ++i) v |= uint64_t(d_[byte + i]) << (8 * i);
        return static_cast<uint32_t>((v >> (at & 7)) & ((uint64_t(1) << n) - 1));
    }
    unsigned char byte(uint64_t i) const { return d_[i]; }

  private:
    const unsigned char* d_;
    uint64_t bytes_;
    uint64_t size_;
};

// A prefix code as a table over the next `bits` bits: (length << 9) | symbol, 0 for no code.
struct Code
{
    std::vector<uint16_t> table;
    int bits = 0;
};

// How complete a code must be: wholly; or, as a distance code may be, wholly or holding a
// single code of one bit or none; or not at all, as the fixed distance code is not.
enum class Complete { yes, or_single, no };

// Builds the code of `n` code lengths.
bool build(Code& code, const uint8_t* lengths, int n, int bits, Complete complete)
{
    int count[kMaxCodeBits + 1] = {};
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    int left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        left = (left << 1) - count[len];
        if (left < 0) return false;
    }
    const int used = n - count[0];
    if (left > 0 && complete == Complete::yes) return false;
    if (left > 0 && complete == Complete::or_single && !(used == 0 || (used == 1 && count[1] == 1))) return false;
    // The canonical code of the first symbol of each length.
    int next[kMaxCodeBits + 1] = {};
    count[0] = 0;
    for (int len = 1, c = 0; len <= kMaxCodeBits; ++len) {
        c = (c + count[len - 1]) << 1;
        next[len] = c;
    }
    code.bits = bits;
    code.table.assign(size_t(1) << bits, 0);
    for (int sym = 0; sym < n; ++sym) {
        const int len = lengths[sym];
        if (len == 0) continue;
        if (len > bits) return false;
        const int value = next[len]++;
        int reversed = 0;
        for (int i = 0; i < len; ++i) reversed |= ((value >> i) & 1) << (len - 1 - i);
        for (int j = reversed; j < (1 << bits); j += 1 << len)
            code.table[static_cast<size_t>(j)] = static_cast<uint16_t>((len << 9) | sym);
    }
    return true;
}

const Code& fixed_literals()
{
    static const Code code = [] {
        uint8_t lengths[288];
        for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        Code c;
        build(c, lengths, 288, kMaxCodeBits, Complete::yes);
        return c;
    }();
    return code;
}

const Code& fixed_distances()
{
    static const Code code = [] {
        uint8_t lengths[30];
        std::fill(std::begin(lengths), std::end(lengths), uint8_t(5));
        Code c;
        build(c, lengths, 30, kMaxCodeBits, Complete::no);
        return c;
    }();
    return code;
}

struct Point
{
    uint64_t bit;
    uint64_t out;
    uint64_t known;
};

// One run of blocks decoded from a candidate start.
struct Run
{
    enum class End { stream_end, failed, ran_out, capped } end = End::failed;
    std::string out;
    std::vector<uint16_t> lost;  // as ResyncedRun::lost
    uint64_t known = 0;
    std::vector<Point> points;  // at each block's end and every kPointStep bits
    uint64_t end_bit = 0;
    uint64_t first_block_end = std::numeric_limits<uint64_t>::max();
    int first_type = 0;
    uint64_t symbols = 0;
    int utf8_left = 0;  // continuation bytes still due; -1: any may follow an unknown byte
    std::optional<Point> last_flagged;  // the end of a block flagged the last, with data behind it

    void clear()
    {
        end = End::failed;
        out.clear();
        lost.clear();
        known = 0;
        points.clear();
        end_bit = 0;
        first_block_end = std::numeric_limits<uint64_t>::max();
        first_type = 0;
        symbols = 0;
        utf8_left = 0;
        last_flagged.reset();
    }
};

// Where the decoding of a block in which a stream failed takes up again behind the failure:
// the block's codes, whether it is the stream's last, and the bit of a symbol there.
struct Resume
{
    Code literals;
    Code distances;
    int type = 0;
    bool final = false;
    uint64_t at = 0;
};

// The decoding of one run from a candidate start, against the output's plausibility as text:
// a known byte must continue valid UTF-8 and be no control character but tab and line ends.
class Decoder
{
  public:
    Decoder(const Bits& bits, Run& run, uint64_t out_limit) : bits_(bits), r_(run), out_limit_(out_limit) {}

    // Decodes from the block start at `at`; or, with `resume`, from a symbol of a block at
    // `at` whose codes `resume` holds, on to that block's end and the blocks behind it.
    void decode(uint64_t at, const Resume* resume = nullptr);

    // Reads the blocks from the stream's start without output up to the bit `stop`: true when
    // it stops there, or fails, among the symbols of a block of codes (not a stored one).
    bool walk_to(uint64_t stop)
    {
        walk_ = true;
        stop_ = stop;
        decode(0);
        return in_symbols_ && type_ != 0;
    }
    int type() const { return type_; }
    bool final_block() const { return final_; }
    const Code& literals() const { return type_ == 1 ? fixed_literals() : literals_; }
    const Code& distances() const { return type_ == 1 ? fixed_distances() : distances_; }

  private:
    uint32_t take(int n)
    {
        const uint32_t v = bits_.peek(pos_, n);
        pos_ += static_cast<uint64_t>(n);
        return v;
    }

    bool fail(Run::End why)
    {
        fail_ = why;
        return false;
    }

    void finish(Run::End why)
    {
        r_.end = why;
        r_.end_bit = pos_;
    }

    // Appends a byte: known, or (`lost` above 0) a copy of the byte `lost` bytes ahead of the
    // run's start.
    bool emit(unsigned char c, uint16_t lost)
    {
        const bool known = lost == 0;
        if (r_.out.size() >= out_limit_) return fail(Run::End::capped);
        if (known && !plausible(c)) return fail(Run::End::failed);
        if (!known) r_.utf8_left = -1;
        r_.out.push_back(known ? static_cast<char>(c) : '\0');
        r_.lost.push_back(lost);
        r_.known += known;
        return true;
    }

    bool plausible(unsigned char c)
    {
        const bool continuation = (c & 0xC0) == 0x80;
        if (r_.utf8_left > 0) {
            --r_.utf8_left;
            return continuation;
        }
        if (r_.utf8_left < 0 && continuation) return true;
        r_.utf8_left = 0;
        if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
        if (c >= 0xC2 && c <= 0xDF)
            r_.utf8_left = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            r_.utf8_left = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            r_.utf8_left = 3;
        else
            return false;
        return true;
    }

    // The next symbol of `code`, or -1 when the bits are no code or run out.
    int symbol(const Code& code)
    {
        const uint16_t e = code.table[bits_.peek(pos_, code.bits)];
        if (e == 0) {
            fail_ = Run::End::failed;
            return -1;
        }
        const int len = e >> 9;
        if (!bits_.has(pos_, static_cast<uint64_t>(len))) {
            fail_ = Run::End::ran_out;
            return -1;
        }
        pos_ += static_cast<uint64_t>(len);
        return e & 511;
    }

    bool extra(int n, uint32_t& v)
    {
        if (!bits_.has(pos_, static_cast<uint64_t>(n))) return fail(Run::End::ran_out);
        v = take(n);
        return true;
    }

    void note_progress()
    {
        if (pos_ - last_point_ < kPointStep) return;
        r_.points.push_back({pos_, r_.out.size(), r_.known});
        last_point_ = pos_;
    }

    bool stored()
    {
        pos_ = (pos_ + 7) & ~uint64_t(7);
        if (!bits_.has(pos_, 32)) return fail(Run::End::ran_out);
        const uint32_t len = take(16);
        const uint32_t nlen = take(16);
        if (len != (~nlen & 0xFFFF)) return fail(Run::End::failed);
        if (walk_) {
            if (!bits_.has(pos_, uint64_t(len) * 8) || pos_ + uint64_t(len) * 8 >= stop_)
                return fail(Run::End::ran_out);
            pos_ += uint64_t(len) * 8;
            return true;
        }
        for (uint32_t i = 0; i < len; ++i) {
            if (!bits_.has(pos_, 8)) return fail(Run::End::ran_out);
            if (!emit(bits_.byte(pos_ >> 3), 0)) return false;
            pos_ += 8;
            note_progress();
        }
        return true;
    }

    bool dynamic()
    {
        if (!bits_.has(pos_, 14)) return fail(Run::End::ran_out);
        const int nlit = static_cast<int>(take(5)) + 257;
        const int ndist = static_cast<int>(take(5)) + 1;
        const int ncode = static_cast<int>(take(4)) + 4;
        if (nlit > 286 || ndist > 30) return fail(Run::End::failed);
        if (!bits_.has(pos_, static_cast<uint64_t>(ncode) * 3)) return fail(Run::End::ran_out);
        uint8_t code_lengths[19] = {};
        for (int i = 0; i < ncode; ++i) code_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(take(3));
        if (!build(lengths_code_, code_lengths, 19, 7, Complete::yes)) return fail(Run::End::failed);
        uint8_t lengths[286 + 30] = {};
        for (int i = 0; i < nlit + ndist;) {
            const int sym = symbol(lengths_code_);
            if (sym < 0) return false;
            if (sym < 16) {
                lengths[i++] = static_cast<uint8_t>(sym);
                continue;
            }
            uint32_t repeat = 0;
            uint8_t value = 0;
            if (sym == 16) {
                if (i == 0) return fail(Run::End::failed);
                value = lengths[i - 1];
                if (!extra(2, repeat)) return false;
                repeat += 3;
            } else if (sym == 17) {
                if (!extra(3, repeat)) return false;
                repeat += 3;
            } else {
                if (!extra(7, repeat)) return false;
                repeat += 11;
            }
            if (i + static_cast<int>(repeat) > nlit + ndist) return fail(Run::End::failed);
            for (uint32_t k = 0; k < repeat; ++k) lengths[i++] = value;
        }
        if (lengths[256] == 0) return fail(Run::End::failed);
        if (!build(literals_, lengths, nlit, kMaxCodeBits, Complete::yes)) return fail(Run::End::failed);
        if (!build(distances_, lengths + nlit, ndist, kMaxCodeBits, Complete::or_single)) return fail(Run::End::failed);
        return symbols(literals_, distances_);
    }

    bool symbols(const Code& lit, const Code& dist)
    {
        in_symbols_ = true;
        while (true) {
            if (walk_ && pos_ >= stop_) return fail(Run::End::capped);
            ++r_.symbols;
            const int sym = symbol(lit);
            if (sym < 0) return false;
            if (walk_ && sym != 256) {
                if (sym > 256) {
                    if (sym - 257 >= 29) return fail(Run::End::failed);
                    uint32_t more = 0;
                    if (!extra(kLengthExtra[sym - 257], more)) return false;
                    const int d = symbol(dist);
                    if (d < 0) return false;
                    if (d >= 30) return fail(Run::End::failed);
                    if (!extra(kDistExtra[d], more)) return false;
                }
                continue;
            }
            if (sym < 256) {
                if (!emit(static_cast<unsigned char>(sym), 0)) return false;
            } else if (sym == 256) {
                in_symbols_ = false;
                return true;
            } else {
                if (sym - 257 >= 29) return fail(Run::End::failed);
                uint32_t more = 0;
                if (!extra(kLengthExtra[sym - 257], more)) return false;
                const uint32_t length = kLengthBase[sym - 257] + more;
                const int d = symbol(dist);
                if (d < 0) return false;
                if (d >= 30) return fail(Run::End::failed);
                if (!extra(kDistExtra[d], more)) return false;
                const uint64_t distance = kDistBase[d] + more;
                for (uint32_t k = 0; k < length; ++k) {
                    const uint64_t size = r_.out.size();
                    if (distance > size) {
                        if (!emit(0, static_cast<uint16_t>(distance - size))) return false;
                    } else {
                        const size_t from = static_cast<size_t>(size - distance);
                        if (!emit(static_cast<unsigned char>(r_.out[from]), r_.lost[from])) return false;
                    }
                }
            }
            note_progress();
        }
    }

    const Bits& bits_;
    Run& r_;
    uint64_t out_limit_;
    // Walking: the symbols are read, nothing is put out, and the reading stops at `stop_`.
    bool walk_ = false;
    uint64_t stop_ = std::numeric_limits<uint64_t>::max();
    bool in_symbols_ = false;  // the reading stopped among a block's symbols
    int type_ = 0;             // the type of the block read the last, and its flag
    bool final_ = false;
    uint64_t pos_ = 0;
    uint64_t last_point_ = 0;
    Run::End fail_ = Run::End::failed;
    Code lengths_code_;
    Code literals_;
    Code distances_;
};

void Decoder::decode(uint64_t at, const Resume* resume)
{
    pos_ = at;
    last_point_ = at;
    r_.points.push_back({at, 0, 0});
    bool first = true;
    while (true) {
        bool final = false;
        int type = 0;
        bool ok = false;
        if (first && resume) {
            final = resume->final;
            type = resume->type;
            r_.first_type = type;
            ok = symbols(resume->literals, resume->distances);
        } else {
            if (!bits_.has(pos_, 3)) return finish(Run::End::ran_out);
            final = take(1);
            type = static_cast<int>(take(2));
            if (first) r_.first_type = type;
            type_ = type;
            final_ = final;
            if (type == 0)
                ok = stored();
            else if (type == 1)
                ok = symbols(fixed_literals(), fixed_distances());
            else if (type == 2)
                ok = dynamic();
            else
                fail_ = Run::End::failed;
        }
        if (!ok) return finish(fail_);
        r_.points.push_back({pos_, r_.out.size(), r_.known});
        last_point_ = pos_;
        if (first) r_.first_block_end = pos_;
        first = false;
        // A block that calls itself the last with more data behind it may have been read from a
        // bit ahead of its header, where the flag is any bit: the decoding goes on, and if what
        // follows fails, the run ends with that block.
        if (final && !bits_.has(pos_, kTrailingBits)) return finish(Run::End::stream_end);
        if (final && !r_.last_flagged) r_.last_flagged = r_.points.back();
    }
}

// The next symbol of `code` at `pos`, moved past it; -1 when the bits are no code.
int next_symbol(const Bits& bits, const Code& code, uint64_t& pos)
{
    const uint16_t e = code.table[bits.peek(pos, code.bits)];
    if (e == 0 || !bits.has(pos, uint64_t(e >> 9))) return -1;
    pos += uint64_t(e >> 9);
    return e & 511;
}

// The bits at which the symbols read from `at` with the codes `lit` and `dist` end, up to
// `count` symbols or the block's end; nullopt when the bits are no symbols.
std::optional<std::vector<uint64_t>> symbol_ends(const Bits& bits, const Code& lit, const Code& dist,
                                                 uint64_t at, int count)
{
    std::vector<uint64_t> ends;
    for (int n = 0; n < count; ++n) {
        const int sym = next_symbol(bits, lit, at);
        if (sym < 0 || sym >= 257 + 29) return std::nullopt;
        if (sym > 256) {
            at += kLengthExtra[sym - 257];
            const int d = next_symbol(bits, dist, at);
            if (d < 0 || d >= 30) return std::nullopt;
            at += kDistExtra[d];
        }
        if (!bits.has(0, at)) return std::nullopt;
        ends.push_back(at);
        if (sym == 256) break;
    }
    return ends;
}

// How many bit offsets behind a failure the decoding of its block is tried from, and how many
// symbols each reads: a symbol with its extra bits takes at most 48 bits, so one of the offsets
// is a true symbol's start, and the decodings from all of them meet at true symbols' ends.
constexpr uint64_t kResumeOffsets = 48;
constexpr int kResumeSymbols = 64;

// The first byte at or behind `at` that starts no run of at least 8 bytes all 0x00 or all 0xFF
// beginning within 64 bytes: zeroed or erased data decode to the same symbols from any offset.
uint64_t past_blank_run(const Bits& bits, uint64_t at)
{
    const uint64_t size = bits.size() / 8;
    for (uint64_t i = at; i < size && i < at + 64; ++i) {
        const unsigned char c = bits.byte(i);
        if (c != 0x00 && c != 0xFF) continue;
        uint64_t end = i;
        while (end < size && bits.byte(end) == c) ++end;
        if (end - i >= 8) return past_blank_run(bits, end);
        i = end;
    }
    return at;
}

// Where the block in which the stream is damaged is in step again behind the failure: the
// stream is read from its start to `sound`, where it still is, and the symbols of the block
// read there are decoded from each of kResumeOffsets bits from `failed` (past a blank run) on;
// the first bit at which every decoding that holds ends a symbol is a true symbol's end, given
// that one of them started at a true symbol.
std::optional<Resume> resume_point(const Bits& bits, uint64_t sound, uint64_t failed)
{
    Run walked;
    Decoder walker(bits, walked, 0);
    if (!walker.walk_to(sound)) return std::nullopt;
    Resume r;
    r.literals = walker.literals();
    r.distances = walker.distances();
    r.type = walker.type();
    r.final = walker.final_block();
    const uint64_t from = past_blank_run(bits, failed / 8) * 8;
    std::vector<std::vector<uint64_t>> decodings;
    for (uint64_t k = 0; k < kResumeOffsets; ++k)
        if (auto ends = symbol_ends(bits, r.literals, r.distances, from + k, kResumeSymbols))
            decodings.push_back(std::move(*ends));
    if (decodings.size() < kResumeOffsets / 2) return std::nullopt;
    for (const uint64_t at : decodings.front()) {
        if (at < from + kResumeOffsets) continue;
        const bool everywhere = std::all_of(
            decodings.begin(), decodings.end(),
            [&](const std::vector<uint64_t>& d) { return std::binary_search(d.begin(), d.end(), at); });
        if (everywhere) {
            r.at = at;
            return r;
        }
    }
    return std::nullopt;
}

// The last point of `run` that lies at or before `bit`.
const Point& point_before(const Run& run, uint64_t bit)
{
    auto it = std::upper_bound(run.points.begin(), run.points.end(), bit,
                               [](uint64_t b, const Point& p) { return b < p.bit; });
    return it == run.points.begin() ? run.points.front() : *std::prev(it);
}

// How much of a run's output is trusted: all of it when the stream ended or the data ran out,
// otherwise what came before `margin` compressed bytes ahead of the failure. nullopt when the
// candidate is no block start: its first block did not end within the trusted output, or that
// output holds too few known bytes.
std::optional<Point> trusted(const Run& run, uint64_t margin_bits)
{
    Point p{run.end_bit, run.out.size(), run.known};
    if (run.end == Run::End::failed && run.last_flagged) {
        p = *run.last_flagged;
    } else if (run.end == Run::End::failed) {
        p = point_before(run, run.end_bit > margin_bits ? run.end_bit - margin_bits : 0);
    } else if (run.end == Run::End::ran_out || run.end == Run::End::capped) {
        p = run.points.back();
    }
    if (run.first_block_end > p.bit) return std::nullopt;
    if (p.known < (run.first_type == 1 ? kMinKnownFixed : kMinKnown)) return std::nullopt;
    return p;
}

// A cheap look at the header at `bit`: no block of the reserved type, and a stored block's
// lengths agree.
bool may_start(const Bits& bits, uint64_t bit)
{
    if (!bits.has(bit, 3)) return false;
    const uint32_t type = (bits.peek(bit, 3) >> 1) & 3;
    if (type == 3) return false;
    if (type != 0) return true;
    const uint64_t aligned = (bit + 3 + 7) & ~uint64_t(7);
    if (!bits.has(aligned, 32)) return false;
    const uint32_t v = bits.peek(aligned, 16) | (bits.peek(aligned + 16, 16) << 16);
    return (v & 0xFFFF) == (~(v >> 16) & 0xFFFF);
}

}  // namespace

std::vector<ResyncedRun> inflate_after_damage(std::string_view data, uint64_t from,
                                              const ResyncLimits& limits, std::optional<uint64_t> sound)
{
    std::vector<ResyncedRun> runs;
    const Bits bits(data);
    uint64_t start = std::min<uint64_t>(from, data.size()) * 8;
    uint64_t work = 0;
    uint64_t output = 0;
    Run run;
    // Takes `run`, decoded from `at`, when its start holds; false when it does not.
    bool go_on = false;
    const auto take_run = [&](uint64_t at) {
        const std::optional<Point> keep = trusted(run, limits.margin_bytes * 8);
        if (!keep) return false;
        ResyncedRun r;
        r.from_bit = at;
        r.reached_end = run.end == Run::End::stream_end;
        r.bytes.assign(run.out, 0, static_cast<size_t>(keep->out));
        r.lost.assign(run.lost.begin(), run.lost.begin() + static_cast<std::ptrdiff_t>(keep->out));
        output += r.bytes.size();
        runs.push_back(std::move(r));
        go_on = run.end == Run::End::failed;
        start = run.end_bit;
        return true;
    };
    // First the block in which the damage lies, taken up again behind the failure with its own
    // codes: the block read at `sound` or, when that one ends before the damage, the one read
    // where the stream failed. Then the blocks that start behind it.
    std::vector<uint64_t> walks;
    if (sound && *sound < from) walks.push_back(*sound * 8);
    walks.push_back(start);
    for (const uint64_t walk : walks) {
        const std::optional<Resume> resume = resume_point(bits, walk, start);
        if (!resume) continue;
        run.clear();
        Decoder(bits, run, limits.max_output).decode(resume->at, &*resume);
        work += run.symbols;
        if (!take_run(resume->at)) continue;
        if (!go_on) return runs;
        break;
    }
    while (runs.size() < limits.max_runs && output < limits.max_output && start < bits.size()) {
        const uint64_t stop = std::min<uint64_t>(bits.size(), start + limits.search_bytes * 8);
        go_on = false;
        for (uint64_t at = start; at < stop && work < limits.max_work; ++at) {
            ++work;
            if (!may_start(bits, at)) continue;
            run.clear();
            Decoder(bits, run, limits.max_output - output).decode(at);
            if (take_run(at)) break;
            work += run.symbols;
        }
        if (!go_on) break;
    }
    return runs;
}

uint64_t fill_in_from_before(ResyncedRun& run, std::string_view before, uint64_t gap)
{
    uint64_t filled = 0;
    const uint64_t start = uint64_t(before.size()) + gap;
    for (size_t i = 0; i < run.bytes.size(); ++i) {
        const uint64_t back = run.lost[i];
        if (back == 0 || back > start || start - back >= before.size()) continue;
        run.bytes[i] = before[static_cast<size_t>(start - back)];
        run.lost[i] = 0;
        ++filled;
    }
    return filled;
}

}  // namespace ostrevo
