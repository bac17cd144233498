// Reading ZIP packages: the end-record test, the central directory (ZIP64 included), part
// names, and whole-entry reads that tell failed entry checks apart from other failures.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <memory>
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

// A central directory that cannot be read: the ZIP64 end record is missing or wrong, the
// directory lies outside the file or where the end record says it does not, it is cut short, or
// one of its records is. The package cannot be listed at all.
class DirectoryError : public EngineError
{
  public:
    using EngineError::EngineError;
};

// The CRC-32s of the stored bytes of deflated entries known to inflate whole, by entry name:
// what a writer that copied those streams as they were knows of the file it wrote.
using KnownStreams = std::unordered_map<std::string, uint32_t>;

struct ZipEntry
{
    std::string name;      // decoded part name, each NUL shown as "\0"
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

// The part name of an entry from its stored name bytes and general-purpose flags: backslashes
// read as slashes, and each NUL as the two characters "\0", so that a name with a NUL is kept
// apart from every other name and is unsafe to unpack.
std::string decode_entry_name(const std::string& raw, uint16_t flags);

class ZipArchive;

// The content of a part read in pieces, wherever it lies.
class PartStream
{
  public:
    virtual ~PartStream() = default;
    // Up to `n` bytes into `out`; 0 only at the end. A failure to read is thrown.
    virtual size_t read(char* out, size_t n) = 0;
};

// The uncompressed content of one entry, read in pieces: the local header is checked when the
// stream is opened, the data are inflated as they are asked for, and the CRC-32 is compared
// when the last byte has been produced. Every failure is the EntryReadError that a whole read
// of the entry throws, at the point where the whole read would have found it.
class ZipEntryStream : public PartStream
{
  public:
    ~ZipEntryStream() override;
    ZipEntryStream(const ZipEntryStream&) = delete;
    ZipEntryStream& operator=(const ZipEntryStream&) = delete;

    // Up to `n` bytes into `out`; 0 only at the end, after the CRC-32 has been verified.
    // Throws EntryReadError.
    size_t read(char* out, size_t n) override;

    // Reads to the end and returns the number of bytes that were left. Throws EntryReadError.
    uint64_t drain();

    // For a deflated entry not read from yet: reads its stored bytes to their recorded end
    // without inflating them, and takes the entry as read through when their CRC-32 is
    // `stored_crc`, that of a deflate stream known to end there and to inflate to the entry's
    // recorded size and CRC-32; the same bytes inflate to the same content. False when the
    // bytes differ or cannot be read so; the stream is then spent and the entry is to be
    // opened again. Throws EntryReadError only where opening it would.
    bool confirm_stored(uint32_t stored_crc);

    // Bytes produced so far.
    uint64_t produced() const { return produced_; }
    const ZipEntry& entry() const { return entry_; }

    // True once the last byte has been produced and the CRC-32 matched.
    bool verified() const { return verified_; }
    // Where the entry's stored data begin in the file.
    uint64_t data_offset() const { return data_offset_; }
    // For a deflated entry whose deflate stream has come to its end: the number of stored bytes
    // the stream took, from data_offset(); 0 while the stream has not ended.
    uint64_t deflate_stream_size() const { return deflate_stream_size_; }

  private:
    friend class ZipArchive;
    ZipEntryStream(std::ifstream& file, uint64_t file_size, const ZipEntry& entry);
    size_t fill_input();
    EntryReadError check_failed(const std::string& why) const;

    std::ifstream& file_;
    const ZipEntry& entry_;
    uint64_t next_offset_ = 0;  // file offset of the next compressed byte to read
    uint64_t packed_left_ = 0;  // compressed bytes still to read
    std::string input_;         // compressed bytes read but not yet inflated
    size_t input_at_ = 0;
    z_stream zs_{};
    bool inflating_ = false;
    bool ended_ = false;
    uint32_t crc_ = 0;
    uint64_t produced_ = 0;
    uint64_t data_offset_ = 0;
    uint64_t deflate_stream_size_ = 0;
    bool verified_ = false;
};

// An archive open for reading; the file is closed when the object goes.
class ZipArchive
{
  public:
    // Opens the file and reads the central directory the end record points to. Throws
    // EngineError with a short text when the file cannot be opened, DirectoryError when the
    // end record or the directory is missing, cut short or damaged.
    explicit ZipArchive(const std::string& path);

    // Entries in central-directory order, duplicates included.
    const std::vector<ZipEntry>& entries() const { return entries_; }
    std::vector<std::string> names() const;

    // Reads entry `index` whole and verifies its CRC-32. Throws EntryReadError.
    std::string read(size_t index);

    // Opens entry `index` for reading in pieces. Throws EntryReadError for a failed entry
    // check of the local header, an encrypted entry or an unsupported method. The stream must
    // not outlive the archive, and only one stream may be read at a time.
    std::unique_ptr<ZipEntryStream> open(size_t index);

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
