// The salvage scan's walk over a damaged package from its start: each local header found gives
// an entry, and bytes that start no entry are passed over up to the next header.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/zip/scan_directory.h"
#include "engine/zip/zip_format.h"
#include "engine/zip/zip_scan.h"

namespace ostrevo::zip_scan_detail {

using namespace zip_format;

// What the walk found.
struct Walked
{
    std::vector<ScannedEntry> entries;  // in file order
    // The directory record each entry was found at, if any.
    std::vector<std::optional<size_t>> record_of;
    // Where each entry's local header starts, and where the walk went on behind the entry.
    std::vector<uint64_t> starts;
    std::vector<uint64_t> nexts;
    // Bytes that belong to no entry, header, descriptor or record, as (position, length).
    std::vector<std::pair<uint64_t, uint64_t>> stray;
    // Some local header's signature or name differs from its directory record.
    bool damaged_header = false;
};

// Walks the file, taking the positions the directory `dir` records as places where entries
// start even when their signature is damaged, holding at most `held_budget` bytes of the
// output of entries that do not read whole.
Walked walk_local_headers(const Bytes& b, const std::optional<Directory>& dir, uint64_t held_budget);

}  // namespace ostrevo::zip_scan_detail
