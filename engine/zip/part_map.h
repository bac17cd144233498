// The repair's package in memory: an insertion-ordered map from part name to part bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevo {

class PartStream;

// A part deflated ahead of the writing, which the map may keep instead of its bytes: the raw
// deflate stream (level 6), the CRC-32 and the size of the content.
struct PackedPart
{
    std::string deflated;
    uint32_t crc = 0;
    uint64_t size = 0;
};

// Deflates `content` as the package writer does (zip_writer.cpp).
PackedPart pack_part(const std::string& content);
// The content of a packed part, inflated again (zip_writer.cpp).
std::string unpack_part(const PackedPart& packed);

// The archive a repair reads its source from, open while the repair needs it.
class PartSource
{
  public:
    virtual ~PartSource() = default;
    // Entry `index` read whole, its CRC-32 verified. Throws EntryReadError.
    virtual std::string read(size_t index) = 0;
    // Entry `index` opened for reading in pieces, its CRC-32 verified at the end. Throws
    // EntryReadError.
    virtual std::unique_ptr<PartStream> stream(size_t index) = 0;
    // Hands the `size` bytes of the file at `offset` to `sink` in pieces. Throws EngineError.
    using Sink = std::function<void(const char*, size_t)>;
    virtual void copy_bytes(uint64_t offset, uint64_t size, const Sink& sink) = 0;
    // Another reader of the same archive, for another thread: null when the file cannot be
    // opened again or no longer lists the same entries.
    virtual std::unique_ptr<PartSource> reopen() const { return nullptr; }
};

// A part no step has changed, which stays in the source archive until it is read or written:
// entry `index`, whose data were read to their end through their CRC-32, `crc`, giving `size`
// bytes. `deflated` is the size of its deflate stream, starting at `data_offset` in the file,
// when that stream ended where it should and inflated to the recorded size: the writer then
// copies those bytes as they are instead of deflating the part anew. `stored` tells that the
// entry's data lie uncompressed at `data_offset`, `size` of them as recorded: the writer copies
// them as a stored entry, so that no part is read whole to be written.
struct SourcePart
{
    std::shared_ptr<PartSource> from;
    size_t index = 0;
    uint32_t crc = 0;
    uint64_t size = 0;
    uint64_t data_offset = 0;
    std::optional<uint64_t> deflated;
    bool stored = false;
};

class PartMap
{
  public:
    // Sets the content of a name; a new name goes to the end, an existing one keeps its place.
    void set(const std::string& name, std::string content)
    {
        const size_t at = slot(name);
        items_[at].second = std::move(content);
        packed_[at].reset();
        sources_[at].reset();
        revisions_[at] = ++revision_;
    }

    // Sets a name to an entry of the source archive that is read only when asked for.
    void set_source(const std::string& name, SourcePart source)
    {
        const size_t at = slot(name);
        std::string().swap(items_[at].second);
        packed_[at].reset();
        sources_[at] = std::make_unique<Source>(Source{std::move(source), false});
        revisions_[at] = ++revision_;
    }

    bool contains(const std::string& name) const { return index_.count(name) != 0; }

    // The content of a name; the name must be present. A packed part is inflated back first, a
    // part in the source read from there (and kept until unload_unchanged).
    const std::string& get(const std::string& name) const
    {
        const size_t at = index_.at(name);
        if (packed_[at]) {
            items_[at].second = unpack_part(*packed_[at]);
            packed_[at].reset();
        } else if (sources_[at] && !sources_[at]->loaded) {
            const SourcePart& s = sources_[at]->part;
            items_[at].second = s.from->read(s.index);
            sources_[at]->loaded = true;
        }
        return items_[at].second;
    }

    // The part as it lies in the source, when it is still there: its bytes are not at hand
    // unless `holds_bytes` says so.
    const SourcePart* source_of(const std::string& name) const
    {
        auto it = index_.find(name);
        return it == index_.end() ? nullptr : source_at(it->second);
    }
    const SourcePart* source_at(size_t index) const
    {
        return sources_[index] ? &sources_[index]->part : nullptr;
    }

    // True when the content of the item at `index` is in memory as it is: neither packed nor
    // left in the source unread.
    bool holds_bytes_at(size_t index) const
    {
        return !packed_[index] && !(sources_[index] && !sources_[index]->loaded);
    }
    bool holds_bytes(const std::string& name) const { return holds_bytes_at(index_.at(name)); }

    // Drops again the bytes read from the source of parts that no step has changed since.
    void unload_unchanged()
    {
        for (size_t at = 0; at < items_.size(); ++at) {
            if (!sources_[at] || !sources_[at]->loaded) continue;
            std::string().swap(items_[at].second);
            sources_[at]->loaded = false;
        }
    }

    // A number that changes whenever the name is given new content, so that what was learnt of
    // one content is never taken for another.
    uint64_t revision(const std::string& name) const { return revisions_[index_.at(name)]; }

    // Keeps `packed`, the deflated content of the name, instead of its bytes: for a part that no
    // later step reads, so that the map holds it at its compressed size until it is written.
    void pack(const std::string& name, PackedPart packed)
    {
        const size_t at = index_.at(name);
        packed_[at] = std::make_unique<PackedPart>(std::move(packed));
        sources_[at].reset();
        std::string().swap(items_[at].second);
    }

    // Moves the bytes of a name out of the map, leaving it empty in its place; `set` puts bytes
    // back. For a step that holds a part's tree and has no need of its bytes meanwhile.
    std::string release(const std::string& name)
    {
        get(name);
        const size_t at = index_.at(name);
        std::string& content = items_[at].second;
        std::string out = std::move(content);
        content.clear();
        sources_[at].reset();
        return out;
    }

    bool is_packed(const std::string& name) const
    {
        auto it = index_.find(name);
        return it != index_.end() && packed_[it->second] != nullptr;
    }

    // The packed form of the item at `index` in map order, or null when it holds its bytes.
    const PackedPart* packed_at(size_t index) const { return packed_[index].get(); }

    // Removes a name and takes it out of the order; false when absent.
    bool remove(const std::string& name)
    {
        auto it = index_.find(name);
        if (it == index_.end()) return false;
        const size_t pos = it->second;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
        packed_.erase(packed_.begin() + static_cast<std::ptrdiff_t>(pos));
        sources_.erase(sources_.begin() + static_cast<std::ptrdiff_t>(pos));
        revisions_.erase(revisions_.begin() + static_cast<std::ptrdiff_t>(pos));
        index_.erase(it);
        for (auto& [key, at] : index_)
            if (at > pos) --at;
        return true;
    }

    // Names in map order.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        out.reserve(items_.size());
        for (const auto& item : items_) out.push_back(item.first);
        return out;
    }

    // Names and contents in map order; the content of a packed part, or of a part left in the
    // source unread, stands empty here (see packed_at, source_at and holds_bytes_at).
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
    size_t size() const { return items_.size(); }

  private:
    struct Source
    {
        SourcePart part;
        bool loaded;  // its bytes have been read into the item
    };

    // The place of a name, made at the end for a new one.
    size_t slot(const std::string& name)
    {
        auto it = index_.find(name);
        if (it != index_.end()) return it->second;
        index_.emplace(name, items_.size());
        items_.emplace_back(name, std::string());
        packed_.emplace_back();
        sources_.emplace_back();
        revisions_.push_back(0);
        return items_.size() - 1;
    }

    // Mutable so that reading a packed part, or one in the source, can put its bytes in place.
    mutable std::vector<std::pair<std::string, std::string>> items_;
    mutable std::vector<std::unique_ptr<PackedPart>> packed_;
    mutable std::vector<std::unique_ptr<Source>> sources_;
    std::vector<uint64_t> revisions_;
    uint64_t revision_ = 0;
    std::unordered_map<std::string, size_t> index_;
};

}  // namespace ostrevo
