// Reading ZIP packages: the end-record test, the central directory (ZIP64 included), part
// names, and whole-entry reads that tell failed entry checks apart from other failures.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/report.h"

namespace ostrevo {

// A failed read of one entry. `entry_check()` is true when the local header is missing, cut
// short, has a wrong signature or names another entry, or when the CRC-32 differs; false for
// an encrypted entry, an unsupported method or data that cannot be inflated. `kind()` is one
// word naming the failure.
class EntryReadError : public EngineError
{
  public:
    EntryReadError(std::string entry, std::string kind, bool entry_check, const std::string& message)
        : EngineError(message), entry_(std::move(entry)), kind_(std::move(kind)), entry_check_(entry_check)
    {
    }
    const std::string& entry() const { return entry_; }
    const std::string& kind() const { return kind_; }
    bool entry_check() const { return entry_check_; }

  private:
    std::string entry_;
    std::string kind_;
    bool entry_check_;
};

struct ZipEntry
{
    std::string name;      // decoded part name
    std::string raw_name;  // the name bytes as stored in the central directory
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t size = 0;
    uint64_t local_offset = 0;
};

// True when an end-of-central-directory record is found at the end of the file: in its last
// 22 bytes, or as the last signature within its last 64 KiB + 22 bytes that starts a complete
// record. A file that cannot be opened or read (a folder included) is no ZIP archive.
bool has_end_record(const std::string& path);

// An archive open for reading; the file is closed when the object goes.
class ZipArchive
{
  public:
    // Opens the file and reads the central directory the end record points to. Throws
    // EngineError with a short text when the file cannot be opened or the directory is
    // missing, cut short or damaged.
    explicit ZipArchive(const std::string& path);

    // Entries in central-directory order, duplicates included.
    const std::vector<ZipEntry>& entries() const { return entries_; }
    std::vector<std::string> names() const;

    // Reads entry `index` whole and verifies its CRC-32. Throws EntryReadError.
    std::string read(size_t index);

    // Reads the last entry of that name. Throws EntryReadError (kind "KeyError") when absent.
    std::string read(const std::string& name);

    // Index of the last entry of that name, or npos.
    size_t last_index_of(const std::string& name) const;

  private:
    std::ifstream file_;
    uint64_t file_size_ = 0;
    std::vector<ZipEntry> entries_;
    std::unordered_map<std::string, size_t> last_index_;  // name -> index of its last entry
    std::string path_;
};

}  // namespace ostrevo
