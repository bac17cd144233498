#include "engine/zip/zip_scan.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "engine/report.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocatorSig = 0x07064b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64Size = 56;
constexpr size_t kLocatorSize = 20;
constexpr size_t kEndSearch = 64 * 1024 + kEndSize;
constexpr uint32_t kMark32 = 0xFFFFFFFFu;
// Deflate cannot expand its input more than about 1032 times; inflation stops there, so
// neither a forged size nor a forged stream can make an entry grow beyond that.
constexpr uint64_t kMaxRatio = 1032;

class Bytes
{
  public:
    explicit Bytes(const std::string& s) : p_(reinterpret_cast<const unsigned char*>(s.data())), n_(s.size())
    {
    }
    size_t size() const { return n_; }
    bool has(uint64_t at, uint64_t len) const { return at <= n_ && len <= n_ - at; }
    uint16_t u16(uint64_t at) const { return static_cast<uint16_t>(p_[at] | (p_[at + 1] << 8)); }
    uint32_t u32(uint64_t at) const
    {
        return static_cast<uint32_t>(p_[at]) | (static_cast<uint32_t>(p_[at + 1]) << 8) |
               (static_cast<uint32_t>(p_[at + 2]) << 16) | (static_cast<uint32_t>(p_[at + 3]) << 24);
    }
    uint64_t u64(uint64_t at) const { return u32(at) | (static_cast<uint64_t>(u32(at + 4)) << 32); }
    bool sig(uint64_t at, uint32_t value) const { return has(at, 4) && u32(at) == value; }
    const unsigned char* at(uint64_t pos) const { return p_ + pos; }

  private:
    const unsigned char* p_;
    size_t n_;
};

uint32_t crc_of(const std::string& data)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t done = 0; done < data.size();) {
        const uInt chunk = static_cast<uInt>(std::min<size_t>(data.size() - done, 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + done), chunk);
        done += chunk;
    }
    return static_cast<uint32_t>(crc);
}

// Values of a ZIP64 extended-information field: each of `fields` that holds the 32-bit
// marker is replaced, in order, by the next 64-bit value of the field.
void apply_zip64(const Bytes& b, uint64_t extra, uint64_t extra_len, std::initializer_list<uint64_t*> fields)
{
    uint64_t x = 0;
    while (x + 4 <= extra_len) {
        const uint16_t id = b.u16(extra + x);
        const uint16_t len = b.u16(extra + x + 2);
        if (x + 4 + len > extra_len) return;
        if (id == 0x0001) {
            uint64_t k = 0;
            for (uint64_t* field : fields) {
                if (*field != kMark32) continue;
                if (k + 8 > len) return;
                *field = b.u64(extra + x + 4 + k);
                k += 8;
            }
            return;
        }
        x += 4 + len;
    }
}

// Reads directory records one after another from `at` for as long as they are complete.
// Returns the position behind the last one read.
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
        apply_zip64(b, at + kCentralSize + name_len, extra_len,
                    {&r.size, &r.compressed_size, &r.local_offset});
        out.push_back(std::move(r));
        at += kCentralSize + name_len + extra_len + comment_len;
    }
    return at;
}

// The directory the end record points to.
struct Directory
{
    std::vector<ZipEntry> records;
    bool complete = false;  // read to its recorded size without a damaged record
    int64_t shift = 0;      // add to a recorded offset to get the position in the file
};

std::optional<Directory> directory_from_end_record(const Bytes& b)
{
    const uint64_t n = b.size();
    if (n < kEndSize) return std::nullopt;
    const uint64_t from = n > kEndSearch ? n - kEndSearch : 0;
    std::optional<uint64_t> end;
    for (uint64_t at = n - kEndSize + 1; at-- > from;)
        if (b.u32(at) == kEndSig) {
            end = at;
            break;
        }
    if (!end) return std::nullopt;
    uint64_t cd_size = b.u32(*end + 12);
    uint64_t cd_offset = b.u32(*end + 16);
    uint64_t records_size = 0;
    if (*end >= kLocatorSize + kEnd64Size && b.u32(*end - kLocatorSize) == kLocatorSig) {
        const uint64_t rec = *end - kLocatorSize - kEnd64Size;
        if (b.u32(rec) == kEnd64Sig) {
            cd_size = b.u64(rec + 40);
            cd_offset = b.u64(rec + 48);
            records_size = kLocatorSize + kEnd64Size;
        }
    }
    const uint64_t dir_end = *end - records_size;
    // The directory normally ends where the end records begin, which also gives the shift
    // of data prepended to the archive; failing that, it may stand where its offset says.
    std::vector<uint64_t> starts;
    if (cd_size <= dir_end) starts.push_back(dir_end - cd_size);
    if (cd_offset < n) starts.push_back(cd_offset);
    for (uint64_t start : starts) {
        if (!b.sig(start, kCentralSig)) continue;
        Directory dir;
        const uint64_t stop =
            read_central_records(b, start, std::min<uint64_t>(n, start + cd_size), dir.records);
        dir.complete = stop == start + cd_size;
        dir.shift = static_cast<int64_t>(start) - static_cast<int64_t>(cd_offset);
        return dir;
    }
    return std::nullopt;
}

struct Inflated
{
    std::string out;
    uint64_t consumed = 0;
    std::vector<uint64_t> block_ends;  // output size at the end of each deflate block
    enum class End { stream_end, ran_out, bad } end = End::bad;
};

// Inflates the raw deflate stream that starts at `from`, reading at most to the end of the
// file. The output starts from a bounded guess and doubles as needed, up to the ratio limit.
Inflated inflate_at(const Bytes& b, uint64_t from, uint64_t size_hint, uint64_t output_left)
{
    Inflated r;
    const uint64_t avail = b.size() - from;
    const uint64_t limit = std::min(avail * kMaxRatio + 1024, output_left);
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return r;
    const uint64_t guess = std::min<uint64_t>(size_hint, avail * 16 + 64 * 1024);
    r.out.resize(static_cast<size_t>(std::max<uint64_t>(std::min(guess, limit), 64)));
    uint64_t produced = 0;
    uint64_t in_left = avail;
    const unsigned char* in = b.at(from);
    int rc = Z_OK;
    std::vector<uint64_t>& block_ends = r.block_ends;
    while (true) {
        if (produced == r.out.size()) {
            if (r.out.size() >= limit) break;
            r.out.resize(static_cast<size_t>(std::min<uint64_t>(r.out.size() * 2, limit)));
        }
        const uInt in_chunk =
            static_cast<uInt>(std::min<uint64_t>(in_left, std::numeric_limits<uInt>::max()));
        zs.next_in = const_cast<Bytef*>(in + (avail - in_left));
        zs.avail_in = in_chunk;
        const uInt out_chunk =
            static_cast<uInt>(std::min<uint64_t>(r.out.size() - produced, std::numeric_limits<uInt>::max()));
        zs.next_out = reinterpret_cast<Bytef*>(r.out.data() + produced);
        zs.avail_out = out_chunk;
        rc = inflate(&zs, Z_BLOCK);
        produced += out_chunk - zs.avail_out;
        in_left -= in_chunk - zs.avail_in;
        if (rc == Z_OK && (zs.data_type & 128) && (block_ends.empty() || block_ends.back() != produced))
            block_ends.push_back(produced);
        if (rc == Z_STREAM_END) break;
        if ((rc == Z_OK || rc == Z_BUF_ERROR) && in_left == 0 && zs.avail_out != 0) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    }
    inflateEnd(&zs);
    r.out.resize(static_cast<size_t>(produced));
    r.consumed = avail - in_left;
    if (rc == Z_STREAM_END)
        r.end = Inflated::End::stream_end;
    else if ((rc == Z_OK || rc == Z_BUF_ERROR) && in_left == 0)
        r.end = Inflated::End::ran_out;
    else
        r.end = Inflated::End::bad;
    return r;
}

// How much a stored name looks like a part name: free of control characters, and with an
// extension that packages use.
int plausibility(const std::string& raw)
{
    for (unsigned char c : raw)
        if (c < 0x20 || c == 0x7F) return 0;
    static const std::set<std::string> known = {"xml", "rels",  "bin",  "vml",  "png",  "jpeg", "jpg",
                                                "gif", "emf",   "wmf",  "tif",  "tiff", "bmp",  "svg",
                                                "wdp", "odttf", "xlsx", "docx", "pptx", "jpe"};
    const size_t dot = raw.rfind('.');
    if (dot == std::string::npos || raw.find('/', dot) != std::string::npos) return 1;
    return known.count(ascii_lower(raw.substr(dot + 1))) ? 2 : 1;
}

struct LocalRead
{
    ScannedEntry entry;
    std::string raw_name;
    uint64_t next = 0;            // where the walk goes on
    bool header_damaged = false;  // signature or name differs from the directory's record
};

class Walker
{
  public:
    Walker(const Bytes& b, const std::optional<Directory>& dir) : b_(b), dir_(dir)
    {
        inflate_budget_ = static_cast<uint64_t>(b.size()) * 8 + (uint64_t(64) << 20);
        // Office packages inflate to some tens of times their size; far beyond that lies a
        // bomb, whose entries then count as unreadable instead of filling the memory.
        output_budget_ = static_cast<uint64_t>(b.size()) * 200 + (uint64_t(256) << 20);
        if (!dir_) return;
        for (size_t i = 0; i < dir_->records.size(); ++i) {
            const int64_t pos = static_cast<int64_t>(dir_->records[i].local_offset) + dir_->shift;
            if (pos >= 0) hints_.emplace(static_cast<uint64_t>(pos), i);
        }
    }

    ZipScan run()
    {
        ZipScan scan;
        std::vector<std::optional<size_t>> record_of;  // directory record matched by each entry
        uint64_t pos = 0;
        const uint64_t n = b_.size();
        bool in_unreadable = false;
        while (pos < n) {
            const bool after_unreadable = in_unreadable;
            in_unreadable = false;
            const auto hint = hints_.find(pos);
            const std::optional<size_t> record =
                hint != hints_.end() ? std::optional<size_t>(hint->second) : std::nullopt;
            if (b_.sig(pos, kLocalSig) || record) {
                if (std::optional<LocalRead> r = read_local(pos, record)) {
                    record_of.push_back(record);
                    if (r->header_damaged) damaged_header_ = true;
                    // The bytes of an entry that cannot be read, up to the next header, are
                    // that entry's loss, not stray bytes.
                    in_unreadable = r->entry.state == ScannedEntry::State::unreadable ||
                                    r->entry.state == ScannedEntry::State::damaged;
                    scan.entries.push_back(std::move(r->entry));
                    pos = r->next;
                    continue;
                }
            } else if (b_.sig(pos, kCentralSig)) {
                std::vector<ZipEntry> ignored;
                const uint64_t end = read_central_records(b_, pos, n, ignored);
                // A record that the end of the file cuts short is the rest of a cut directory.
                const bool cut = end < n && !b_.has(end, kCentralSize + b_.u16(std::min(end + 28, n - 2)));
                if (end > pos || cut) {
                    pos = cut ? n : end;
                    continue;
                }
            } else if (b_.sig(pos, kEndSig)) {
                pos = b_.has(pos, kEndSize) ? std::min<uint64_t>(n, pos + kEndSize + b_.u16(pos + 20)) : n;
                continue;
            } else if (b_.sig(pos, kEnd64Sig) && b_.has(pos, kEnd64Size)) {
                const uint64_t len = b_.u64(pos + 4);
                pos = len > n - pos - 12 ? n : pos + 12 + len;
                continue;
            } else if (b_.sig(pos, kLocatorSig)) {
                pos = std::min<uint64_t>(n, pos + kLocatorSize);
                continue;
            }
            const uint64_t next = resync(pos + 1);
            if (!after_unreadable) scan.stray_bytes += next - pos;
            pos = next;
        }

        if (dir_) {
            std::vector<bool> found(dir_->records.size(), false);
            for (const auto& r : record_of)
                if (r) found[*r] = true;
            std::set<std::string> names;
            for (const ScannedEntry& e : scan.entries) names.insert(e.name);
            for (size_t i = 0; i < found.size(); ++i) {
                const std::string name = decode_entry_name(dir_->records[i].raw_name, dir_->records[i].flags);
                if (!found[i] && !names.count(name)) {
                    scan.lost_names.push_back(name);
                    names.insert(name);
                }
            }
        }
        scan.directory_sound = dir_ && dir_->complete && !damaged_header_ &&
                               scan.entries.size() == dir_->records.size() &&
                               std::all_of(record_of.begin(), record_of.end(),
                                           [](const std::optional<size_t>& r) { return r.has_value(); });
        if (scan.directory_sound) {
            // Directory order, which is the order the standard reader lists.
            std::vector<std::pair<size_t, size_t>> order;
            for (size_t i = 0; i < record_of.size(); ++i) order.emplace_back(*record_of[i], i);
            std::sort(order.begin(), order.end());
            std::vector<ScannedEntry> sorted;
            sorted.reserve(order.size());
            for (const auto& [rec, i] : order) sorted.push_back(std::move(scan.entries[i]));
            scan.entries = std::move(sorted);
        }
        return scan;
    }

  private:
    // The next position at or after `from` where an entry, the directory or an end record may
    // begin; the end of the file when there is none.
    uint64_t resync(uint64_t from) const
    {
        const uint64_t n = b_.size();
        uint64_t best = n;
        const auto hint = hints_.lower_bound(from);
        if (hint != hints_.end()) best = std::min(best, hint->first);
        const unsigned char* start = b_.at(0);
        for (uint64_t at = from; at + 4 <= best; ++at) {
            const unsigned char* p =
                static_cast<const unsigned char*>(std::memchr(start + at, 'P', best - at));
            if (!p) break;
            at = static_cast<uint64_t>(p - start);
            if (at + 4 > n) break;
            const uint32_t sig = b_.u32(at);
            if (sig == kLocalSig || sig == kCentralSig || sig == kEndSig) return at;
        }
        return best;
    }

    // Reads the entry whose local header starts at `pos`. With a directory record for that
    // position a damaged signature is accepted when the header names the record's entry.
    std::optional<LocalRead> read_local(uint64_t pos, std::optional<size_t> record_index) const
    {
        const uint64_t n = b_.size();
        if (!b_.has(pos, kLocalSize)) return std::nullopt;
        const uint64_t name_len = b_.u16(pos + 26);
        const uint64_t extra_len = b_.u16(pos + 28);
        if (name_len == 0 || !b_.has(pos + kLocalSize, name_len)) return std::nullopt;
        LocalRead r;
        r.raw_name.assign(reinterpret_cast<const char*>(b_.at(pos + kLocalSize)), name_len);
        // The directory's record for this position names the entry: a local header with
        // another name is damaged there, as long as its signature is intact or it names the
        // record's entry exactly.
        const ZipEntry* rec = record_index ? &dir_->records[*record_index] : nullptr;
        if (!b_.sig(pos, kLocalSig) && (!rec || rec->raw_name != r.raw_name)) return std::nullopt;
        r.header_damaged = !b_.sig(pos, kLocalSig) || (rec && rec->raw_name != r.raw_name);
        // Of two names that differ, one has damaged bytes; the one that still looks like a
        // part name wins, and the directory's on a tie.
        if (rec && plausibility(rec->raw_name) >= plausibility(r.raw_name)) r.raw_name = rec->raw_name;
        const uint16_t name_flags = rec && r.raw_name == rec->raw_name ? rec->flags : b_.u16(pos + 6);

        uint16_t flags = b_.u16(pos + 6);
        const uint16_t method = b_.u16(pos + 8);
        uint32_t crc = b_.u32(pos + 14);
        uint64_t csize = b_.u32(pos + 18);
        uint64_t usize = b_.u32(pos + 22);
        ScannedEntry& e = r.entry;
        e.name = decode_entry_name(r.raw_name, name_flags);

        const uint64_t extra = pos + kLocalSize + name_len;
        if (!b_.has(extra, extra_len)) {
            e.state = ScannedEntry::State::truncated;
            r.next = n;
            return r;
        }
        apply_zip64(b_, extra, extra_len, {&usize, &csize});
        const uint64_t data = extra + extra_len;

        // Sizes and CRC-32: from the local header, else from the directory, else from a data
        // descriptor behind the data.
        bool sizes_known = !(flags & 0x0008) || csize != 0 || usize != 0;
        bool crc_known = !(flags & 0x0008) || crc != 0;
        if (rec && (!sizes_known || !crc_known)) {
            csize = rec->compressed_size;
            usize = rec->size;
            crc = rec->crc;
            sizes_known = crc_known = true;
        }
        e.declared_size = usize;
        e.size_known = sizes_known;

        auto unreadable = [&](const char* fault) {
            e.state = ScannedEntry::State::unreadable;
            e.fault = fault;
            e.data.clear();
            // The data of an entry that cannot be read are searched for the next header, so
            // that a damaged or wrong size never hides the entries behind it.
            r.next = data;
            return r;
        };

        if (flags & 0x0001) return unreadable("EncryptedEntry");
        uint64_t data_end = 0;
        std::vector<uint64_t> block_ends;
        if (method == 8) {
            // Entries that a damaged region makes overlap are each inflated on their own; a
            // budget of a few times the file keeps that work bounded whatever the file holds.
            if (inflate_budget_ == 0 || output_budget_ == 0) return unreadable("DataError");
            Inflated inf = inflate_at(b_, data, sizes_known ? usize : 0, output_budget_);
            inflate_budget_ -= std::min(inflate_budget_, inf.consumed);
            output_budget_ -= std::min<uint64_t>(output_budget_, inf.out.size());
            if (inf.end == Inflated::End::ran_out) {
                e.state = ScannedEntry::State::truncated;
                e.data = std::move(inf.out);
                r.next = n;
                return r;
            }
            if (inf.end == Inflated::End::bad) {
                // Markup ends anywhere and the recovery closes it, so an XML part keeps its
                // output for the salvage to find the sound blocks in; other data cut at a
                // random place serve no reader.
                if (!_is_xml_part(e.name)) return unreadable("DataError");
                r = unreadable("DataError");
                e.state = ScannedEntry::State::damaged;
                e.broke_off = true;
                e.data = std::move(inf.out);
                e.block_ends = std::move(inf.block_ends);
                return r;
            }
            e.data = std::move(inf.out);
            block_ends = std::move(inf.block_ends);
            data_end = data + inf.consumed;
        } else if (method == 0) {
            if (sizes_known) {
                if (!b_.has(data, csize)) {
                    e.state = ScannedEntry::State::truncated;
                    e.data.assign(reinterpret_cast<const char*>(b_.at(data)), n - data);
                    r.next = n;
                    return r;
                }
                data_end = data + csize;
            } else {
                // A stored entry with a data descriptor ends where a descriptor records the
                // distance from the data's start as its compressed size.
                std::optional<uint64_t> found;
                for (uint64_t at = data; at + 16 <= n; ++at) {
                    const void* p = std::memchr(b_.at(at), 'P', n - at);
                    if (!p) break;
                    at = static_cast<uint64_t>(static_cast<const unsigned char*>(p) - b_.at(0));
                    if (at + 16 <= n && b_.u32(at) == kDescriptorSig && b_.u32(at + 8) == at - data) {
                        found = at;
                        break;
                    }
                }
                if (!found) return unreadable("BadZipFile");
                data_end = *found;
            }
            e.data.assign(reinterpret_cast<const char*>(b_.at(data)), data_end - data);
        } else {
            return unreadable("UnsupportedMethod");
        }

        r.next = data_end;
        // A header size that runs past the end of the stream (padding behind it) still gives
        // the place of the next header.
        if (method == 8 && !(flags & 0x0008) && b_.has(data, csize) && data + csize > data_end) {
            const uint64_t after = data + csize;
            if (after == n || b_.sig(after, kLocalSig) || b_.sig(after, kCentralSig) ||
                b_.sig(after, kEndSig))
                r.next = after;
        }
        if (flags & 0x0008) {
            // Data descriptor: optional signature, CRC-32, then both sizes in 4 or 8 bytes.
            uint64_t at = data_end;
            if (b_.sig(at, kDescriptorSig)) at += 4;
            const uint64_t packed = data_end - data;
            if (b_.has(at, 12) && b_.u32(at + 4) == static_cast<uint32_t>(packed)) {
                const bool wide =
                    b_.has(at, 20) && b_.u64(at + 4) == packed && b_.u64(at + 12) == e.data.size();
                if (!crc_known) crc = b_.u32(at);
                if (!sizes_known) {
                    usize = wide ? b_.u64(at + 12) : b_.u32(at + 8);
                    e.declared_size = usize;
                    e.size_known = sizes_known = true;
                }
                crc_known = true;
                r.next = at + (wide ? 20 : 12);
            }
        }

        const uint32_t actual = crc_of(e.data);
        const bool other_matches = rec && rec->crc == actual;
        if (!crc_known || (actual == crc && (!rec || rec->crc == crc))) {
            e.state = ScannedEntry::State::intact;
        } else if (actual == crc || other_matches) {
            // One header records the data's checksum: the other one's field is damaged.
            e.state = ScannedEntry::State::bad_crc;
            e.data_verified = true;
        } else if (!sizes_known || usize == e.data.size()) {
            // The data came out whole at their recorded size; only the checksum disagrees.
            e.state = ScannedEntry::State::bad_crc;
        } else {
            if (method != 8) return unreadable("BadCRC");
            // Inflated whole but not to the recorded data: a damaged bit somewhere. The
            // stream itself ended, so the walk goes on behind it.
            const uint64_t next = r.next;
            if (!_is_xml_part(e.name)) {
                r = unreadable("BadCRC");
                r.next = next;
                return r;
            }
            std::string data_kept = std::move(e.data);
            r = unreadable("BadCRC");
            r.next = next;
            e.state = ScannedEntry::State::damaged;
            e.data = std::move(data_kept);
            e.block_ends = std::move(block_ends);
        }
        return r;
    }

    const Bytes& b_;
    const std::optional<Directory>& dir_;
    std::map<uint64_t, size_t> hints_;  // file position -> directory record
    bool damaged_header_ = false;
    mutable uint64_t inflate_budget_ = 0;  // compressed bytes the scan may still inflate
    mutable uint64_t output_budget_ = 0;   // bytes the scan may still inflate them into
};

}  // namespace

ZipScan scan_zip_bytes(const std::string& file)
{
    const Bytes b(file);
    const std::optional<Directory> dir = directory_from_end_record(b);
    return Walker(b, dir).run();
}

ZipScan scan_zip(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EngineError("Nie można otworzyć pliku: " + path);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw EngineError("Nie można odczytać pliku: " + path);
    return scan_zip_bytes(file);
}

}  // namespace ostrevo
