// The central directory as the salvage scan finds it: through the end record, read for as
// long as its records are complete.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/zip/zip_format.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo::zip_scan_detail {

using namespace zip_format;

// The directory the end record points to.
struct Directory
{
    std::vector<ZipEntry> records;
    bool complete = false;  // read to its recorded size without a damaged record
    int64_t shift = 0;      // add to a recorded offset to get the position in the file
    uint64_t end = 0;       // the position behind the end record and its comment
};

// Reads directory records one after another from `at` for as long as they are complete.
// Returns the position behind the last one read.
uint64_t read_central_records(const Bytes& b, uint64_t at, uint64_t limit, std::vector<ZipEntry>& out);

// The directory of the last end record in the file's last 64 KiB + 22 bytes, or nullopt when
// there is no end record or no directory where it says.
std::optional<Directory> directory_from_end_record(const Bytes& b);

}  // namespace ostrevo::zip_scan_detail
