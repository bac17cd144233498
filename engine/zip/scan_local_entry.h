// Reading one entry of a damaged package at its local header, for the salvage scan: its name,
// its sizes, its data inflated within the scan's budget, and its state by the CRC-32.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/zip/scan_directory.h"
#include "engine/zip/scan_inflate.h"
#include "engine/zip/zip_format.h"
#include "engine/zip/zip_scan.h"

namespace ostrevo::zip_scan_detail {

using namespace zip_format;

struct LocalRead
{
    ScannedEntry entry;
    uint64_t next = 0;            // where the walk goes on
    bool header_damaged = false;  // signature or name differs from the directory's record
};

class EntryReader
{
  public:
    EntryReader(const Bytes& b, const std::optional<Directory>& dir, uint64_t held_budget)
        : b_(b), dir_(dir), budget_(b.size(), held_budget)
    {
    }

    // Reads the entry whose local header starts at `pos`. With a directory record for that
    // position a damaged signature is accepted when the header names the record's entry.
    // Nullopt when no entry starts there.
    std::optional<LocalRead> read(uint64_t pos, std::optional<size_t> record_index);

  private:
    std::optional<LocalRead> read_entry(uint64_t pos, std::optional<size_t> record_index);

    const Bytes& b_;
    const std::optional<Directory>& dir_;
    InflateBudget budget_;
};

}  // namespace ostrevo::zip_scan_detail
