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
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/zip/part_map.h"

namespace ostrevo {

class MappedFile;

// Where the data of an entry that read whole lie in the file: the stored bytes from `offset`
// (`stored` of them; for a deflated entry its deflate stream, which ended there) and what
// they give, `size` bytes of CRC-32 `crc`.
struct ScannedData
{
    uint64_t offset = 0;
    uint64_t stored = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t size = 0;
};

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
    // The data, held for an entry that did not read whole. An entry whose data read whole
    // to their end (intact, or whole with a checksum that a header records wrongly) and that
    // needs no look at its bytes to be judged is not held: `location` says where its data
    // lie, to be read again from the scan's file.
    std::string data;
    std::optional<ScannedData> location;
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
    // A budget of the scan stopped the reading of the entry: `data` is what was read before.
    bool budget_reached = false;
    // For a deflated entry that is not intact: where its deflate data lie in the scanned file,
    // from their start to the compressed size the headers record, or to the file's end, so
    // that the salvage can read them on behind their damage.
    uint64_t packed_offset = 0;
    uint64_t packed_size = 0;
};

// The bytes of the scanned file, in memory or mapped, from which the entries that read whole
// are read again: a source of parts for the package the salvage writes. `read` and `stream`
// check what they give against the size and the CRC-32 the scan found; what goes through a
// mapped file is let go behind the reading, so that the copy does not hold the file.
class ScannedFile : public PartSource
{
  public:
    explicit ScannedFile(std::string bytes);
    explicit ScannedFile(std::unique_ptr<MappedFile> map);
    ~ScannedFile() override;

    // The file's bytes and their size.
    const char* data() const;
    uint64_t size() const;
    // The mapping, when the file is mapped.
    const MappedFile* map() const { return map_.get(); }

    // Makes an entry of the data at `where`, under `name`, and returns its index.
    size_t add(const std::string& name, const ScannedData& where);
    // The part that entry `index` gives the package.
    SourcePart part(const std::shared_ptr<ScannedFile>& self, size_t index) const;

    std::string read(size_t index) override;
    std::unique_ptr<PartStream> stream(size_t index) override;
    void copy_bytes(uint64_t offset, uint64_t size, const Sink& sink) override;

  private:
    std::string bytes_;
    std::unique_ptr<MappedFile> map_;
    std::vector<std::pair<std::string, ScannedData>> entries_;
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
    // The file's bytes, where the entries' `location`s point.
    std::shared_ptr<ScannedFile> file;
};

// What the scan may hold of the output of entries that did not read whole, over all of them.
inline constexpr uint64_t kScanHeldBudget = uint64_t(256) << 20;

// Reads the whole file at `path`, holding at most `held_budget` bytes of the output of entries
// that did not read whole. The file is mapped, so that the scan and the reads of its entries
// that follow do not hold it in memory; one that cannot be mapped (no regular file, a file
// system that maps nothing) is read into memory. Throws EngineError when the file cannot be
// read, or when it grew shorter while it was scanned.
ZipScan scan_zip(const std::string& path, uint64_t held_budget = kScanHeldBudget);

// The same over bytes already in memory.
ZipScan scan_zip_bytes(std::string file, uint64_t held_budget = kScanHeldBudget);

}  // namespace ostrevo
