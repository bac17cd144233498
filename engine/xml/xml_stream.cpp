#include "engine/xml/xml_stream.h"

#include <libxml/SAX2.h>
#include <libxml/dict.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <new>

#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_policy_internal.h"

namespace ostrevo {

using namespace xml_policy_detail;

size_t XmlMemorySource::read(char* out, size_t n)
{
    n = std::min(n, data_.size());
    std::memcpy(out, data_.data(), n);
    data_.remove_prefix(n);
    return n;
}

// The state of one pass: the parser, the handler, the bytes read ahead for the expansion
// budget, and what went wrong while libxml2 was calling in.
struct XmlStreamState
{
    xmlParserCtxt* ctxt = nullptr;
    XmlStreamHandler* handler = nullptr;
    XmlByteSource* source = nullptr;
    int open_elements = 0;
    bool root_seen = false;
    bool document_type = false;
    bool source_ended = false;
    size_t known = 0;   // bytes taken from the source
    std::string ahead;  // bytes taken from the source but not yet given to the parser
    size_t ahead_at = 0;
    std::exception_ptr read_failure;
    std::exception_ptr handler_failure;
    MarkupLimit limit;  // scans what the parser is given, before it parses it
    XmlStartTag tag;

    // The namespace URIs of the parse are strings of the parser's dictionary, which holds each
    // once for the whole parse: what a comparison with a namespace found of one is kept by its
    // address, and the handlers that ask of every element are not answered by comparing the
    // strings each time. Only addresses the dictionary owns are kept, so that a kept one always
    // holds the same string.
    struct UriMatch
    {
        const xmlChar* uri = nullptr;
        const char* ns = nullptr;
        bool equal = false;
    };
    UriMatch matches[8];
    size_t next_match = 0;

    // `kept` tells whether the answer holds for the URI at that address for the whole pass.
    bool uri_is(const xmlChar* uri, const char* ns, bool& kept)
    {
        kept = true;
        for (const UriMatch& m : matches)
            if (m.uri == uri && m.ns == ns) return m.equal;
        const bool equal = std::strcmp(reinterpret_cast<const char*>(uri), ns) == 0;
        kept = xmlDictOwns(dictionary_of(ctxt), uri) == 1;
        if (kept) {
            matches[next_match] = UriMatch{uri, ns, equal};
            next_match = (next_match + 1) % std::size(matches);
        }
        return equal;
    }
    bool uri_is(const xmlChar* uri, const char* ns)
    {
        bool kept = false;
        return uri_is(uri, ns, kept);
    }

    size_t take(char* out, size_t n)
    {
        size_t done = 0;
        while (done < n && ahead_at < ahead.size()) {
            const size_t k = std::min(n - done, ahead.size() - ahead_at);
            std::memcpy(out + done, ahead.data() + ahead_at, k);
            ahead_at += k;
            done += k;
        }
        if (ahead_at == ahead.size()) {
            ahead.clear();
            ahead_at = 0;
        }
        // libxml2 expects a full buffer except at the end, as a file gives it.
        while (done < n && !source_ended) {
            const size_t got = source->read(out + done, n - done);
            if (got == 0) source_ended = true;
            done += got;
            known += got;
        }
        return done;
    }

    XmlStartTag& begin_tag(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                           const xmlChar** namespaces, int namespace_count, const xmlChar** attributes,
                           int count)
    {
        tag.state_ = this;
        tag.depth = open_elements++;
        tag.local = reinterpret_cast<const char*>(localname);
        tag.prefix = prefix ? std::string_view(reinterpret_cast<const char*>(prefix)) : std::string_view();
        tag.uri_ = uri;
        tag.asked_ = nullptr;
        tag.namespaced_ = -1;
        tag.attributes_ = attributes;
        tag.attribute_count_ = count;
        tag.namespaces_ = namespaces;
        tag.namespace_count_ = namespace_count;
        return tag;
    }

    size_t read_ahead(size_t wanted)
    {
        try {
            char piece[64 * 1024];
            while (known < wanted && !source_ended) {
                const size_t got = source->read(piece, sizeof piece);
                if (got == 0) source_ended = true;
                ahead.append(piece, got);
                known += got;
            }
        } catch (...) {
            read_failure = std::current_exception();
        }
        return known;
    }
};

namespace {

thread_local XmlStreamState* current_stream = nullptr;

// The state of the pass when `ctx` is its own parser. The parser also calls the handlers for
// the content of an entity the first time it is referenced, with a context of its own; those
// calls build the entity's content as the tree parse does, so that the parser takes the same
// course, and do not reach the handler: in the tree they lie below an entity reference, which
// the checks do not walk into.
XmlStreamState* own(void* ctx)
{
    XmlStreamState* st = current_stream;
    return st && st->ctxt == ctx ? st : nullptr;
}

template <typename F>
void guarded(XmlStreamState* st, F&& f)
{
    if (st->handler_failure) return;
    try {
        f();
    } catch (...) {
        st->handler_failure = std::current_exception();
        xmlStopParser(st->ctxt);
    }
}

void on_start(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
              int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
              const xmlChar** attributes)
{
    XmlStreamState* st = own(ctx);
    if (!st) {
        xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes,
                              nb_defaulted, attributes);
        return;
    }
    st->root_seen = true;
    // The tree keeps defaulted attributes only when asked to complete them from the DTD.
    const int count = completes_attributes(st->ctxt) ? nb_attributes : nb_attributes - nb_defaulted;
    const XmlStartTag& tag =
        st->begin_tag(localname, prefix, uri, namespaces, nb_namespaces, attributes, count);
    guarded(st, [&] { st->handler->start_element(tag); });
}

void on_end(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri)
{
    XmlStreamState* st = own(ctx);
    if (!st) {
        xmlSAX2EndElementNs(ctx, localname, prefix, uri);
        return;
    }
    const int depth = --st->open_elements;
    guarded(st, [&] { st->handler->end_element(depth); });
}

void on_characters(void* ctx, const xmlChar* ch, int len)
{
    XmlStreamState* st = own(ctx);
    if (!st) {
        xmlSAX2Characters(ctx, ch, len);
        return;
    }
    if (st->open_elements == 0) return;
    guarded(st, [&] {
        st->handler->text(st->open_elements,
                          std::string_view(reinterpret_cast<const char*>(ch), static_cast<size_t>(len)));
    });
}

void on_comment(void* ctx, const xmlChar* value)
{
    XmlStreamState* st = own(ctx);
    if (!st || st->open_elements == 0) {
        xmlSAX2Comment(ctx, value);
        return;
    }
    guarded(st, [&] {
        st->handler->comment_node(
            st->open_elements,
            value ? std::string_view(reinterpret_cast<const char*>(value)) : std::string_view());
    });
}

void on_pi(void* ctx, const xmlChar* target, const xmlChar* data)
{
    XmlStreamState* st = own(ctx);
    if (!st || st->open_elements == 0) {
        xmlSAX2ProcessingInstruction(ctx, target, data);
        return;
    }
    guarded(st, [&] {
        st->handler->instruction_node(st->open_elements, reinterpret_cast<const char*>(target),
                                      reinterpret_cast<const char*>(data));
    });
}

void on_reference(void* ctx, const xmlChar* name)
{
    XmlStreamState* st = own(ctx);
    if (!st) {
        xmlSAX2Reference(ctx, name);
        return;
    }
    if (st->open_elements == 0) return;
    guarded(st, [&] { st->handler->entity_reference(st->open_elements); });
}

void on_internal_subset(void* ctx, const xmlChar* name, const xmlChar* external_id, const xmlChar* system_id)
{
    if (XmlStreamState* st = own(ctx)) st->document_type = true;
    xmlSAX2InternalSubset(ctx, name, external_id, system_id);
}

int on_read(void* context, char* buffer, int len)
{
    auto* st = static_cast<XmlStreamState*>(context);
    if (st->read_failure) return -1;
    try {
        const size_t n = st->take(buffer, static_cast<size_t>(std::max(len, 0)));
        if (st->limit.feed(buffer, n)) return -1;
        return static_cast<int>(n);
    } catch (...) {
        st->read_failure = std::current_exception();
        return -1;
    }
}

struct CtxtFree
{
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// An attribute's name compared with `name`. Names are short, and the first byte settles most.
bool same_name(const xmlChar* attribute, const char* name)
{
    for (size_t k = 0; static_cast<char>(attribute[k]) == name[k]; ++k)
        if (name[k] == '\0') return true;
    return false;
}

}  // namespace

void XmlFanOut::sort_handlers()
{
    start_.clear();
    end_.clear();
    text_.clear();
    other_.clear();
    for (size_t i = 0; i < to_.size(); ++i) {
        if (failed_[i]) continue;
        const unsigned hears = to_[i]->hears();
        const Listener l{to_[i], i, to_[i]->filter()};
        if (hears & hears_start) start_.push_back(l);
        if (hears & hears_end) end_.push_back(l);
        if (hears & hears_text) text_.push_back(l);
        if (hears & hears_other) other_.push_back(l);
    }
}

unsigned XmlFanOut::hears() const
{
    // The root's start tag is heard in any case, for the handlers to be asked again after it.
    return (start_.empty() && root_passed_ ? 0u : unsigned(hears_start)) |
           (end_.empty() ? 0u : unsigned(hears_end)) | (text_.empty() ? 0u : unsigned(hears_text)) |
           (other_.empty() ? 0u : unsigned(hears_other));
}

void XmlFanOut::start_element(const XmlStartTag& tag)
{
    each(start_, [&](XmlStreamHandler& h, const XmlNodeFilter* f) {
        if (!f || f->hands_on(tag)) h.start_element(tag);
    });
    if (tag.depth == 0) {
        root_passed_ = true;
        sort_handlers();
    }
}

bool XmlStartTag::uri_is(const char* ns) const
{
    bool kept = false;
    const bool equal = state_->uri_is(uri_, ns, kept);
    if (kept) {
        kept_uri_ = uri_;
        kept_ns_ = ns;
        kept_equal_ = equal;
    }
    return equal;
}

bool XmlStartTag::value_of(int index, std::string& scratch, std::string_view& out) const
{
    const xmlChar* value = attributes_[index * 5 + 3];
    const xmlChar* end = attributes_[index * 5 + 4];
    if (!value) {
        out = {};
        return true;
    }
    // A value that the parser left in its input ends at the quote; one that it had to copy
    // (for references or normalised white space) ends in a NUL, and the tree turns it into a
    // node list first, as it is done here.
    if (*end != 0) {
        out = std::string_view(reinterpret_cast<const char*>(value), static_cast<size_t>(end - value));
        return true;
    }
    xmlNode* list = xmlStringLenGetNodeList(document_of(state_->ctxt), value, static_cast<int>(end - value));
    if (!list) {
        scratch.clear();
    } else if (!list->next && list->type == XML_TEXT_NODE) {
        scratch = list->content ? reinterpret_cast<const char*>(list->content) : "";
    } else {
        xmlChar* joined = xmlNodeListGetString(document_of(state_->ctxt), list, 1);
        scratch = joined ? reinterpret_cast<const char*>(joined) : "";
        xmlFree(joined);
    }
    xmlFreeNodeList(list);
    out = scratch;
    return true;
}

bool XmlStartTag::attr_view(const char* name, std::string& scratch, std::string_view& out) const
{
    for (int i = 0; i < attribute_count_; ++i) {
        if (attributes_[i * 5 + 1]) continue;  // a prefixed attribute has a namespace
        if (!same_name(attributes_[i * 5], name)) continue;
        return value_of(i, scratch, out);
    }
    return false;
}

std::optional<std::string> XmlStartTag::attr(const char* name) const
{
    std::string scratch;
    std::string_view v;
    if (!attr_view(name, scratch, v)) return std::nullopt;
    return std::string(v);
}

std::string_view XmlStartTag::namespace_prefix(int i) const
{
    const xmlChar* p = namespaces_[i * 2];
    return p ? std::string_view(reinterpret_cast<const char*>(p)) : std::string_view();
}

std::string_view XmlStartTag::namespace_uri(int i) const
{
    const xmlChar* u = namespaces_[i * 2 + 1];
    return u ? std::string_view(reinterpret_cast<const char*>(u)) : std::string_view();
}

std::string_view XmlStartTag::attribute_local(int i) const
{
    return reinterpret_cast<const char*>(attributes_[i * 5]);
}

std::string_view XmlStartTag::attribute_prefix(int i) const
{
    const xmlChar* p = attributes_[i * 5 + 1];
    return p ? std::string_view(reinterpret_cast<const char*>(p)) : std::string_view();
}

std::string_view XmlStartTag::attribute_uri(int i) const
{
    const xmlChar* u = attributes_[i * 5 + 2];
    return u ? std::string_view(reinterpret_cast<const char*>(u)) : std::string_view();
}

bool XmlStartTag::find_namespaced_attribute() const
{
    for (int i = 0; i < attribute_count_; ++i)
        if (attributes_[i * 5 + 2]) return true;
    return false;
}

bool XmlStartTag::attribute_in(int i, const char* ns) const
{
    const xmlChar* u = attributes_[i * 5 + 2];
    return u && state_->uri_is(u, ns);
}

std::string_view XmlStartTag::attribute_value(int i, std::string& scratch) const
{
    std::string_view out;
    value_of(i, scratch, out);
    return out;
}

std::string_view XmlStartTag::xml_version() const
{
    const xmlDoc* doc = document_of(state_->ctxt);
    if (doc && doc->version) return reinterpret_cast<const char*>(doc->version);
    return "1.0";
}

std::optional<std::string> XmlStartTag::attr_ns(const char* name, const char* ns) const
{
    for (int i = 0; i < attribute_count_; ++i) {
        const xmlChar* uri = attributes_[i * 5 + 2];
        if (!attributes_[i * 5 + 1] || !uri) continue;
        if (!same_name(attributes_[i * 5], name)) continue;
        if (!state_->uri_is(uri, ns)) continue;
        std::string scratch;
        std::string_view v;
        value_of(i, scratch, v);
        return std::string(v);
    }
    return std::nullopt;
}

XmlPassFacts _stream_xml(XmlByteSource& source, XmlStreamHandler& handler)
{
    quiet_libxml();
    XmlStreamState st;
    st.handler = &handler;
    st.source = &source;

    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) throw XmlParseError("MemoryError", "brak pamięci dla parsera XML");
    st.ctxt = ctxt.get();
    xmlSAXHandler* sax = sax_of(ctxt.get());
    use_budgeted_entities(ctxt.get());
    sax->startElementNs = on_start;
    sax->endElementNs = on_end;
    sax->characters = on_characters;
    // Kept blanks come as characters in the tree, and the parser asks for both to be one.
    sax->ignorableWhitespace = on_characters;
    sax->comment = on_comment;
    sax->processingInstruction = on_pi;
    sax->reference = on_reference;
    sax->internalSubset = on_internal_subset;

    ExpansionBudget budget;
    budget.read_ahead = [&st](size_t wanted) { return st.read_ahead(wanted); };
    bool parsed = false;
    {
        const BudgetScope scope(budget);
        current_stream = &st;
        xmlDoc* doc = xmlCtxtReadIO(ctxt.get(), on_read, nullptr, &st, nullptr, nullptr, kStrictOptions);
        current_stream = nullptr;
        parsed = doc && well_formed(ctxt.get()) && !budget.exceeded;
        xmlFreeDoc(doc);
    }
    if (st.read_failure) std::rethrow_exception(st.read_failure);
    const std::string error = parsed ? std::string() : error_text(ctxt.get());
    bool left_over = parsed && input_left_over(ctxt.get());
    const bool no_memory = ran_out_of_memory(ctxt.get());
    ctxt.reset();

    // The whole part is read whatever the parse found, so that a failure to read it, which
    // a whole read would have met first, is the outcome.
    bool more = st.ahead_at < st.ahead.size();
    if (!st.source_ended) {
        char piece[64 * 1024];
        while (const size_t got = source.read(piece, sizeof piece)) more = more || got > 0;
    }
    if (st.handler_failure) std::rethrow_exception(st.handler_failure);
    if (no_memory) throw std::bad_alloc();
    if (st.limit.breach() != MarkupLimit::Breach::none) st.limit.fail();
    if (budget.exceeded)
        throw XmlParseError("XMLSyntaxError", "rozwinięcie encji przekracza dopuszczalny rozmiar");
    if (!parsed) throw XmlParseError("XMLSyntaxError", error);
    if (left_over || more) throw XmlParseError("XMLSyntaxError", "znak NUL za elementem głównym");
    if (!st.root_seen) throw XmlParseError("XMLSyntaxError", "brak elementu głównego");
    return XmlPassFacts{st.document_type};
}

}  // namespace ostrevo
