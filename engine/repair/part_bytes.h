// The content of a part as the source of a pass: its bytes in memory, or its entry in the source
// archive inflated piece by piece, so that a pass over a part that is still in the source never
// holds it whole.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/xml/xml_stream.h"
#include "engine/zip/part_map.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

class PartBytes : public XmlByteSource
{
  public:
    PartBytes(const PartMap& parts, const std::string& name)
    {
        const SourcePart* source = parts.source_of(name);
        if (source && !parts.holds_bytes(name)) {
            stream_ = source->from->stream(source->index);
            size_ = source->size;
        } else {
            const std::string& bytes = parts.get(name);
            memory_.emplace(bytes);
            size_ = bytes.size();
        }
    }

    size_t read(char* out, size_t n) override
    {
        return stream_ ? stream_->read(out, n) : memory_->read(out, n);
    }

    // The size of the content.
    uint64_t size() const { return size_; }

  private:
    std::unique_ptr<PartStream> stream_;
    std::optional<XmlMemorySource> memory_;
    uint64_t size_ = 0;
};

}  // namespace ostrevo
