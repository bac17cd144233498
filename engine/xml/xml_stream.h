// The streaming parse: one pass of libxml2 over the bytes of a part, under the same policy as
// the strict tree parse, handing what lies inside the root element to a handler as it is
// read, without building a tree.
#pragma once

#include <libxml/parser.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    std::string_view prefix;  // empty when the name has none

    // True when the element's namespace is exactly `ns`. The handlers of a pass mostly ask of
    // one namespace, each of them in turn: the last answer is kept on the tag.
    bool in(const char* ns) const
    {
        if (!uri_) return false;
        if (ns != asked_) {
            asked_ = ns;
            asked_equal_ = uri_ == kept_uri_ && ns == kept_ns_ ? kept_equal_ : uri_is(ns);
        }
        return asked_equal_;
    }
    bool is(const char* ns, const char* local_name) const { return local == local_name && in(ns); }

    // The value of the attribute without namespace, or nullopt when absent.
    std::optional<std::string> attr(const char* name) const;
    // The same into `scratch` where the value needs assembling; false when absent.
    bool attr_view(const char* name, std::string& scratch, std::string_view& out) const;
    // The value of the attribute `name` in namespace `ns`, or nullopt when absent.
    std::optional<std::string> attr_ns(const char* name, const char* ns) const;

    // Everything the tree keeps of the tag, in the tree's order, for a handler that writes the
    // element out again. Namespace declarations: the prefix (empty for the default namespace)
    // and the URI, as written in the tag.
    int namespace_count() const { return namespace_count_; }
    std::string_view namespace_prefix(int i) const;
    std::string_view namespace_uri(int i) const;
    // Attributes: local name, prefix (empty when none) and value as the tree gives it, put
    // together in `scratch` where it needs assembling.
    int attribute_count() const { return attribute_count_; }
    std::string_view attribute_local(int i) const;
    std::string_view attribute_prefix(int i) const;
    // The namespace URI of attribute `i`, empty when it has none.
    std::string_view attribute_uri(int i) const;
    // True when attribute `i` is in namespace `ns` exactly.
    bool attribute_in(int i, const char* ns) const;
    // True when any attribute of the tag is in a namespace.
    bool has_namespaced_attribute() const
    {
        if (namespaced_ < 0) namespaced_ = find_namespaced_attribute();
        return namespaced_ != 0;
    }
    std::string_view attribute_value(int i, std::string& scratch) const;
    // The version the document's XML declaration names ("1.0" without a declaration).
    std::string_view xml_version() const;

  private:
    friend struct XmlStreamState;
    bool value_of(int index, std::string& scratch, std::string_view& out) const;
    bool uri_is(const char* ns) const;
    bool find_namespaced_attribute() const;

    XmlStreamState* state_ = nullptr;
    const xmlChar* uri_ = nullptr;
    mutable const char* asked_ = nullptr;  // the namespace `in` was last asked of
    mutable bool asked_equal_ = false;
    mutable signed char namespaced_ = -1;  // has_namespaced_attribute, -1 until asked
    // The last comparison of a namespace with a URI of the parser's dictionary, for the tags
    // of the pass after it (see XmlStreamState::uri_is).
    mutable const xmlChar* kept_uri_ = nullptr;
    mutable const char* kept_ns_ = nullptr;
    mutable bool kept_equal_ = false;
    const xmlChar** attributes_ = nullptr;
    int attribute_count_ = 0;
    const xmlChar** namespaces_ = nullptr;
    int namespace_count_ = 0;
};

// Narrows the start tags, end tags and text a fan-out hands to a handler that hears them, so
// that it skips the nodes the handler would pass over. A start tag is handed on when it stands
// at `start_depth` or less deep, has one of the local names `names`, or carries an attribute in
// a namespace while `namespaced` is set; an end tag or text when it stands at `end_depth` or
// `text_depth` or less deep. The handler keeps its filter for the whole pass and may change it
// at any node; the fan-out reads it as each node comes.
struct XmlNodeFilter
{
    int start_depth = -1;
    std::vector<std::string_view> names;
    bool namespaced = false;
    int end_depth = -1;
    int text_depth = -1;

    // Names are short: compared here byte by byte rather than by a call.
    static bool same_local(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    bool hands_on(const XmlStartTag& tag) const
    {
        if (tag.depth <= start_depth) return true;
        for (const std::string_view name : names)
            if (same_local(name, tag.local)) return true;
        return namespaced && tag.has_namespaced_attribute();
    }
};

// Receives the nodes inside the root element in document order. `depth` is that of the node
// itself: the root is at 0, its children at 1. Text comes in pieces that together form the
// text nodes of the tree; entity references are kept as references, as in the tree.
class XmlStreamHandler
{
  public:
    // The kinds of node a handler hears, for a fan-out that hands each handler only those: start
    // tags, end tags, text, and the rest (comments, processing instructions, entity references).
    enum Hears : unsigned {
        hears_start = 1,
        hears_end = 2,
        hears_text = 4,
        hears_other = 8,
        hears_all = 15,
    };

    virtual ~XmlStreamHandler() = default;
    // What the handler hears. A fan-out asks before the pass and again once the root's start
    // tag has been handed on, so that a handler can give up what it needs no more once it has
    // seen the root.
    virtual unsigned hears() const { return hears_all; }
    // Which of those nodes it is handed by a fan-out; null for all of them. Asked with hears().
    virtual const XmlNodeFilter* filter() const { return nullptr; }
    virtual void start_element(const XmlStartTag& tag) = 0;
    virtual void end_element(int depth) = 0;
    virtual void text(int, std::string_view) {}
    virtual void comment(int) {}
    virtual void processing_instruction(int, std::string_view) {}
    virtual void entity_reference(int) {}

    // The same comments and processing instructions with all the tree keeps of them, for a
    // handler that writes them out again; by default they go on to comment() and
    // processing_instruction(). `data` is null for an instruction without data, which the tree
    // tells apart from empty data.
    virtual void comment_node(int depth, std::string_view) { comment(depth); }
    virtual void instruction_node(int depth, std::string_view, const char* data)
    {
        processing_instruction(depth, data ? std::string_view(data) : std::string_view());
    }
};

// Hands every node of a pass to each of several handlers in turn, so that they share one pass;
// each handler hears only the kinds of node it asks for (XmlStreamHandler::hears), narrowed by
// its filter, the handlers of one kind in the order given. A guarded fan-out leaves a handler
// that throws out of the rest of the pass (`failed` tells) and goes on with the others; an
// unguarded one lets the exception end the pass.
class XmlFanOut : public XmlStreamHandler
{
  public:
    explicit XmlFanOut(std::vector<XmlStreamHandler*> to, bool guarded = false)
        : to_(std::move(to)), failed_(to_.size(), false), guarded_(guarded)
    {
        sort_handlers();
    }
    bool failed(size_t i) const { return failed_[i]; }

    // What any of the handlers hears.
    unsigned hears() const override;
    void start_element(const XmlStartTag& tag) override;
    void end_element(int depth) override
    {
        each(end_, [&](XmlStreamHandler& h, const XmlNodeFilter* f) {
            if (!f || depth <= f->end_depth) h.end_element(depth);
        });
    }
    void text(int depth, std::string_view t) override
    {
        each(text_, [&](XmlStreamHandler& h, const XmlNodeFilter* f) {
            if (!f || depth <= f->text_depth) h.text(depth, t);
        });
    }
    void comment_node(int depth, std::string_view content) override
    {
        each(other_, [&](XmlStreamHandler& h, const XmlNodeFilter*) { h.comment_node(depth, content); });
    }
    void instruction_node(int depth, std::string_view target, const char* data) override
    {
        each(other_,
             [&](XmlStreamHandler& h, const XmlNodeFilter*) { h.instruction_node(depth, target, data); });
    }
    void entity_reference(int depth) override
    {
        each(other_, [&](XmlStreamHandler& h, const XmlNodeFilter*) { h.entity_reference(depth); });
    }

  private:
    struct Listener
    {
        XmlStreamHandler* handler;
        size_t index;  // in `to_`
        const XmlNodeFilter* filter;
    };

    // Puts each handler that has not failed on the lists of the nodes it hears.
    void sort_handlers();

    template <typename F>
    void each(const std::vector<Listener>& list, F&& f)
    {
        if (!guarded_) {
            for (const Listener& l : list) f(*l.handler, l.filter);
            return;
        }
        for (const Listener& l : list) {
            if (failed_[l.index]) continue;
            try {
                f(*l.handler, l.filter);
            } catch (...) {
                failed_[l.index] = true;
            }
        }
    }

    std::vector<XmlStreamHandler*> to_;
    std::vector<bool> failed_;
    bool guarded_;
    std::vector<Listener> start_, end_, text_, other_;
    bool root_passed_ = false;
};

// What a pass tells of a part beyond the content of its root element.
struct XmlPassFacts
{
    // The part declares a document type (its internal subset or an external one).
    bool document_type = false;
};

// Parses the bytes of `source` in one pass under the strict policy of `_safe_xml` and hands
// the content of the root element to `handler`. The source is always read to its end. A
// failure to read it is thrown as it was thrown by the source, before anything else; a part
// that `_safe_xml` rejects throws XmlParseError; an exception of the handler is thrown as it
// was. On success the handler has seen the whole root element; after a failure the handler may
// have seen part of it, and what it gathered must be dropped.
XmlPassFacts _stream_xml(XmlByteSource& source, XmlStreamHandler& handler);

}  // namespace ostrevo
