// The content of a part as the source of a pass: its bytes in memory, or its entry in the source
// archive inflated piece by piece, so that a pass over a part that is still in the source never
// holds it whole. And a part's content as a rule reads it, from the map on the calling thread or
// apart from it in a job on another thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

    // Entry `source` read through `reader`, an archive that lists the same entries.
    PartBytes(const SourcePart& source, PartSource& reader)
        : stream_(reader.stream(source.index)), size_(source.size)
    {
    }

    explicit PartBytes(std::string_view bytes) : memory_(std::in_place, bytes), size_(bytes.size()) {}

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

// A part's current content as a rule reads it: in pieces, so that a part still in the source is
// not held whole, or whole.
class PartView
{
  public:
    virtual ~PartView() = default;
    virtual std::unique_ptr<PartBytes> open() const = 0;
    // The whole content; read on first use when the part is still in the source.
    virtual const std::string& bytes() const = 0;
};

// The content the map holds for a name now.
class MapPartView : public PartView
{
  public:
    MapPartView(const PartMap& parts, const std::string& name) : parts_(parts), name_(name) {}
    std::unique_ptr<PartBytes> open() const override { return std::make_unique<PartBytes>(parts_, name_); }
    const std::string& bytes() const override { return parts_.get(name_); }

  private:
    const PartMap& parts_;
    const std::string& name_;
};

// A part's content taken from the map on the calling thread for a job that reads it elsewhere:
// the bytes the map holds, which must stay in place until the job has ended, or the entry in
// the source, read through the job's own archive (`reader`, null for the map's own one).
class HeldPartView : public PartView
{
  public:
    HeldPartView(const PartMap& parts, const std::string& name)
    {
        const SourcePart* source = parts.source_of(name);
        if (source && !parts.holds_bytes(name))
            source_ = *source;
        else
            held_ = &parts.get(name);
    }
    explicit HeldPartView(const std::string& bytes) : held_(&bytes) {}

    // The archive the entry is read through; set before the view is read.
    void read_through(PartSource* reader) { reader_ = reader; }

    std::unique_ptr<PartBytes> open() const override
    {
        if (held_) return std::make_unique<PartBytes>(*held_);
        return std::make_unique<PartBytes>(*source_, reader_ ? *reader_ : *source_->from);
    }
    const std::string& bytes() const override
    {
        if (held_) return *held_;
        if (!read_) read_ = (reader_ ? *reader_ : *source_->from).read(source_->index);
        return *read_;
    }

    // The entry in the source, when the part lies there unread.
    const SourcePart* source() const { return held_ ? nullptr : &*source_; }
    // The content's size.
    uint64_t size() const { return held_ ? held_->size() : source_->size; }

  private:
    const std::string* held_ = nullptr;
    std::optional<SourcePart> source_;
    PartSource* reader_ = nullptr;
    mutable std::optional<std::string> read_;
};

}  // namespace ostrevo
