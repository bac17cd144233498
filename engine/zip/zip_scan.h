// Reading a damaged ZIP package entry by entry from its local headers, for the salvage.
//
// The standard reader trusts the central directory and fails an entry on any fault. This
// reader walks the file from its start instead: each local header gives an entry, whose data
// end where its deflate stream ends, where its header or data descriptor says, or where a
// stored entry's descriptor is found. Bytes that start no entry are passed over up to the
// next local header. The central directory, where one is found, fills in sizes a local header
// leaves out and locates entries whose local signature is damaged; when it is sound, its
// entries are the archive's, and what else the file holds (a package in front) is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrevo {

struct ScannedEntry
{
    enum class State {
        intact,     // read whole, CRC-32 as recorded
        bad_crc,    // read whole to its recorded sizes, but the CRC-32 differs
        truncated,  // cut off by the end of the file: `data` is the prefix that inflates
        damaged,    // an XML part whose deflate data break off with an error or inflate to other
                    // data than recorded: `data` is all the output
        unreadable  // nothing usable: `fault` names why
    };

    std::string name;  // decoded part name
    std::string data;
    State state = State::intact;
    std::string fault;           // one word naming the failure of an unreadable entry
    uint64_t declared_size = 0;  // uncompressed size the headers record, when `size_known`
    bool size_known = false;
    // For bad_crc: one of the two headers records the data's CRC-32, so only the other one's
    // field is wrong; otherwise nothing but the sizes vouches for the data.
    bool data_verified = false;
    // For damaged: whether the stream broke off with an error (otherwise it ended, with the
    // wrong size or CRC-32).
    bool broke_off = false;
    // For a deflated entry that is not intact: how the output grew as the compressed data were
    // read, as (compressed bytes read, output bytes) points in ascending order, a point at
    // least every 256 compressed bytes. It traces a place in the output back to the
    // compressed data and forth. Empty for a stored entry, whose output is its data.
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    // For an entry that is not intact: where in its stored data a run of at least 8 bytes
    // that are all 0x00 or all 0xFF begins, a zeroed or erased region that sound deflate data
    // never hold. The damage lies there at the latest.
    std::optional<uint64_t> blank_run;
};

struct ZipScan
{
    // In central-directory order when the directory is sound, otherwise in file order.
    std::vector<ScannedEntry> entries;
    // An end record was found and points to a complete directory each of whose entries the
    // walk found at its local header with an intact signature. The entries are then the
    // directory's; the walk's other entries (another package in front of this one) are left
    // out and counted in `outside_bytes`.
    bool directory_sound = false;
    // Bytes that belong to no readable entry, header, descriptor, directory or end record.
    uint64_t stray_bytes = 0;
    // Bytes of entries that a sound directory does not list, from their local header to
    // where the walk went on behind them.
    uint64_t outside_bytes = 0;
    // Names the directory lists for which no entry was found, in directory order.
    std::vector<std::string> lost_names;
};

// Reads the whole file at `path`. Throws EngineError when the file cannot be read.
ZipScan scan_zip(const std::string& path);

// The same over bytes already in memory.
ZipScan scan_zip_bytes(const std::string& file);

}  // namespace ostrevo
