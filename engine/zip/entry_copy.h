// The source archive of a repair, kept open while its parts are read and copied: entries read
// whole or in pieces through the reader, and the stored bytes of an entry copied as they are.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "engine/zip/part_map.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

class SourceArchive : public PartSource
{
  public:
    // Opens the archive as ZipArchive does. Throws EngineError.
    explicit SourceArchive(const std::string& path);

    ZipArchive& archive() { return archive_; }

    std::string read(size_t index) override { return archive_.read(index); }
    std::unique_ptr<ZipEntryStream> open(size_t index) { return archive_.open(index); }
    std::unique_ptr<PartStream> stream(size_t index) override { return archive_.open(index); }
    void copy_bytes(uint64_t offset, uint64_t size, const Sink& sink) override;
    std::unique_ptr<PartSource> reopen() const override;

  private:
    ZipArchive archive_;
    std::string path_;
    std::ifstream bytes_;  // for the stored bytes, apart from the reader's own position
};

// The part that a successful read of an entry through `stream` leaves for the map: an entry
// whose deflate stream ended where it should and inflated to the size the directory records
// may have its stored bytes copied as they are.
SourcePart source_part(std::shared_ptr<PartSource> from, size_t index, const ZipEntryStream& stream);

}  // namespace ostrevo
