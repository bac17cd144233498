// Builds ZIP packages in memory for tests, with knobs that damage them on purpose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrevo::test {

// Every member has an initializer, so designated initializers may name only what they need.
struct ZipItem
{
    std::string name{};
    std::string data{};                       // uncompressed content
    uint16_t method = 8;                      // 8 deflate, 0 stored; any other id is written stored
    bool utf8_flag = false;                   // general-purpose bit 11
    bool encrypted_flag = false;              // general-purpose bit 0 (data left as is)
    std::optional<uint32_t> crc_override{};   // CRC-32 recorded in both headers
    std::optional<uint64_t> size_override{};  // uncompressed size recorded in both headers
    std::optional<std::string> local_name{};  // name written in the local header
    bool bad_local_signature = false;         // local header signature damaged
    // Bytes stored as the entry's data, as given; the compressed size is their length. The
    // uncompressed size and CRC-32 describe `data`, or these bytes when `data` is empty.
    std::optional<std::string> raw_compressed{};
    // General-purpose bit 3: the local header records zero for the CRC-32 and both sizes, and
    // a data descriptor with its signature and the true values follows the data.
    bool data_descriptor = false;
};

struct ZipOptions
{
    std::string comment{};                    // archive comment
    bool truncate_central_directory = false;  // end record points past a cut directory
    // Write the ZIP64 end record and locator, ZIP64 extra fields in both headers, and
    // 0xFFFF / 0xFFFFFFFF markers in every field they replace.
    bool force_zip64 = false;
};

std::string build_zip(const std::vector<ZipItem>& items, const ZipOptions& options = {});

// Plain (name, content) pairs, deflated, no damage.
std::string build_zip(const std::vector<std::pair<std::string, std::string>>& parts);
// Lets a braced list of pairs, build_zip({{"a.xml", "<a/>"}}), pick the pair form rather than
// being ambiguous with a list of items.
std::string build_zip(std::initializer_list<std::pair<std::string, std::string>> parts);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// The parts of a small sound workbook (one sheet with a few cells, styles, relationships)
// and of a small sound Word document, which the analysis reports as NO_PROBLEMS.
std::vector<std::pair<std::string, std::string>> sound_workbook_parts();
std::vector<std::pair<std::string, std::string>> sound_document_parts();

// Plain pairs as items, deflated, no damage, for a test to damage some of them.
std::vector<ZipItem> items_of(const std::vector<std::pair<std::string, std::string>>& parts);

// Replaces or adds a part in a list of pairs (keeps its place when present).
void put_part(std::vector<std::pair<std::string, std::string>>& parts, const std::string& name,
              const std::string& content);
void drop_part(std::vector<std::pair<std::string, std::string>>& parts, const std::string& name);

}  // namespace ostrevo::test
