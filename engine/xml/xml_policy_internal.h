// What the strict tree parse and the streaming parse share beyond the options: the account
// kept of entity expansion, quiet error handlers, and the test that a parse read all of its
// input.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <cstddef>
#include <functional>
#include <string>

// Some of what the parses need of a parser context has no function in the libxml2 the engine is
// built with (2.9.14, on Debian 12 and in the source the Windows build compiles): whether the
// document came out well formed and namespace well formed, its dictionary, the document being
// built, how deep in entities the parser is, whether it completes attributes from the DTD, its
// error number, the SAX handler its callbacks go through, the input it left unread and whether
// that input is converted from another encoding. Those fields are read directly, here and in
// input_left_over and ran_out_of_memory only. Their meaning is known for the 2.9 series from
// 2.9.14 on; any other version stops the build here, so that the reads are checked against it
// before it is used rather than misread at run time.
#if LIBXML_VERSION < 20914 || LIBXML_VERSION >= 21000
#error "engine/xml reads xmlParserCtxt fields known for libxml2 2.9.14 to 2.9.x: check them for this version"
#endif

namespace ostrevo::xml_policy_detail {

// True when the parse found the document well formed, namespaces included.
inline bool well_formed(const xmlParserCtxt* ctxt) { return ctxt->wellFormed && ctxt->nsWellFormed; }
// The dictionary that holds the names and namespace URIs the parser hands out.
inline xmlDict* dictionary_of(const xmlParserCtxt* ctxt) { return ctxt->dict; }
// The document the parse is building (or built), still owned by the context.
inline xmlDoc* document_of(const xmlParserCtxt* ctxt) { return ctxt->myDoc; }
// Takes the document the parse built from the context.
inline xmlDoc* take_document(xmlParserCtxt* ctxt)
{
    xmlDoc* doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    return doc;
}
// How deep in entity content the parser is: 0 in the document's own text.
inline int entity_depth(const xmlParserCtxt* ctxt) { return ctxt->depth; }
// True when the parse adds the attributes a DTD defaults.
inline bool completes_attributes(const xmlParserCtxt* ctxt)
{
    return (ctxt->loadsubset & XML_COMPLETE_ATTRS) != 0;
}
// The SAX handler of the context, whose callbacks a parse may replace before it starts.
inline xmlSAXHandler* sax_of(xmlParserCtxt* ctxt) { return ctxt->sax; }
// True when the parser reads its input through a converting decoder, so that its offsets are
// those of the converted text rather than of the bytes given to it.
inline bool input_converted(const xmlParserCtxt* ctxt)
{
    return ctxt->input && ctxt->input->buf && ctxt->input->buf->encoder;
}

// The strict options: no network, libxml2's limits lifted, CDATA read as text; no DTD loading,
// no entity substitution, no recovery, blanks kept.
constexpr int kStrictOptions = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOCDATA;

void quiet_libxml();

// The expansion account of one parse. `input` is the number of input bytes known; a parse
// whose input is not known in full sets `read_ahead`, which makes at least the given number
// of bytes known when the input holds them and returns the number then known.
struct ExpansionBudget
{
    size_t spent = 0;
    size_t input = 0;
    bool exceeded = false;
    std::function<size_t(size_t wanted)> read_ahead;
};

// Puts the budget in place for the parses on this thread while it lives.
class BudgetScope
{
  public:
    explicit BudgetScope(ExpansionBudget& budget);
    ~BudgetScope();
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;
};

// Makes the context's entity lookups go through the budget in place.
void use_budgeted_entities(xmlParserCtxt* ctxt);

// Two shapes of markup on which libxml2 goes wrong, each far beyond anything an office program
// writes, which fail the parse (strict, recovering or streaming) after a scan in linear time:
// - libxml2 compares each attribute of an element with all the earlier ones, so the time for
//   one element grows with the square of its attributes (a million take hours);
// - it holds a run of blanks between markup (inside a tag, before or after the root element)
//   whole, and crashes when memory for it runs out.
constexpr size_t kMaxAttributes = 1000;
constexpr size_t kMaxBlankRun = size_t(1) << 20;

// Scans bytes given piece by piece, ahead of the parser, for those shapes. A lexical scan: end
// tags, comments, CDATA sections, processing instructions and declarations are skipped; in a
// start tag each '=' outside a quoted value counts as an attribute; blanks count where they
// separate markup, not in the text of elements or in quoted values.
class MarkupLimit
{
  public:
    enum class Breach { none, attributes, blanks };

    // Scans the next bytes; true once a limit is passed.
    bool feed(const char* p, size_t n);
    Breach breach() const { return breach_; }

    // Throws the parse failure for the breach.
    [[noreturn]] void fail() const;

  private:
    bool blank(char c);
    // Scans from inside a start tag, or from the text of an element, as far as these states
    // go; gives where the scan stopped.
    const char* tag(const char* p, const char* end);
    const char* element_content(const char* p, const char* end);

    enum class State { text, opening, skipped, tag, quoted };
    State state_ = State::text;
    std::string opening_;          // the bytes behind '<' while the kind of markup is open
    const char* close_ = nullptr;  // what ends the skipped markup
    size_t matched_ = 0;           // bytes of `close_` matched so far
    char quote_ = 0;
    char last_ = 0;  // the last byte of the tag outside quotes, '/' for an empty element
    size_t count_ = 0;
    size_t depth_ = 0;  // open elements
    size_t blanks_ = 0;
    Breach breach_ = Breach::none;
};

// True when the parse stopped because memory ran out. libxml2 may then still hand back what
// it read so far, marked well-formed: that is neither the part nor proof that it is broken.
bool ran_out_of_memory(const xmlParserCtxt* ctxt);

// The parser's last error as a short text.
std::string error_text(xmlParserCtxt* ctxt);

// True when decoded or raw input is left behind the point where the parse stopped.
bool input_left_over(const xmlParserCtxt* ctxt);

}  // namespace ostrevo::xml_policy_detail
