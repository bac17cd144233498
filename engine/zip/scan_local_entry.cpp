// The salvage scan's read of one entry at its local header: the header and the name it goes
// by, the data, inflated or stored, and the verdict of the CRC-32 on them.
#include "engine/zip/scan_local_entry.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/report.h"
#include "engine/zip/scan_entry_sizes.h"

namespace ostrevo::zip_scan_detail {

namespace {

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

// The fixed fields of a local header, and the name the entry goes by.
struct LocalHeader
{
    std::string raw_name;
    bool damaged = false;  // signature or name differs from the directory's record
    uint16_t name_flags = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint64_t extra = 0;  // position of the extra field
    uint64_t extra_len = 0;
};

std::optional<LocalHeader> read_header(const Bytes& b, uint64_t pos, const ZipEntry* rec)
{
    if (!b.has(pos, kLocalSize)) return std::nullopt;
    const uint64_t name_len = b.u16(pos + 26);
    if (name_len == 0 || !b.has(pos + kLocalSize, name_len)) return std::nullopt;
    LocalHeader h;
    h.raw_name.assign(reinterpret_cast<const char*>(b.at(pos + kLocalSize)), name_len);
    // The directory's record for this position names the entry: a local header with another
    // name is damaged there, as long as its signature is intact or it names the record's
    // entry exactly.
    if (!b.sig(pos, kLocalSig) && (!rec || rec->raw_name != h.raw_name)) return std::nullopt;
    h.damaged = !b.sig(pos, kLocalSig) || (rec && rec->raw_name != h.raw_name);
    // Of two names that differ, one has damaged bytes; the one that still looks like a part
    // name wins, and the directory's on a tie.
    if (rec && plausibility(rec->raw_name) >= plausibility(h.raw_name)) h.raw_name = rec->raw_name;
    h.name_flags = rec && h.raw_name == rec->raw_name ? rec->flags : b.u16(pos + 6);
    h.flags = b.u16(pos + 6);
    h.method = b.u16(pos + 8);
    h.crc = b.u32(pos + 14);
    h.compressed = b.u32(pos + 18);
    h.size = b.u32(pos + 22);
    h.extra = pos + kLocalSize + name_len;
    h.extra_len = b.u16(pos + 28);
    return h;
}

// Marks the entry unreadable; the walk goes on at `next`. The data of an entry that cannot be
// read are searched for the next header, so that a damaged or wrong size never hides the
// entries behind it: `next` is where they start unless the stream ended.
void set_unreadable(LocalRead& r, const char* fault, uint64_t next)
{
    r.entry.state = ScannedEntry::State::unreadable;
    r.entry.fault = fault;
    r.entry.data.clear();
    r.next = next;
}

// An entry cut off by the end of the file, with the data it kept.
void set_truncated(LocalRead& r, std::string data, uint64_t file_end)
{
    r.entry.state = ScannedEntry::State::truncated;
    r.entry.data = std::move(data);
    r.next = file_end;
}

// An XML part whose data came out wrong: its output stays for the salvage to find what lies
// before the damage.
void set_damaged(LocalRead& r, const char* fault, uint64_t next, std::string data)
{
    set_unreadable(r, fault, next);
    r.entry.state = ScannedEntry::State::damaged;
    r.entry.data = std::move(data);
}

// Where in the stored data from `from` to `to` the first run of kBlankRun bytes that are all
// 0x00 or all 0xFF begins, relative to `from`. Compressed XML never holds such a run (the
// longest in the sample documents' streams is 3 bytes); a zeroed or erased sector does.
constexpr uint64_t kBlankRun = 8;

std::optional<uint64_t> first_blank_run(const Bytes& b, uint64_t from, uint64_t to)
{
    uint64_t zeros = 0;
    uint64_t ones = 0;
    for (uint64_t at = from; at < to; ++at) {
        if ((at - from) % kReleaseStep == 0 && at > from) b.release(at - kReleaseStep, at);
        const unsigned char c = *b.at(at);
        zeros = c == 0x00 ? zeros + 1 : 0;
        ones = c == 0xFF ? ones + 1 : 0;
        if (zeros == kBlankRun || ones == kBlankRun) return at + 1 - kBlankRun - from;
    }
    return std::nullopt;
}

// Notes on an entry that is not intact what locates the damage in its deflate data.
void note_damage_traces(ScannedEntry& e, const Bytes& b, uint64_t data, uint64_t consumed,
                        std::vector<std::pair<uint64_t, uint64_t>> progress)
{
    e.progress = std::move(progress);
    e.blank_run = first_blank_run(b, data, data + consumed);
}

// What reading the data leaves when they ended where they should: where they end, what they
// gave, and as much of their output as was held.
struct DataRead
{
    uint64_t end = 0;
    uint64_t produced = 0;
    uint32_t crc = 0;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    std::string held;  // a deflated entry's output, as far as it was held
    bool held_all = false;
};

// The output held of an entry while it is read for the first time: an entry that turns out
// damaged is mostly small and judged on it without a second read, while one that reads whole
// is never held beyond it.
constexpr uint64_t kFirstHold = uint64_t(16) << 20;

// The output of the deflated data at `data`, of which `first` holds the start: read again when
// more of it was produced than held, within what the scan may hold. An output cut by that
// budget says so on the entry.
std::string held_output(const Bytes& b, InflateBudget& budget, ScannedEntry& e, uint64_t data,
                        uint64_t size_hint, std::string first, bool held_all, uint64_t produced)
{
    if (!held_all) {
        first.clear();
        first = budget.collect(b, data, size_hint, produced);
    }
    if (first.size() < produced) e.budget_reached = true;
    budget.hold(first.size());
    return first;
}

std::optional<DataRead> read_deflated(const Bytes& b, InflateBudget& budget, LocalRead& r, uint64_t data,
                                      const EntrySizes& sizes)
{
    ScannedEntry& e = r.entry;
    if (budget.spent()) {
        set_unreadable(r, "DataError", data);
        e.budget_reached = true;
        return std::nullopt;
    }
    const uint64_t hint = sizes.sizes_known ? sizes.size : 0;
    Inflated inf = budget.inflate(b, data, hint, std::min(kFirstHold, budget.held_left()));
    if (inf.end == Inflated::End::ran_out || inf.end == Inflated::End::budget) {
        // What a budget stops is taken as cut off there, as by the end of the file.
        const bool stopped = inf.end == Inflated::End::budget;
        set_truncated(r, held_output(b, budget, e, data, hint, std::move(inf.out), inf.held_all, inf.produced),
                      b.size());
        if (stopped) e.budget_reached = true;
        note_damage_traces(e, b, data, inf.consumed, std::move(inf.progress));
        return std::nullopt;
    }
    if (inf.end == Inflated::End::bad) {
        // Markup ends anywhere and the recovery closes it, so an XML part keeps its output for
        // the salvage to find the sound blocks in; other data cut at a random place serve no
        // reader.
        if (!_is_xml_part(e.name)) {
            set_unreadable(r, "DataError", data);
            return std::nullopt;
        }
        set_damaged(r, "DataError", data,
                    held_output(b, budget, e, data, hint, std::move(inf.out), inf.held_all, inf.produced));
        e.broke_off = true;
        note_damage_traces(e, b, data, inf.consumed, std::move(inf.progress));
        return std::nullopt;
    }
    return DataRead{data + inf.consumed, inf.produced,      inf.crc, std::move(inf.progress),
                    std::move(inf.out),  inf.held_all};
}

std::optional<DataRead> read_stored(const Bytes& b, LocalRead& r, uint64_t data, const EntrySizes& sizes)
{
    uint64_t data_end = 0;
    if (sizes.sizes_known) {
        if (!b.has(data, sizes.compressed)) {
            set_truncated(r, b.copy(data, b.size()), b.size());
            return std::nullopt;
        }
        data_end = data + sizes.compressed;
    } else {
        const std::optional<uint64_t> found = find_stored_end(b, data);
        if (!found) {
            set_unreadable(r, "BadZipFile", data);
            return std::nullopt;
        }
        data_end = *found;
    }
    return DataRead{data_end, data_end - data, b.crc32(data, data_end), {}, std::string(), false};
}

// The entry's data, read whole: held when judging the entry needs their bytes, otherwise left
// in the file where `location` says.
void settle_data(LocalRead& r, const Bytes& b, InflateBudget& budget, uint16_t method, uint64_t data,
                 uint64_t size_hint, DataRead& read, bool keep_bytes)
{
    ScannedEntry& e = r.entry;
    if (!keep_bytes) {
        e.location = ScannedData{data, read.end - data, method, read.crc, read.produced};
        return;
    }
    if (method == kDeflated)
        e.data = held_output(b, budget, e, data, size_hint, std::move(read.held), read.held_all, read.produced);
    else
        e.data = b.copy(data, read.end);
}

// The entry's state by its CRC-32, against the one the headers record and the directory's.
// The data of a deflated entry that is not intact keep what locates damage in them. Only an
// XML part whose data may hold damage keeps its bytes: the salvage looks into its markup.
void judge_checksum(LocalRead& r, const Bytes& b, InflateBudget& budget, const EntrySizes& sizes,
                    const ZipEntry* rec, uint16_t method, uint64_t data, DataRead& read)
{
    ScannedEntry& e = r.entry;
    const uint32_t actual = read.crc;
    const bool other_matches = rec && rec->crc == actual;
    const uint64_t hint = sizes.sizes_known ? sizes.size : 0;
    if (!sizes.crc_known || (actual == sizes.crc && (!rec || rec->crc == sizes.crc))) {
        e.state = ScannedEntry::State::intact;
        settle_data(r, b, budget, method, data, hint, read, false);
    } else if (actual == sizes.crc || other_matches) {
        // One header records the data's checksum: the other one's field is damaged.
        e.state = ScannedEntry::State::bad_crc;
        e.data_verified = true;
        settle_data(r, b, budget, method, data, hint, read, false);
    } else if (!sizes.sizes_known || sizes.size == read.produced) {
        // The data came out whole at their recorded size; only the checksum disagrees.
        e.state = ScannedEntry::State::bad_crc;
        settle_data(r, b, budget, method, data, hint, read, _is_xml_part(e.name));
    } else if (method != kDeflated) {
        set_unreadable(r, "BadCRC", data);
    } else if (!_is_xml_part(e.name)) {
        // Inflated whole but not to the recorded data: a damaged bit somewhere. The stream
        // itself ended, so the walk goes on behind it; only an XML part keeps its output.
        set_unreadable(r, "BadCRC", r.next);
    } else {
        settle_data(r, b, budget, method, data, hint, read, true);
        std::string kept = std::move(e.data);
        set_damaged(r, "BadCRC", r.next, std::move(kept));
    }
    if (method == kDeflated &&
        (e.state == ScannedEntry::State::bad_crc || e.state == ScannedEntry::State::damaged))
        note_damage_traces(e, b, data, read.end - data, std::move(read.progress));
}

}  // namespace

std::optional<LocalRead> EntryReader::read(uint64_t pos, std::optional<size_t> record_index)
{
    std::optional<LocalRead> r = read_entry(pos, record_index);
    // What a budget cut off is taken as cut off by the end of the file: the output held is
    // the part's start, whatever lies behind it.
    if (r && r->entry.budget_reached &&
        (r->entry.state == ScannedEntry::State::damaged || r->entry.state == ScannedEntry::State::bad_crc)) {
        r->entry.state = ScannedEntry::State::truncated;
        r->entry.broke_off = false;
        r->entry.data_verified = false;
    }
    return r;
}

std::optional<LocalRead> EntryReader::read_entry(uint64_t pos, std::optional<size_t> record_index)
{
    const ZipEntry* rec = record_index ? &dir_->records[*record_index] : nullptr;
    std::optional<LocalHeader> h = read_header(b_, pos, rec);
    if (!h) return std::nullopt;
    LocalRead r;
    r.header_damaged = h->damaged;
    ScannedEntry& e = r.entry;
    e.name = decode_entry_name(h->raw_name, h->name_flags);
    if (!b_.has(h->extra, h->extra_len)) {
        e.state = ScannedEntry::State::truncated;
        r.next = b_.size();
        return r;
    }
    read_zip64(b_.at(h->extra), h->extra_len, Zip64Fields::first, {&h->size, &h->compressed});
    const uint64_t data = h->extra + h->extra_len;
    EntrySizes sizes = sizes_from_headers(h->flags, h->crc, h->compressed, h->size, rec);
    e.declared_size = sizes.size;
    e.size_known = sizes.sizes_known;

    if (h->flags & kFlagEncrypted) {
        set_unreadable(r, "EncryptedEntry", data);
        return r;
    }
    std::optional<DataRead> read;
    if (h->method == kDeflated) {
        e.packed_offset = data;
        e.packed_size = sizes.sizes_known && sizes.compressed > 0 && b_.has(data, sizes.compressed)
                            ? sizes.compressed
                            : b_.size() - std::min<uint64_t>(data, b_.size());
        read = read_deflated(b_, budget_, r, data, sizes);
    } else if (h->method == kStored) {
        read = read_stored(b_, r, data, sizes);
    } else {
        set_unreadable(r, "UnsupportedMethod", data);
        return r;
    }
    if (!read) return r;
    r.next = position_after_data(b_, h->method, h->flags, data, read->end, read->produced, sizes);
    // A data descriptor may have given the size the headers leave out.
    e.declared_size = sizes.size;
    e.size_known = sizes.sizes_known;
    judge_checksum(r, b_, budget_, sizes, rec, h->method, data, *read);
    return r;
}

}  // namespace ostrevo::zip_scan_detail
