// The salvage scan of a damaged package: the walk over its local headers, checked against the
// central directory where one is found.
#include "engine/zip/zip_scan.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include "engine/report.h"
#include "engine/zip/scan_directory.h"
#include "engine/zip/scan_format.h"
#include "engine/zip/scan_walk.h"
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

// A complete directory that lists exactly the entries the walk found, each at its local
// header with an intact signature.
bool directory_sound(const std::optional<Directory>& dir, const Walked& walked)
{
    return dir && dir->complete && !walked.damaged_header && walked.entries.size() == dir->records.size() &&
           std::all_of(walked.record_of.begin(), walked.record_of.end(),
                       [](const std::optional<size_t>& r) { return r.has_value(); });
}

// The entries in directory order, which is the order the standard reader lists; every entry
// has its record.
std::vector<ScannedEntry> in_directory_order(Walked& walked)
{
    std::vector<std::pair<size_t, size_t>> order;
    for (size_t i = 0; i < walked.record_of.size(); ++i) order.emplace_back(*walked.record_of[i], i);
    std::sort(order.begin(), order.end());
    std::vector<ScannedEntry> sorted;
    sorted.reserve(order.size());
    for (const auto& [rec, i] : order) sorted.push_back(std::move(walked.entries[i]));
    return sorted;
}

}  // namespace

ZipScan scan_zip_bytes(const std::string& file)
{
    const Bytes b(file);
    const std::optional<Directory> dir = directory_from_end_record(b);
    Walked walked = walk_local_headers(b, dir);
    ZipScan scan;
    scan.stray_bytes = walked.stray_bytes;
    if (dir) scan.lost_names = lost_names(*dir, walked);
    scan.directory_sound = directory_sound(dir, walked);
    scan.entries = scan.directory_sound ? in_directory_order(walked) : std::move(walked.entries);
    return scan;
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
