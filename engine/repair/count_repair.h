// Rewrites collection count attributes that disagree with the members present.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/repair/part_tree_cache.h"
#include "engine/report.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_stream.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

void _repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log);

// The same step, using what `cache` holds for parts whose bytes are unchanged: a result the
// worksheet step computed ahead (see count_collections) or a parsed tree.
void repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log,
                             PartTreeCache* cache);

// What the count repair does to one parsed part: its actions in document order and, when a
// count was set, the part's new content. Changes the tree.
using CountResult = PartEdit;
// `size_hint` is the size of the part as it was read.
CountResult count_collections(const std::string& part, const ParsedXml& parsed, size_t size_hint = 0);

// Follows one streaming pass over a part and tells whether count_collections would set a
// `count` in the tree of the same bytes: a collection element whose declared count cannot be
// read or differs from its child count.
class CountScan : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag& tag) override;
    void end_element(int depth) override;
    void comment(int depth) override { count_child(depth); }
    void processing_instruction(int depth, std::string_view) override { count_child(depth); }
    // A reference to a declared entity stands for content the tree keeps elsewhere; the pass
    // then cannot tell.
    void entity_reference(int) override { unsure_ = true; }

    // True when a count would be set, or when the pass could not tell.
    bool rewrites() const { return mismatch_ || unsure_; }

  private:
    void count_child(int depth);

    struct Open
    {
        bool collection = false;
        std::optional<std::string> count;
        long long children = 0;
    };
    std::vector<Open> open_;  // the open elements, the root first
    bool mismatch_ = false;
    bool unsure_ = false;
};

// True when a streaming pass over `bytes` sees every node the tree would hold: markup in an
// encoding that keeps ASCII as it is and no document type declaration, which alone could
// declare entities or default attributes. Parts that fail it are parsed into a tree instead.
bool streamable(std::string_view bytes);

// Runs one streaming pass over `bytes` into `handler`; false when the bytes are not streamable
// or the pass fails in any way, and what the handler gathered is then to be dropped.
bool stream_pass(std::string_view bytes, XmlStreamHandler& handler);

// Whether count_collections would set a count in the tree of `bytes`; nullopt when the bytes
// are not streamable or the pass fails (the tree then decides).
std::optional<bool> count_repair_needed(std::string_view bytes);

}  // namespace ostrevo
