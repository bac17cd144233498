// Finding the local headers of a damaged package: the walk from entry to entry, over the
// directory's and the end records, and the search for the next header behind stray bytes.
#include "engine/zip/scan_walk.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "engine/zip/scan_local_entry.h"

namespace ostrevo::zip_scan_detail {

namespace {

// The positions in the file where the directory says entries start: file position ->
// directory record.
std::map<uint64_t, size_t> record_positions(const std::optional<Directory>& dir)
{
    std::map<uint64_t, size_t> hints;
    if (!dir) return hints;
    for (size_t i = 0; i < dir->records.size(); ++i) {
        const int64_t pos = static_cast<int64_t>(dir->records[i].local_offset) + dir->shift;
        if (pos >= 0) hints.emplace(static_cast<uint64_t>(pos), i);
    }
    return hints;
}

// The next position at or after `from` where an entry, the directory or an end record may
// begin; the end of the file when there is none.
uint64_t resync(const Bytes& b, const std::map<uint64_t, size_t>& hints, uint64_t from)
{
    const uint64_t n = b.size();
    uint64_t best = n;
    const auto hint = hints.lower_bound(from);
    if (hint != hints.end()) best = std::min(best, hint->first);
    for (uint64_t at = from; at + 4 <= best; ++at) {
        at = b.find('P', at, best);
        if (at + 4 > n) break;
        const uint32_t sig = b.u32(at);
        if (sig == kLocalSig || sig == kCentralSig || sig == kEndSig) return at;
    }
    return best;
}

// The position behind a directory record, an end record or a ZIP64 end record or locator
// that starts at `pos`, or nullopt when none does.
std::optional<uint64_t> skip_record(const Bytes& b, uint64_t pos)
{
    const uint64_t n = b.size();
    if (b.sig(pos, kCentralSig)) {
        std::vector<ZipEntry> ignored;
        const uint64_t end = read_central_records(b, pos, n, ignored);
        // A record that the end of the file cuts short is the rest of a cut directory.
        const bool cut = end < n && !b.has(end, kCentralSize + b.u16(std::min(end + 28, n - 2)));
        if (end > pos || cut) return cut ? n : end;
        return std::nullopt;
    }
    if (b.sig(pos, kEndSig))
        return b.has(pos, kEndSize) ? std::min<uint64_t>(n, pos + kEndSize + b.u16(pos + 20)) : n;
    if (b.sig(pos, kEnd64Sig) && b.has(pos, kEnd64Size)) {
        const uint64_t len = b.u64(pos + 4);
        return len > n - pos - 12 ? n : pos + 12 + len;
    }
    if (b.sig(pos, kLocatorSig)) return std::min<uint64_t>(n, pos + kLocatorSize);
    return std::nullopt;
}

}  // namespace

Walked walk_local_headers(const Bytes& b, const std::optional<Directory>& dir, uint64_t held_budget)
{
    const std::map<uint64_t, size_t> hints = record_positions(dir);
    EntryReader reader(b, dir, held_budget);
    Walked walked;
    uint64_t pos = 0;
    const uint64_t n = b.size();
    bool in_unreadable = false;
    while (pos < n) {
        const bool after_unreadable = in_unreadable;
        in_unreadable = false;
        const auto hint = hints.find(pos);
        const std::optional<size_t> record =
            hint != hints.end() ? std::optional<size_t>(hint->second) : std::nullopt;
        if (b.sig(pos, kLocalSig) || record) {
            if (std::optional<LocalRead> r = reader.read(pos, record)) {
                walked.record_of.push_back(record);
                if (r->header_damaged) walked.damaged_header = true;
                // The bytes of an entry that cannot be read, up to the next header, are that
                // entry's loss, not stray bytes.
                in_unreadable = r->entry.state == ScannedEntry::State::unreadable ||
                                r->entry.state == ScannedEntry::State::damaged;
                walked.entries.push_back(std::move(r->entry));
                walked.starts.push_back(pos);
                walked.nexts.push_back(std::max(r->next, pos));
                pos = r->next;
                continue;
            }
        } else if (const std::optional<uint64_t> after = skip_record(b, pos)) {
            pos = *after;
            continue;
        }
        const uint64_t next = resync(b, hints, pos + 1);
        if (!after_unreadable) {
            if (!walked.stray.empty() && walked.stray.back().first + walked.stray.back().second == pos)
                walked.stray.back().second += next - pos;
            else
                walked.stray.emplace_back(pos, next - pos);
        }
        pos = next;
    }
    return walked;
}

}  // namespace ostrevo::zip_scan_detail
