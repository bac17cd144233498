// Compares the parts a signature of the source covers with the package a repair writes: a part
// is kept when its content has the CRC-32 and size of the source's entry.
#include "engine/repair/signature_check.h"

#include <map>
#include <optional>
#include <set>

#include "engine/analysis/signatures.h"
#include "engine/repair/repair_driver.h"
#include "engine/zip/zip_format.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

namespace {

class EntryBytes : public XmlByteSource
{
  public:
    explicit EntryBytes(ZipEntryStream& stream) : stream_(stream) {}
    size_t read(char* out, size_t n) override { return stream_.read(out, n); }

  private:
    ZipEntryStream& stream_;
};

// The parts the signatures of the archive cover, or nullopt when a signature part cannot be
// read or parsed.
std::optional<std::set<std::string>> covered_parts(ZipArchive& archive, const std::set<std::string>& names)
{
    std::set<std::string> covered;
    for (const std::string& name : names) {
        if (!is_signature_entry(name)) continue;
        covered.insert(name);
        if (!is_signature_part(name)) continue;
        try {
            const std::unique_ptr<ZipEntryStream> stream = archive.open(archive.last_index_of(name));
            EntryBytes bytes(*stream);
            const std::optional<std::set<std::string>> signed_parts = signed_parts_of(bytes);
            if (!signed_parts) return std::nullopt;
            covered.insert(signed_parts->begin(), signed_parts->end());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return covered;
}

}  // namespace

void note_broken_signature(const std::string& source, const PartMap& parts, RepairReport& report)
{
    if (!has_finding(report, "DIGITAL_SIGNATURE")) return;
    std::optional<ZipArchive> archive;
    try {
        archive.emplace(source);
    } catch (const std::exception&) {
        add_action(report, {ActionType::signature_invalidated, "", {}});
        return;
    }
    // The source's content of each name is that of its last entry.
    std::map<std::string, const ZipEntry*> entries;
    for (const ZipEntry& e : archive->entries()) entries[e.name] = &e;
    std::set<std::string> names;
    for (const auto& [name, entry] : entries) names.insert(name);
    const std::set<std::string> covered = covered_parts(*archive, names).value_or(names);

    // What the package holds of each covered part: its CRC-32 and size.
    std::map<std::string, std::pair<uint32_t, uint64_t>> kept;
    const auto& items = parts.items();
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& name = items[i].first;
        if (!covered.count(name)) continue;
        if (const SourcePart* from = parts.source_at(i))
            kept[name] = {from->crc, from->size};
        else if (const PackedPart* packed = parts.packed_at(i))
            kept[name] = {packed->crc, packed->size};
        else
            kept[name] = {zip_format::crc32_of(items[i].second), items[i].second.size()};
    }
    for (const std::string& name : covered) {
        const auto entry = entries.find(name);
        if (entry == entries.end()) continue;  // named by the signature, but not in the source
        const auto it = kept.find(name);
        if (it != kept.end() && it->second == std::pair{entry->second->crc, entry->second->size}) continue;
        add_action(report, {ActionType::signature_invalidated, name, {}});
        return;
    }
}

}  // namespace ostrevo
