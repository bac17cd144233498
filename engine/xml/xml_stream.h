// The streaming parse: one pass of libxml2 over the bytes of a part, under the same policy as
// the strict tree parse, handing what lies inside the root element to a handler as it is
// read, without building a tree.
#pragma once

#include <libxml/parser.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevo {

// Where the bytes of a part come from, piece by piece.
class XmlByteSource
{
  public:
    virtual ~XmlByteSource() = default;
    // Up to `n` bytes into `out`; 0 only at the end. A failure to read is thrown.
    virtual size_t read(char* out, size_t n) = 0;
};

// Bytes held in memory.
class XmlMemorySource : public XmlByteSource
{
  public:
    explicit XmlMemorySource(std::string_view data) : data_(data) {}
    size_t read(char* out, size_t n) override;

  private:
    std::string_view data_;
};

struct XmlStreamState;

// A start tag as the pass sees it. Its attributes are those the tree would carry: the ones
// written in the tag (defaults from a DTD are not added), with values as the tree gives them.
class XmlStartTag
{
  public:
    int depth = 0;  // 0 for the root element
    std::string_view local;

    // True when the element's namespace is exactly `ns`.
    bool in(const char* ns) const;
    bool is(const char* ns, const char* local_name) const { return local == local_name && in(ns); }

    // The value of the attribute without namespace, or nullopt when absent.
    std::optional<std::string> attr(const char* name) const;
    // The same into `scratch` where the value needs assembling; false when absent.
    bool attr_view(const char* name, std::string& scratch, std::string_view& out) const;
    // The value of the attribute `name` in namespace `ns`, or nullopt when absent.
    std::optional<std::string> attr_ns(const char* name, const char* ns) const;

  private:
    friend struct XmlStreamState;
    bool value_of(int index, std::string& scratch, std::string_view& out) const;

    XmlStreamState* state_ = nullptr;
    const xmlChar* uri_ = nullptr;
    const xmlChar** attributes_ = nullptr;
    int attribute_count_ = 0;
};

// Receives the nodes inside the root element in document order. `depth` is that of the node
// itself: the root is at 0, its children at 1. Text comes in pieces that together form the
// text nodes of the tree; entity references are kept as references, as in the tree.
class XmlStreamHandler
{
  public:
    virtual ~XmlStreamHandler() = default;
    virtual void start_element(const XmlStartTag& tag) = 0;
    virtual void end_element(int depth) = 0;
    virtual void text(int, std::string_view) {}
    virtual void comment(int) {}
    virtual void processing_instruction(int, std::string_view) {}
    virtual void entity_reference(int) {}
};

// Parses the bytes of `source` in one pass under the strict policy of `_safe_xml` and hands
// the content of the root element to `handler`. The source is always read to its end. A
// failure to read it is thrown as it was thrown by the source, before anything else; a part
// that `_safe_xml` rejects throws XmlParseError; an exception of the handler is thrown as it
// was. On success the handler has seen the whole root element; after a failure the handler may
// have seen part of it, and what it gathered must be dropped.
void _stream_xml(XmlByteSource& source, XmlStreamHandler& handler);

}  // namespace ostrevo
