// The repair's package in memory: an insertion-ordered map from part name to part bytes.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevo {

class PartMap
{
  public:
    // Sets the content of a name; a new name goes to the end, an existing one keeps its place.
    void set(const std::string& name, std::string content)
    {
        auto it = index_.find(name);
        if (it != index_.end()) {
            items_[it->second].second = std::move(content);
            return;
        }
        index_.emplace(name, items_.size());
        items_.emplace_back(name, std::move(content));
    }

    bool contains(const std::string& name) const { return index_.count(name) != 0; }

    // The content of a name; the name must be present.
    const std::string& get(const std::string& name) const { return items_[index_.at(name)].second; }

    // Removes a name and takes it out of the order; false when absent.
    bool remove(const std::string& name)
    {
        auto it = index_.find(name);
        if (it == index_.end()) return false;
        const size_t pos = it->second;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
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

    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
    size_t size() const { return items_.size(); }

  private:
    std::vector<std::pair<std::string, std::string>> items_;
    std::unordered_map<std::string, size_t> index_;
};

}  // namespace ostrevo
