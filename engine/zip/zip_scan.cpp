// The salvage scan of a damaged package: the walk over its local headers, checked against the
// central directory where one is found.
#include "engine/zip/zip_scan.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include "engine/platform/platform.h"
#include "engine/report.h"
#include "engine/zip/scan_directory.h"
#include "engine/zip/scan_walk.h"
#include "engine/zip/zip_format.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

using namespace zip_scan_detail;

namespace {

// Names the directory lists for which the walk found no entry, in directory order.
std::vector<std::string> lost_names(const Directory& dir, const Walked& walked)
{
    std::vector<bool> found(dir.records.size(), false);
    for (const auto& r : walked.record_of)
        if (r) found[*r] = true;
    std::set<std::string> names;
    for (const ScannedEntry& e : walked.entries) names.insert(e.name);
    std::vector<std::string> lost;
    for (size_t i = 0; i < found.size(); ++i) {
        const std::string name = decode_entry_name(dir.records[i].raw_name, dir.records[i].flags);
        if (!found[i] && !names.count(name)) {
            lost.push_back(name);
            names.insert(name);
        }
    }
    return lost;
}

// A complete directory each of whose records the walk found at its local header with an
// intact signature and name: the archive is the directory's, whatever else the file holds.
bool directory_sound(const std::optional<Directory>& dir, const Walked& walked)
{
    if (!dir || !dir->complete || dir->records.empty()) return false;
    std::vector<bool> found(dir->records.size(), false);
    for (const auto& r : walked.record_of)
        if (r) found[*r] = true;
    return !walked.damaged_header && std::all_of(found.begin(), found.end(), [](bool f) { return f; });
}

// The entries a sound directory lists, in directory order, which is the order the standard
// reader lists. The others (a package put in front of this one, entries the directory left
// out) are not the archive's: their bytes, and the stray bytes in front of the archive, go
// to `outside`; the stray bytes within it to `stray`.
std::vector<ScannedEntry> directory_entries(Walked& walked, uint64_t& outside, uint64_t& stray)
{
    uint64_t archive_start = UINT64_MAX;
    std::vector<std::pair<size_t, size_t>> order;
    for (size_t i = 0; i < walked.record_of.size(); ++i) {
        if (walked.record_of[i]) {
            order.emplace_back(*walked.record_of[i], i);
            archive_start = std::min(archive_start, walked.starts[i]);
        }
    }
    for (size_t i = 0; i < walked.record_of.size(); ++i)
        if (!walked.record_of[i] && walked.starts[i] >= archive_start)
            outside += walked.nexts[i] - walked.starts[i];
    // In front of the archive every byte is outside it: entries, their directory, end record.
    outside += archive_start;
    for (const auto& [at, len] : walked.stray)
        if (at >= archive_start) stray += len;
    std::sort(order.begin(), order.end());
    std::vector<ScannedEntry> sorted;
    sorted.reserve(order.size());
    for (const auto& [rec, i] : order) sorted.push_back(std::move(walked.entries[i]));
    return sorted;
}

// The walk's entries in file order when the directory is not sound. Where the directory still
// locates some entry, the archive starts at the first one it locates: entries before it (a
// package put in front of this one) are not the archive's, and their bytes go to `outside`.
std::vector<ScannedEntry> walk_entries(Walked& walked, uint64_t& outside)
{
    uint64_t archive_start = UINT64_MAX;
    for (size_t i = 0; i < walked.record_of.size(); ++i)
        if (walked.record_of[i]) archive_start = std::min(archive_start, walked.starts[i]);
    std::vector<ScannedEntry> kept;
    kept.reserve(walked.entries.size());
    for (size_t i = 0; i < walked.entries.size(); ++i) {
        if (archive_start != UINT64_MAX && walked.starts[i] < archive_start) {
            outside += walked.nexts[i] - walked.starts[i];
            continue;
        }
        kept.push_back(std::move(walked.entries[i]));
    }
    return kept;
}

}  // namespace

// Whether entries start behind the end record: then the directory found belongs to a package
// in front of the last one, whose own end record is lost.
bool entries_behind(const Directory& dir, const Walked& walked)
{
    return std::any_of(walked.starts.begin(), walked.starts.end(), [&](uint64_t s) { return s >= dir.end; });
}

namespace {

// The scan of the file's bytes `b`.
ZipScan scan_of(const Bytes& b, uint64_t held_budget)
{
    std::optional<Directory> dir = directory_from_end_record(b);
    Walked walked = walk_local_headers(b, dir, held_budget);
    ZipScan scan;
    if (dir && entries_behind(*dir, walked)) {
        // The archive is what follows that package: its entries, from the file's walk.
        for (size_t i = 0; i < walked.entries.size(); ++i) {
            if (walked.starts[i] >= dir->end) scan.entries.push_back(std::move(walked.entries[i]));
        }
        scan.outside_bytes = std::min<uint64_t>(dir->end, b.size());
        for (const auto& [at, len] : walked.stray)
            if (at >= dir->end) scan.stray_bytes += len;
        return scan;
    }
    if (dir) scan.lost_names = lost_names(*dir, walked);
    scan.directory_sound = directory_sound(dir, walked);
    if (scan.directory_sound) {
        scan.entries = directory_entries(walked, scan.outside_bytes, scan.stray_bytes);
        return scan;
    }
    for (const auto& stray : walked.stray) scan.stray_bytes += stray.second;
    scan.entries = walk_entries(walked, scan.outside_bytes);
    return scan;
}

}  // namespace

ZipScan scan_zip_bytes(std::string file, uint64_t held_budget)
{
    ZipScan scan = scan_of(Bytes(file), held_budget);
    scan.file = std::make_shared<ScannedFile>(std::move(file));
    return scan;
}

ZipScan scan_zip(const std::string& path, uint64_t held_budget)
{
    auto map = std::make_unique<MappedFile>();
    if (map->open(path) == 0) {
        const Bytes bytes(map->data(), static_cast<size_t>(map->size()), map.get());
        ZipScan scan = scan_of(bytes, held_budget);
        bytes.release(0, map->size());
        if (map->changed())
            throw EngineError("Nie można odczytać pliku: " + path + " (plik zmienił się podczas odczytu)");
        scan.file = std::make_shared<ScannedFile>(std::move(map));
        return scan;
    }
    // A file that cannot be mapped is read into memory; one that cannot be read fails there.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EngineError("Nie można otworzyć pliku: " + path);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw EngineError("Nie można odczytać pliku: " + path);
    return scan_zip_bytes(std::move(file), held_budget);
}

}  // namespace ostrevo
