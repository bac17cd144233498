// The one strict XML parse of the engine, the recovering parse used by the repair, the rule by
// which a changed part is written back, and small tree helpers shared by the checks.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report.h"

namespace ostrevo {

struct XmlDocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// A parsed part: the document owns the tree, `root` is its root element.
struct ParsedXml
{
    XmlDocPtr doc;
    xmlNode* root = nullptr;
};

// A part that could not be parsed. `kind` is one word naming the failure, `what()` the
// parser's own description.
class XmlParseError : public std::runtime_error
{
  public:
    XmlParseError(std::string kind, const std::string& message)
        : std::runtime_error(message), kind_(std::move(kind))
    {
    }
    const std::string& kind() const { return kind_; }

  private:
    std::string kind_;
};

// Initializes libxml2 once, from whichever thread asks first and never twice at once: its own
// initialization is not safe to run from two threads, which two documents handled at the
// same moment would otherwise do.
void xml_library_ready();

// Parses one part under the strict policy: no network, no DTD loading or validation, no
// entity substitution, libxml2's size limits lifted, CDATA read as text, blanks, comments and
// processing instructions kept, no recovery; an unbound prefix fails too. Throws XmlParseError.
ParsedXml _safe_xml(std::string_view data);

// Parses with recovery added to the same policy. Throws XmlParseError when nothing with a root
// element comes out.
ParsedXml _recover_tree(std::string_view data);

// The recovering parse's tree written by the serialisation rule.
std::string _recover_xml(std::string_view data);

// How much the text of declared entities may grow a written part, and how deep references
// inside entities may go. Office documents carry no entities at all: the bounds only keep a
// part that abuses them (one entity referring to another many times over) from growing
// without end.
constexpr size_t kMaxEntityExpansion = size_t(1) << 20;
constexpr int kMaxEntityNesting = 16;

// What writing a part without its document type declaration did with its entities.
struct EntityFacts
{
    bool doctype_removed = false;
    // Entities whose text would pass kMaxEntityExpansion or kMaxEntityNesting where they are
    // referenced: those references are written as nothing. Each name once, in document order.
    std::vector<std::string> refused;
    // Entities whose text the part does not hold (external ones, which are never fetched, and
    // ones declared nowhere): their references are written as nothing. Each name once.
    std::vector<std::string> outside;
};

// The bytes of a changed part: "<?xml version='{v}' encoding='UTF-8'?>", a line feed, then
// the root element as libxml2 writes it, in UTF-8, and nothing after it. The document type
// declaration is not written, so every reference to an entity it declares is first replaced
// in the tree by the entity's content, within the bounds above; a reference past them, and
// one to an entity whose text the part does not hold, is replaced by nothing. The result
// always parses under the strict policy. `facts`, when given, learns what became of the
// declaration and the entities. `size_hint`, the size of the part as it was read, sizes the
// buffer the text is written into.
std::string serialize_part(const ParsedXml& parsed, size_t size_hint = 0, EntityFacts* facts = nullptr);

// ---- tree helpers -------------------------------------------------------------------------

// True when `node` is an element with that local name in namespace `ns` (exact URI).
bool is_element(const xmlNode* node, const char* ns, const char* local);


// The value of an attribute without namespace, or nullopt when absent.
std::optional<std::string> attr(const xmlNode* element, const char* name);

// The value of an attribute in namespace `ns`, or nullopt when absent.
std::optional<std::string> attr_ns(const xmlNode* element, const char* name, const char* ns);


// The text an element holds before its first non-text child (text and CDATA content joined).
std::string leading_text(const xmlNode* element);

// Text with white space (Unicode sense for the ASCII range and U+0085/U+00A0 and friends)
// removed at both ends.
std::string strip_ws(std::string_view s);

// True for the code points that strip_ws removes.
bool is_white_space(uint32_t cp);

// Decodes the UTF-8 character at byte `i` into `cp` and returns its length in bytes; an
// invalid or cut lead byte gives U+FFFD and length 1.
size_t decode_utf8_at(std::string_view s, size_t i, uint32_t& cp);


// Reads a declared count: surrounding white space and one sign allowed, decimal digits only.
std::optional<long long> read_declared_count(std::string_view text);

// Calls `visit(node)` for every element at any depth below `root` (not `root` itself), in
// document order, without recursion.
template <typename F>
void for_each_descendant_element(xmlNode* root, F&& visit)
{
    xmlNode* node = root->children;
    while (node) {
        if (node->type == XML_ELEMENT_NODE) visit(node);
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        while (node && !node->next && node != root) node = node->parent;
        if (!node || node == root) break;
        node = node->next;
    }
}

}  // namespace ostrevo
