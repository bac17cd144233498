// The repair's package in memory: an insertion-ordered map from part name to part bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevo {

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

class PartMap
{
  public:
    // Sets the content of a name; a new name goes to the end, an existing one keeps its place.
    void set(const std::string& name, std::string content)
    {
        auto it = index_.find(name);
        if (it != index_.end()) {
            items_[it->second].second = std::move(content);
            packed_[it->second].reset();
            return;
        }
        index_.emplace(name, items_.size());
        items_.emplace_back(name, std::move(content));
        packed_.emplace_back();
    }

    bool contains(const std::string& name) const { return index_.count(name) != 0; }

    // The content of a name; the name must be present. A packed part is inflated back first.
    const std::string& get(const std::string& name) const
    {
        const size_t at = index_.at(name);
        if (packed_[at]) {
            items_[at].second = unpack_part(*packed_[at]);
            packed_[at].reset();
        }
        return items_[at].second;
    }

    // Keeps `packed`, the deflated content of the name, instead of its bytes: for a part that no
    // later step reads, so that the map holds it at its compressed size until it is written.
    void pack(const std::string& name, PackedPart packed)
    {
        const size_t at = index_.at(name);
        packed_[at] = std::make_unique<PackedPart>(std::move(packed));
        std::string().swap(items_[at].second);
    }

    // Moves the bytes of a name out of the map, leaving it empty in its place; `set` puts bytes
    // back. For a step that holds a part's tree and has no need of its bytes meanwhile.
    std::string release(const std::string& name)
    {
        get(name);
        std::string& content = items_[index_.at(name)].second;
        std::string out = std::move(content);
        content.clear();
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

    // Names and contents in map order; the content of a packed part stands empty here (see
    // packed_at).
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
    size_t size() const { return items_.size(); }

  private:
    // Mutable so that reading a packed part can put its bytes back in place.
    mutable std::vector<std::pair<std::string, std::string>> items_;
    mutable std::vector<std::unique_ptr<PackedPart>> packed_;
    std::unordered_map<std::string, size_t> index_;
};

}  // namespace ostrevo
