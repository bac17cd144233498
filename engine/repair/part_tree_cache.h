// What the steps of a repair hand on to later steps so that a worksheet, table or styles part is
// parsed into a tree only where a pass cannot do the work, and then once rather than once per
// step: the plans that a pass over each of them made (what the worksheet and count repairs
// correct in it), at most one parsed tree, and the count repair's results for sheets that the
// worksheet step parsed and left unchanged. Only small parts are parsed beside the one tree,
// which keeps the repair's memory near that of a single parse.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/repair/sheet_rewrite.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// What a repair step did to one parsed part: its actions in document order and, when it changed
// the part, the part's new content. A step that computes it ahead for a later step leaves it
// in the cache.
struct PartEdit
{
    std::vector<Action> actions;
    std::optional<std::string> content;
};

// What a planning pass over one content of a part decided: for a worksheet what the worksheet
// repair corrects in it, and for every target of the count repair the counts it sets.
struct PartPlans
{
    std::optional<SheetPlan> sheet;
    CountPlan counts;
};

class PartTreeCache
{
  public:
    // Offers `tree`, the parse of `bytes`, the current content of `name`. Of two trees the
    // cache keeps the one of the larger part, since that is the parse worth saving.
    void put(const std::string& name, const std::string& bytes, ParsedXml tree)
    {
        if (tree_ && name_ != name && size_ > bytes.size()) return;
        clear();
        name_ = name;
        data_ = bytes.data();
        size_ = bytes.size();
        tree_ = std::move(tree);
    }

    // Hands over the tree of `name` when it was parsed from exactly the bytes the map holds for
    // it now. Otherwise the caller parses `bytes` itself, and a tree held here that is not
    // clearly larger than that parse is freed first, so that two large trees never coexist.
    std::optional<ParsedXml> take(const std::string& name, const std::string& bytes)
    {
        std::optional<ParsedXml> out;
        if (holds_tree(name, bytes)) {
            out = std::move(*tree_);
            clear();
            return out;
        }
        make_room_for(bytes.size());
        return out;
    }

    // Frees the tree held here unless a part of `size` bytes is small beside it.
    void make_room_for(size_t size)
    {
        if (size > size_ / 4) clear();
    }

    // Keeps the count repair's result for `name`, computed from its current `bytes`.
    void put_counted(const std::string& name, const std::string& bytes, PartEdit result)
    {
        counted_[name] = Counted{bytes.data(), bytes.size(), std::move(result)};
    }

    // Hands over the count result of `name` when it was computed from the bytes it holds now.
    std::optional<PartEdit> take_counted(const std::string& name, const std::string& bytes)
    {
        auto it = counted_.find(name);
        if (it == counted_.end()) return std::nullopt;
        std::optional<PartEdit> out;
        if (it->second.data == bytes.data() && it->second.size == bytes.size())
            out = std::move(it->second.result);
        counted_.erase(it);
        return out;
    }

    // Keeps the plans of a pass over the content of `name` that has `revision` (PartMap).
    void put_plans(const std::string& name, uint64_t revision, PartPlans plans)
    {
        plans_[name] = Planned{revision, std::move(plans)};
    }

    // The plans of a pass over exactly the content `name` has now, if one was made.
    const PartPlans* plans_of(const PartMap& parts, const std::string& name) const
    {
        auto it = plans_.find(name);
        if (it == plans_.end() || it->second.revision != parts.revision(name)) return nullptr;
        return &it->second.plans;
    }

    // When set, the count repair deflates every target part it has seen as soon as no step
    // reads it again, so that the corrected parts are not all held at once.
    bool pack_when_final = false;

    // True when the tree held here is the parse of exactly these bytes of `name`.
    bool holds_tree(const std::string& name, const std::string& bytes) const
    {
        return tree_ && name_ == name && data_ == bytes.data() && size_ == bytes.size();
    }

    // Forgets what was kept for `name`; callers do this whenever they give it new content.
    void invalidate(const std::string& name)
    {
        if (name_ == name) clear();
        counted_.erase(name);
        plans_.erase(name);
    }

    void clear()
    {
        tree_.reset();
        name_.clear();
        data_ = nullptr;
        size_ = 0;
    }

  private:
    struct Counted
    {
        const char* data;
        size_t size;
        PartEdit result;
    };

    struct Planned
    {
        uint64_t revision;
        PartPlans plans;
    };

    std::string name_;
    const char* data_ = nullptr;
    size_t size_ = 0;
    std::optional<ParsedXml> tree_;
    std::unordered_map<std::string, Counted> counted_;
    std::unordered_map<std::string, Planned> plans_;
};

// Keeps the bytes of a part outside the map while a step works on its tree, which holds all it
// needs of them, so that a large sheet is not held twice. `restore` puts them back; `discard`
// drops them when the step stores new content. A step that fails on the way gets them back.
class BytesAside
{
  public:
    BytesAside(PartMap& parts, const std::string& name)
        : parts_(parts), name_(name), bytes_(parts.release(name))
    {
    }
    ~BytesAside()
    {
        if (held_) parts_.set(name_, std::move(bytes_));
    }
    BytesAside(const BytesAside&) = delete;
    BytesAside& operator=(const BytesAside&) = delete;

    void restore()
    {
        parts_.set(name_, std::move(bytes_));
        held_ = false;
    }
    void discard()
    {
        std::string().swap(bytes_);
        held_ = false;
    }

    size_t size() const { return bytes_.size(); }

  private:
    PartMap& parts_;
    const std::string& name_;
    std::string bytes_;
    bool held_ = true;
};

// The tree of `name` from the cache when it matches its current bytes, otherwise a fresh
// strict parse of them (which throws XmlParseError when they do not parse).
inline ParsedXml parse_part(const PartMap& parts, const std::string& name, PartTreeCache* cache)
{
    const std::string& bytes = parts.get(name);
    if (cache) {
        if (auto tree = cache->take(name, bytes)) return std::move(*tree);
    }
    return _safe_xml(bytes);
}

// Gives `name` new content and forgets any tree parsed from the old one.
inline void store_part(PartMap& parts, const std::string& name, std::string content, PartTreeCache* cache)
{
    if (cache) cache->invalidate(name);
    parts.set(name, std::move(content));
}

}  // namespace ostrevo
