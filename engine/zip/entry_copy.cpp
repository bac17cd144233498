/*
 * Copies the raw bytes of archive entries from the file and decides which entries qualify for
 * that. Once an entry has been read through its stream, source_part records what the reading
 * proved, and the offset and size it keeps describe a range that copy_bytes can hand on. The file
 * handle is opened at the first copy and moved by each one, so threads must not share an object;
 * reopen gives another thread its own.
 */
#include "engine/zip/entry_copy.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "engine/zip/zip_format.h"

namespace ostrevo {

namespace {

// Stored bytes go from the source to the copy in pieces of this size.
constexpr size_t kCopyPiece = size_t(1) << 20;

}  // namespace

SourceArchive::SourceArchive(const std::string& path) : archive_(path), path_(path) {}

void SourceArchive::copy_bytes(uint64_t offset, uint64_t size, const Sink& sink)
{
    const std::string cannot_read = "Nie można odczytać pliku " + path_;
    if (!bytes_.is_open()) {
        bytes_.open(path_, std::ios::binary);
        if (!bytes_) throw EngineError(cannot_read);
    }
    // A short read leaves the stream's error flags set, and seekg would fail on them in the next
    // call.
    bytes_.clear();
    bytes_.seekg(static_cast<std::streamoff>(offset));
    if (!bytes_) throw EngineError(cannot_read);
    std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(size, kCopyPiece)));
    // A size of 2,500,000 goes out as 1,048,576, 1,048,576 and 402,848 bytes; if a later read
    // fails, the sink has already received the earlier pieces.
    while (size > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, piece.size()));
        bytes_.read(piece.data(), static_cast<std::streamsize>(n));
        if (bytes_.gcount() != static_cast<std::streamsize>(n))
            throw EngineError(cannot_read + " (ucięte dane)");
        sink(piece.data(), n);
        size -= n;
    }
}

std::unique_ptr<PartSource> SourceArchive::reopen() const
{
    std::unique_ptr<SourceArchive> other;
    try {
        other = std::make_unique<SourceArchive>(path_);
    } catch (const std::exception&) {
        return nullptr;
    }
    const std::vector<ZipEntry>& mine = archive_.entries();
    const std::vector<ZipEntry>& theirs = other->archive_.entries();
    // Entries must agree position by position, because a SourcePart refers to its entry by index
    // and file offset.
    if (mine.size() != theirs.size()) return nullptr;
    for (size_t i = 0; i < mine.size(); ++i) {
        const ZipEntry& a = mine[i];
        const ZipEntry& b = theirs[i];
        if (a.raw_name != b.raw_name || a.method != b.method || a.crc != b.crc ||
            a.compressed_size != b.compressed_size || a.size != b.size || a.local_offset != b.local_offset)
            return nullptr;
    }
    return other;
}

SourcePart source_part(std::shared_ptr<PartSource> from, size_t index, const ZipEntryStream& stream)
{
    const ZipEntry& e = stream.entry();
    SourcePart part;
    part.from = std::move(from);
    part.index = index;
    part.crc = e.crc;
    part.size = stream.produced();
    part.data_offset = stream.data_offset();
    const uint64_t stream_size = stream.deflate_stream_size();
    // The stream may be shorter than the recorded compressed size: 900 of 1000 bytes gives 900
    // here.
    if (e.method == zip_format::kDeflated && stream.verified() && stream_size > 0 &&
        stream_size <= e.compressed_size && stream.produced() == e.size)
        part.deflated = stream_size;
    if (e.method == zip_format::kStored && stream.verified() && stream.produced() == e.size &&
        e.compressed_size == e.size)
        part.stored = true;
    return part;
}

}  // namespace ostrevo
