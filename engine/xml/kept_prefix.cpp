// The passes over the markup of a cut or damaged part: where it first fails, where the last
// whole record before a given point ends, and which elements stand open there. Each feeds the
// bytes to libxml2's push parser, which builds nothing, and reads positions with
// xmlByteConsumed.
#include "engine/xml/kept_prefix.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/report.h"
#include "engine/xml/xml_policy_internal.h"

namespace ostrevo {

namespace {

constexpr size_t kChunk = 1 << 16;

// A parser that builds nothing, with the handlers given; the caller frees it with
// free_parser.
xmlParserCtxtPtr new_parser(xmlSAXHandler& sax, void* state)
{
    sax.initialized = XML_SAX2_MAGIC;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    if (!ctxt) return nullptr;
    ctxt->_private = state;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    return ctxt;
}

void free_parser(xmlParserCtxtPtr ctxt)
{
    // Without a start-document handler the parser still makes a document to hold the entities
    // that a DTD declares; the context does not free it.
    if (xmlDoc* doc = xml_policy_detail::take_document(ctxt)) xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
}

struct ErrorState
{
    std::optional<uint64_t> at;
};

void note_error(void* ctx, xmlErrorPtr error)
{
    if (!error || error->level < XML_ERR_ERROR) return;
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* state = static_cast<ErrorState*>(ctxt->_private);
    if (!state->at) state->at = static_cast<uint64_t>(std::max<long>(0, xmlByteConsumed(ctxt)));
}

bool is_ns(const xmlChar* uri, const char* ns)
{
    return uri && std::strcmp(reinterpret_cast<const char*>(uri), ns) == 0;
}

bool named(const xmlChar* local, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (std::strcmp(reinterpret_cast<const char*>(local), n) == 0) return true;
    return false;
}

// The elements whose parts mean something only together: a worksheet's cell (its value, type
// and formula), a shared string or comment with its runs, a conditional format's or data
// validation's rule with its formulas, a pivot cache's record or field, a style's font, fill,
// border and format; a Word paragraph, style and numbering definition. A prefix never ends
// inside one.
bool is_record(const xmlChar* uri, const xmlChar* local)
{
    if (is_ns(uri, NS_MAIN_XLSX))
        return named(local, {"c", "si", "comment", "cfRule", "dataValidation", "r", "cacheField", "font",
                             "fill", "border", "xf", "dxf"});
    if (is_ns(uri, NS_MAIN_WORD)) return named(local, {"p", "style", "abstractNum", "num"});
    return false;
}

struct RecordState
{
    std::string_view data;
    int depth = 0;
    int record_depth = 0;  // depth of the outermost open record, 0 for none
    uint64_t last_end = 0;
    bool offsets_lost = false;
};

void on_start(void* ctx, const xmlChar* local, const xmlChar*, const xmlChar* uri, int, const xmlChar**, int,
              int, const xmlChar**)
{
    auto* state = static_cast<RecordState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    ++state->depth;
    if (state->record_depth == 0 && is_record(uri, local)) state->record_depth = state->depth;
}

void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* state = static_cast<RecordState*>(ctxt->_private);
    const bool whole = state->record_depth == 0 || state->record_depth == state->depth;
    if (state->record_depth == state->depth) state->record_depth = 0;
    --state->depth;
    if (!whole || state->offsets_lost) return;
    // Behind a converting decoder the offsets are those of the converted text, and finding the
    // raw ones costs a conversion each time.
    if (xml_policy_detail::input_converted(ctxt)) {
        state->offsets_lost = true;
        return;
    }
    const long at = xmlByteConsumed(ctxt);
    // The end of an element is the '>' that closes its end tag or its empty-element tag.
    if (at > 0 && static_cast<uint64_t>(at) <= state->data.size() && state->data[at - 1] == '>')
        state->last_end = std::max(state->last_end, static_cast<uint64_t>(at));
}

void ignore_error(void*, xmlErrorPtr) {}

}  // namespace

std::optional<uint64_t> first_markup_error(std::string_view data, bool whole)
{
    XmlMemorySource source(data);
    const std::optional<uint64_t> at = first_markup_error(source, whole);
    return at ? std::optional<uint64_t>(std::min<uint64_t>(*at, data.size())) : std::nullopt;
}

std::optional<uint64_t> first_markup_error(XmlByteSource& source, bool whole)
{
    xmlSAXHandler sax{};
    sax.serror = note_error;
    ErrorState state;
    xmlParserCtxtPtr ctxt = new_parser(sax, &state);
    if (!ctxt) return 0;
    std::vector<char> piece(kChunk);
    uint64_t fed = 0;
    try {
        while (!state.at) {
            const size_t n = source.read(piece.data(), piece.size());
            if (n == 0) break;
            xmlParseChunk(ctxt, piece.data(), static_cast<int>(n), 0);
            fed += n;
        }
    } catch (...) {
        free_parser(ctxt);
        throw;
    }
    if (!state.at && whole) xmlParseChunk(ctxt, nullptr, 0, 1);
    free_parser(ctxt);
    if (state.at) state.at = std::min<uint64_t>(*state.at, fed);
    return state.at;
}

uint64_t whole_record_prefix(std::string_view data, uint64_t limit)
{
    xmlSAXHandler sax{};
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.serror = ignore_error;
    RecordState state;
    state.data = data.substr(0, std::min<uint64_t>(limit, data.size()));
    xmlParserCtxtPtr ctxt = new_parser(sax, &state);
    if (!ctxt) return 0;
    bool failed = false;
    for (size_t at = 0; at < state.data.size() && !state.offsets_lost && !failed;) {
        const size_t n = std::min(state.data.size() - at, kChunk);
        failed = xmlParseChunk(ctxt, state.data.data() + at, static_cast<int>(n), 0) != 0;
        at += n;
    }
    // The end of the prefix is no error of its own; ending the parse there lets the parser
    // take up the markup it held back waiting for more.
    if (!failed && !state.offsets_lost) xmlParseChunk(ctxt, nullptr, 0, 1);
    free_parser(ctxt);
    return state.offsets_lost ? 0 : state.last_end;
}

namespace {

// The qualified names of the open elements, one after another, and where each ends.
struct OpenState
{
    std::string names;
    std::vector<size_t> ends;
    bool doctype = false;
    bool failed = false;
};

void on_open(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int, const xmlChar**, int,
             int, const xmlChar**)
{
    auto* state = static_cast<OpenState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    if (prefix) {
        state->names += reinterpret_cast<const char*>(prefix);
        state->names += ':';
    }
    state->names += reinterpret_cast<const char*>(local);
    state->ends.push_back(state->names.size());
}

void on_close(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* state = static_cast<OpenState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    if (state->ends.empty()) return;
    state->ends.pop_back();
    state->names.resize(state->ends.empty() ? 0 : state->ends.back());
}

void on_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    static_cast<OpenState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private)->doctype = true;
}

void on_open_error(void* ctx, xmlErrorPtr error)
{
    if (!error || error->level < XML_ERR_ERROR) return;
    static_cast<OpenState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private)->failed = true;
}

}  // namespace

std::optional<std::string> end_tags_of_open_elements(std::string_view data)
{
    xmlSAXHandler sax{};
    sax.startElementNs = on_open;
    sax.endElementNs = on_close;
    sax.internalSubset = on_doctype;
    sax.serror = on_open_error;
    OpenState state;
    xmlParserCtxtPtr ctxt = new_parser(sax, &state);
    if (!ctxt) return std::nullopt;
    for (size_t at = 0; at < data.size() && !state.failed && !state.doctype;) {
        const size_t n = std::min(data.size() - at, kChunk);
        xmlParseChunk(ctxt, data.data() + at, static_cast<int>(n), 0);
        at += n;
    }
    free_parser(ctxt);
    if (state.failed || state.doctype) return std::nullopt;
    std::string out;
    for (size_t i = state.ends.size(); i-- > 0;) {
        const size_t from = i == 0 ? 0 : state.ends[i - 1];
        out += "</";
        out.append(state.names, from, state.ends[i] - from);
        out += '>';
    }
    return out;
}

}  // namespace ostrevo
