#include "engine/xml/xml_policy.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "engine/xml/xml_policy_internal.h"

namespace ostrevo {

namespace xml_policy_detail {

namespace {

void ignore_structured(void*, xmlErrorPtr) {}
void ignore_generic(void*, const char*, ...) {}

// Entity references stay references in the tree, but libxml2 still expands them in attribute
// values (to check them), and with its limits lifted nothing stops entities that refer to
// each other from growing exponentially there. The parse therefore keeps its own account:
// an entity looked up while the content of another one is being read costs its length, a
// lookup at the top level costs one, and a parse that spends more than a generous multiple of
// its input is stopped and fails. References that are only kept stay far below that.
constexpr size_t kExpansionAllowance = size_t(1) << 22;
constexpr size_t kExpansionFactor = 10;

size_t allowance_for(size_t input_size)
{
    return kExpansionAllowance + (input_size > (SIZE_MAX - kExpansionAllowance) / kExpansionFactor
                                      ? SIZE_MAX - kExpansionAllowance
                                      : input_size * kExpansionFactor);
}

thread_local ExpansionBudget* current_budget = nullptr;

xmlEntityPtr budgeted_get_entity(void* ctx, const xmlChar* name)
{
    xmlEntityPtr ent = xmlSAX2GetEntity(ctx, name);
    ExpansionBudget* budget = current_budget;
    if (!budget) return ent;
    if (budget->exceeded) return nullptr;
    if (!ent) return ent;
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    const size_t cost = entity_depth(ctxt) > 0 ? static_cast<size_t>(std::max(ent->length, 0)) + 1 : 1;
    const size_t need = budget->spent > SIZE_MAX - cost ? SIZE_MAX : budget->spent + cost;
    // The allowance follows the size of the whole input; a stream whose end is not yet known
    // reads ahead as far as it takes to tell.
    if (need > allowance_for(budget->input) && budget->read_ahead) {
        const size_t over = need - kExpansionAllowance;
        budget->input = budget->read_ahead(over / kExpansionFactor + (over % kExpansionFactor != 0));
    }
    if (need <= allowance_for(budget->input)) {
        budget->spent = need;
        return ent;
    }
    budget->exceeded = true;
    xmlStopParser(ctxt);
    return nullptr;
}

}  // namespace

// libxml2 reports errors through per-thread handlers; the engine reads them from the parser
// context instead of letting them reach stderr.
void quiet_libxml()
{
    xmlSetStructuredErrorFunc(nullptr, ignore_structured);
    xmlSetGenericErrorFunc(nullptr, ignore_generic);
}

BudgetScope::BudgetScope(ExpansionBudget& budget) { current_budget = &budget; }
BudgetScope::~BudgetScope() { current_budget = nullptr; }

void use_budgeted_entities(xmlParserCtxt* ctxt) { sax_of(ctxt)->getEntity = budgeted_get_entity; }

std::string error_text(xmlParserCtxt* ctxt)
{
    const xmlError* err = ctxt ? xmlCtxtGetLastError(ctxt) : nullptr;
    if (!err || !err->message) return "błąd składni XML";
    std::string msg = err->message;
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    if (err->line > 0) msg += ", line " + std::to_string(err->line);
    if (err->int2 > 0) msg += ", column " + std::to_string(err->int2);
    return msg;
}

// libxml2 takes a NUL character behind the root element for the end of its input and
// reports nothing for it or for whatever follows it, although a NUL is no XML character. A
// parse that read everything leaves neither decoded nor raw input behind.
bool input_left_over(const xmlParserCtxt* ctxt)
{
    // xmlByteConsumed counts what was consumed, not what the input buffers still hold, which is
    // the question here: the input's fields are read (see the version check of the header).
    const xmlParserInput* in = ctxt->input;
    if (!in) return false;
    if (in->cur && in->end && in->cur < in->end) return true;
    return in->buf && in->buf->raw && xmlBufUse(in->buf->raw) > 0;
}

namespace {

// The bytes a start tag's scan tells apart; every other byte is plain.
enum TagByte : unsigned char { plain, blank_byte, quote, tag_end, equals };

constexpr std::array<TagByte, 256> tag_bytes()
{
    std::array<TagByte, 256> t{};
    t[' '] = t['\t'] = t['\n'] = t['\r'] = blank_byte;
    t['"'] = t['\''] = quote;
    t['>'] = tag_end;
    t['='] = equals;
    return t;
}
constexpr std::array<TagByte, 256> kTagBytes = tag_bytes();

// The first `c` in [p, end), or null. The spans between markup are mostly a few bytes long,
// which a loop settles faster than a call; longer ones go to memchr.
inline const char* find_byte(const char* p, const char* end, char c)
{
    const char* const near = end - p > 16 ? p + 16 : end;
    for (; p < near; ++p)
        if (*p == c) return p;
    if (p == end) return nullptr;
    return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

// The '>' that ends a start tag whose name begins at `p`, when the tag ends within kShortTag
// bytes and before `end`; null otherwise. A tag that short holds fewer '=' than kMaxAttributes
// and no run of kMaxBlankRun blanks, so only its end needs finding: the first '>' outside a
// quoted value.
constexpr size_t kShortTag = 512;
static_assert(kShortTag < kMaxAttributes && kShortTag < kMaxBlankRun);

inline const char* short_tag_end(const char* p, const char* end)
{
    const char* const stop = end - p > static_cast<ptrdiff_t>(kShortTag) ? p + kShortTag : end;
    while (p < stop) {
        const TagByte kind = kTagBytes[static_cast<unsigned char>(*p)];
        if (kind == tag_end) return p;
        if (kind != quote) {
            ++p;
            continue;
        }
        const char* close = find_byte(p + 1, stop, *p);
        if (!close) return nullptr;
        p = close + 1;
    }
    return nullptr;
}

// The last byte outside quoted values before the '>' at `close` of a tag whose name begins at
// `name`, blanks passed over: '/' for an empty element. 0 when only blanks stand there, as
// before a tag's first byte.
inline char byte_before_end(const char* name, const char* close)
{
    while (close > name && kTagBytes[static_cast<unsigned char>(close[-1])] == blank_byte) --close;
    return close > name ? close[-1] : 0;
}

}  // namespace

bool MarkupLimit::blank(char c)
{
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (++blanks_ > kMaxBlankRun) breach_ = Breach::blanks;
        return true;
    }
    blanks_ = 0;
    return false;
}

const char* MarkupLimit::tag(const char* p, const char* end)
{
    // The scan of a tag runs on copies of its counters, written back when it stops.
    size_t blanks = blanks_;
    size_t count = count_;
    char last = last_;
    while (p < end) {
        const char c = *p++;
        const TagByte kind = kTagBytes[static_cast<unsigned char>(c)];
        if (kind == blank_byte) {
            if (++blanks > kMaxBlankRun) {
                breach_ = Breach::blanks;
                break;
            }
            continue;
        }
        blanks = 0;
        if (kind == plain) {
            // Names and the like run on as plain bytes: only the last of them is kept.
            while (p < end && kTagBytes[static_cast<unsigned char>(*p)] == plain) ++p;
            last = p[-1];
            continue;
        }
        if (kind == quote) {
            // A quoted value ends at its quote; one that goes on past these bytes is followed
            // in the next.
            const char* q = find_byte(p, end, c);
            if (!q) {
                state_ = State::quoted;
                quote_ = c;
                p = end;
                break;
            }
            p = q + 1;
            last = c;
            continue;
        }
        if (kind == tag_end) {
            if (last != '/') ++depth_;
            state_ = State::text;
            break;
        }
        last = c;
        if (++count > kMaxAttributes) {
            breach_ = Breach::attributes;
            break;
        }
    }
    blanks_ = blanks;
    count_ = count;
    last_ = last;
    return p;
}

const char* MarkupLimit::element_content(const char* p, const char* end)
{
    // Text, end tags and start tags, nearly all of a part, are followed here in one loop; the
    // rest of the markup, and a piece that ends inside an end tag, go back to feed.
    while (depth_ > 0 && breach_ == Breach::none) {
        const char* open = find_byte(p, end, '<');
        if (!open) return end;
        p = open + 1;
        blanks_ = 0;
        if (p == end || *p == '!' || *p == '?') {
            state_ = State::opening;
            opening_.clear();
            return p;
        }
        if (*p == '/') {
            --depth_;
            const char* close = find_byte(p + 1, end, '>');
            if (!close) {
                state_ = State::skipped;
                close_ = ">";
                matched_ = 0;
                return end;
            }
            p = close + 1;
            continue;
        }
        if (const char* close = short_tag_end(p, end)) {
            if (byte_before_end(p, close) != '/') ++depth_;
            p = close + 1;
            continue;
        }
        count_ = 0;
        last_ = 0;
        state_ = State::tag;
        p = tag(p, end);
        if (state_ != State::text) return p;
    }
    return p;
}

bool MarkupLimit::feed(const char* p, size_t n)
{
    const char* const end = p + n;
    auto skip_until = [&](const char* close) {
        state_ = State::skipped;
        close_ = close;
        matched_ = 0;
    };
    while (p < end && breach_ == Breach::none) {
        switch (state_) {
            case State::text:
                if (depth_ > 0) {
                    p = element_content(p, end);
                    break;
                }
                while (p < end && *p != '<' && breach_ == Breach::none) blank(*p++);
                if (p == end) break;
                ++p;
                blanks_ = 0;
                state_ = State::opening;
                opening_.clear();
                break;
            case State::opening: {
                // Markup other than "<!" is known from its first byte.
                if (opening_.empty() && *p != '!') {
                    if (*p == '?') {
                        ++p;
                        skip_until("?>");
                    } else if (*p == '/') {
                        ++p;
                        skip_until(">");
                        if (depth_ > 0) --depth_;
                    } else {
                        state_ = State::tag;
                        count_ = 0;
                        last_ = 0;
                    }
                    break;
                }
                // "<!" opens a comment, a CDATA section or a declaration; the bytes behind it
                // tell which.
                opening_.push_back(*p++);
                const std::string_view o = opening_;
                if (o == "!--") {
                    skip_until("-->");
                } else if (o == "![CDATA[") {
                    skip_until("]]>");
                } else if (!std::string_view("!--").starts_with(o) &&
                           !std::string_view("![CDATA[").starts_with(o)) {
                    skip_until(">");
                    --p;  // the byte that settled it may already end the declaration
                }
                break;
            }
            case State::skipped: {
                if (matched_ == 0) {
                    p = find_byte(p, end, close_[0]);
                    if (!p) return false;
                }
                const char c = *p++;
                if (c == close_[matched_]) {
                    if (close_[++matched_] == '\0') state_ = State::text;
                } else if (!(matched_ == 2 && c == close_[0] && close_[1] == close_[0])) {
                    matched_ = c == close_[0] ? 1 : 0;  // "--" then '-' still ends in "--"
                }
                break;
            }
            case State::tag:
                p = tag(p, end);
                break;
            case State::quoted: {
                const char* q = find_byte(p, end, quote_);
                if (!q) return false;
                p = q + 1;
                last_ = quote_;
                state_ = State::tag;
                break;
            }
        }
    }
    return breach_ != Breach::none;
}

void MarkupLimit::fail() const
{
    if (breach_ == Breach::attributes)
        throw XmlParseError("TooManyAttributes",
                            "element ma więcej niż " + std::to_string(kMaxAttributes) + " atrybutów");
    throw XmlParseError("TooManyBlanks",
                        "ponad " + std::to_string(kMaxBlankRun) + " odstępów między znacznikami");
}

bool ran_out_of_memory(const xmlParserCtxt* ctxt)
{
    // The error number has no function; the last error has one.
    const xmlError* err = xmlCtxtGetLastError(const_cast<xmlParserCtxt*>(ctxt));
    return ctxt->errNo == XML_ERR_NO_MEMORY || (err && err->code == XML_ERR_NO_MEMORY);
}

}  // namespace xml_policy_detail

namespace {

using namespace xml_policy_detail;

struct CtxtFree
{
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
using CtxtPtr = std::unique_ptr<xmlParserCtxt, CtxtFree>;

// Documents above the int range of the memory reader go through the push parser in chunks.
xmlDoc* push_parse(std::string_view data, int options, CtxtPtr& ctxt)
{
    constexpr size_t kChunk = 1 << 26;
    ctxt.reset(xmlCreatePushParserCtxt(nullptr, nullptr, data.data(), 4, nullptr));
    if (!ctxt) throw XmlParseError("MemoryError", "brak pamięci dla parsera XML");
    use_budgeted_entities(ctxt.get());
    xmlCtxtUseOptions(ctxt.get(), options);
    size_t at = 4;
    while (at < data.size()) {
        const size_t n = std::min(kChunk, data.size() - at);
        if (xmlParseChunk(ctxt.get(), data.data() + at, static_cast<int>(n), 0) != 0 &&
            !(options & XML_PARSE_RECOVER))
            break;
        at += n;
    }
    xmlParseChunk(ctxt.get(), nullptr, 0, 1);
    return take_document(ctxt.get());
}

// Parses `data` with the given options under the entity expansion budget.
xmlDoc* parse_with(std::string_view data, int options, CtxtPtr& ctxt)
{
    if (MarkupLimit limit; limit.feed(data.data(), data.size())) limit.fail();
    ExpansionBudget budget;
    budget.input = data.size();
    const BudgetScope scope(budget);
    xmlDoc* doc = nullptr;
    if (data.size() <= static_cast<size_t>(INT_MAX)) {
        ctxt.reset(xmlNewParserCtxt());
        if (!ctxt) throw XmlParseError("MemoryError", "brak pamięci dla parsera XML");
        use_budgeted_entities(ctxt.get());
        doc = xmlCtxtReadMemory(ctxt.get(), data.data(), static_cast<int>(data.size()), nullptr, nullptr,
                                options);
    } else {
        doc = push_parse(data, options, ctxt);
    }
    if (budget.exceeded) {
        xmlFreeDoc(doc);
        throw XmlParseError("XMLSyntaxError", "rozwinięcie encji przekracza dopuszczalny rozmiar");
    }
    // Recovering from a tree cut short where memory ran out would write the part cut short.
    if (ctxt && ran_out_of_memory(ctxt.get())) {
        xmlFreeDoc(doc);
        throw std::bad_alloc();
    }
    return doc;
}

// Where libxml2 writes a part: the text grows in `out`. An exception must not cross libxml2's
// C frames, so a failed append is noted and reported as a write error instead.
struct DumpTarget
{
    std::string& out;
    bool out_of_memory = false;
};

int write_to_string(void* context, const char* buffer, int len)
{
    auto* target = static_cast<DumpTarget*>(context);
    try {
        target->out.append(buffer, static_cast<size_t>(len));
    } catch (const std::bad_alloc&) {
        target->out_of_memory = true;
        return -1;
    }
    return len;
}

// Appends the root element as libxml2 writes it to `out`.
void dump_root(xmlDoc* doc, xmlNode* root, std::string& out)
{
    DumpTarget target{out};
    xmlOutputBuffer* buf = xmlOutputBufferCreateIO(write_to_string, nullptr, &target, nullptr);
    if (!buf) throw XmlParseError("MemoryError", "brak pamięci przy zapisie XML");
    // Without a declared encoding libxml2 would write non-ASCII attribute text as character
    // references; the written part is UTF-8, so say so while it is written.
    const xmlChar* saved = doc->encoding;
    const bool borrow = saved == nullptr;
    if (borrow) doc->encoding = reinterpret_cast<const xmlChar*>("UTF-8");
    xmlNodeDumpOutput(buf, doc, root, 0, 0, "UTF-8");
    if (borrow) doc->encoding = nullptr;
    // A write that failed part way would leave a part cut short: it is a failure, never a result.
    const bool failed = buf->error != 0;
    xmlOutputBufferClose(buf);
    if (target.out_of_memory) throw std::bad_alloc();
    if (failed) throw XmlParseError("MemoryError", "nie można zapisać XML");
}

// ---- entity references when writing a part back --------------------------------------------
//
// A written part carries no document type declaration, so a reference to an entity declared
// in it would no longer be well-formed. Each such reference is replaced by what the entity
// stands for: the nodes the parser built from its replacement text (text is then written
// escaped), with references inside them replaced in turn. A reference whose text the part
// does not hold (an external entity, which is never loaded, or one declared nowhere) is
// replaced by nothing, and so is one whose text, references inside it included, would pass
// the bounds of expansion and nesting: all of it goes, so that no half of an entity stands in
// the part. The five predefined entities and character references are text in the tree
// already and libxml2 writes them as it always does.

// The entity references among `first` and its following siblings, their descendants and the
// values of their attributes, in document order.
void collect_entity_refs(xmlNode* first, std::vector<xmlNode*>& refs)
{
    std::vector<xmlNode*> stack;
    if (first) stack.push_back(first);
    while (!stack.empty()) {
        xmlNode* node = stack.back();
        stack.pop_back();
        if (node->next) stack.push_back(node->next);
        if (node->type == XML_ENTITY_REF_NODE) {
            refs.push_back(node);
            continue;  // its children are the entity declaration, not content
        }
        if (node->type != XML_ELEMENT_NODE) continue;
        if (node->children) stack.push_back(node->children);
        for (xmlAttr* a = node->properties; a; a = a->next)
            if (a->children) stack.push_back(a->children);
    }
}

// Puts `list` (unlinked siblings, possibly none) where `node` stands and frees `node`.
void replace_node_with_list(xmlNode* node, xmlNode* list)
{
    xmlNode* parent = node->parent;
    xmlNode* prev = node->prev;
    xmlNode* next = node->next;
    xmlNode* last = nullptr;
    for (xmlNode* n = list; n; n = n->next) {
        n->parent = parent;
        last = n;
    }
    if (list) {
        list->prev = prev;
        last->next = next;
    }
    xmlNode* head = list ? list : next;
    xmlNode* tail = list ? last : prev;
    if (prev)
        prev->next = head;
    else if (parent)
        parent->children = head;
    if (next)
        next->prev = tail;
    else if (parent)
        parent->last = tail;
    node->parent = node->prev = node->next = nullptr;
    xmlFreeNode(node);  // an entity reference does not own the entity it points to
}

// A list of names that takes each once, told apart by a set beside it.
struct NameList
{
    std::vector<std::string>& names;
    std::unordered_set<std::string> seen;

    void note(const xmlChar* name)
    {
        std::string n = reinterpret_cast<const char*>(name);
        if (seen.insert(n).second) names.push_back(std::move(n));
    }
    bool holds(const xmlChar* name) const { return seen.count(reinterpret_cast<const char*>(name)) != 0; }
};

// The entity whose text replaces a reference, or null when the part does not hold its text.
const xmlEntity* internal_entity(xmlDoc* doc, const xmlNode* ref)
{
    const xmlEntity* ent = xmlGetDocEntity(doc, ref->name);
    return ent && ent->etype == XML_INTERNAL_GENERAL_ENTITY ? ent : nullptr;
}

// Copies of the entity's nodes.
xmlNode* copy_of(xmlDoc* doc, const xmlEntity* ent)
{
    if (ent->children) return xmlDocCopyNodeList(doc, ent->children);
    return ent->content ? xmlStringGetNodeList(doc, ent->content) : nullptr;
}

// Appends to `out` what an entity's replacement text stands for where the parser kept the
// references as text (in a namespace declaration): the text with each reference in it replaced
// in turn, at `depth`. False when that passes the bounds.
bool append_entity_text(xmlDoc* doc, std::string_view text, int depth, size_t& budget, NameList& outside,
                        std::string& out)
{
    size_t i = 0;
    while (i < text.size()) {
        const size_t amp = text.find('&', i);
        const size_t semi = amp == std::string_view::npos ? amp : text.find(';', amp + 1);
        if (semi == std::string_view::npos) {
            out.append(text.substr(i));
            return true;
        }
        out.append(text.substr(i, amp - i));
        i = semi + 1;
        const std::string name(text.substr(amp + 1, semi - amp - 1));
        // A character reference stands there for a character the URI may not hold as it is
        // ("&#38;" for an ampersand), and is written as it stands.
        if (name.starts_with('#')) {
            out.append(text.substr(amp, semi + 1 - amp));
            continue;
        }
        const auto* n = reinterpret_cast<const xmlChar*>(name.c_str());
        if (const xmlEntity* predefined = xmlGetPredefinedEntity(n)) {
            out.append(reinterpret_cast<const char*>(predefined->content));
            continue;
        }
        const xmlEntity* ent = xmlGetDocEntity(doc, n);
        if (!ent || ent->etype != XML_INTERNAL_GENERAL_ENTITY) {
            outside.note(n);
            continue;
        }
        const size_t cost = static_cast<size_t>(std::max(ent->length, 0)) + 1;
        if (depth > kMaxEntityNesting || cost > budget) return false;
        budget -= cost;
        // The depth is bounded, so this recursion is too.
        const std::string_view content = ent->content ? reinterpret_cast<const char*>(ent->content) : "";
        if (!append_entity_text(doc, content, depth + 1, budget, outside, out)) return false;
    }
    return true;
}

// The namespace declarations of `element` whose URI holds a reference to a declared entity,
// which the parser keeps there as text, with each reference replaced by the entity's text (or
// by nothing, as in the tree).
void expand_namespace_refs(xmlDoc* doc, xmlNode* element, size_t& budget, NameList& refusals,
                           NameList& outside)
{
    for (xmlNs* ns = element->nsDef; ns; ns = ns->next) {
        if (!ns->href || !std::strchr(reinterpret_cast<const char*>(ns->href), '&')) continue;
        const std::string_view href = reinterpret_cast<const char*>(ns->href);
        std::string out;
        size_t i = 0;
        while (i < href.size()) {
            const size_t amp = href.find('&', i);
            const size_t semi = amp == std::string_view::npos ? amp : href.find(';', amp + 1);
            if (semi == std::string_view::npos) {
                out.append(href.substr(i));
                break;
            }
            out.append(href.substr(i, amp - i));
            i = semi + 1;
            const std::string reference(href.substr(amp, semi + 1 - amp));
            std::string expanded;
            const size_t before = budget;
            if (append_entity_text(doc, reference, 1, budget, outside, expanded)) {
                out += expanded;
            } else {
                budget = before;
                refusals.note(
                    reinterpret_cast<const xmlChar*>(reference.substr(1, reference.size() - 2).c_str()));
            }
        }
        xmlFree(const_cast<xmlChar*>(ns->href));
        ns->href = xmlStrdup(reinterpret_cast<const xmlChar*>(out.c_str()));
        if (!ns->href) throw std::bad_alloc();
    }
}

// Replaces the references of the part's own text, taking from `budget` what each expansion
// costs: the length of the replacement text, and at least one, so that entities that refer to
// each other many times over run out of it rather than grow the part. A refused expansion gives
// back what it spent, so that the references after it still fit, as long as what refused ones
// spent in all stays within a few times the bound; an entity refused once is refused at once
// wherever else it is referenced. So a part full of such references is done with in linear time.
void expand_entity_refs(xmlDoc* doc, xmlNode* root, EntityFacts& facts)
{
    std::vector<xmlNode*> refs;
    xmlNode* saved_next = root->next;
    root->next = nullptr;  // walk the root element alone, not what follows it
    collect_entity_refs(root, refs);
    root->next = saved_next;
    size_t budget = kMaxEntityExpansion;
    size_t refund = 4 * kMaxEntityExpansion;
    NameList refusals{facts.refused, {}};
    NameList outside{facts.outside, {}};
    for (xmlNode* ref : refs) {
        if (xmlGetPredefinedEntity(ref->name)) continue;
        const xmlEntity* ent = internal_entity(doc, ref);
        const size_t cost = ent ? static_cast<size_t>(std::max(ent->length, 0)) + 1 : 0;
        if (!ent || refusals.holds(ref->name) || cost > budget) {
            (ent ? refusals : outside).note(ref->name);
            replace_node_with_list(ref, nullptr);
            continue;
        }
        const size_t budget_before = budget;
        budget -= cost;
        // Nested references with their depth, the first one of the document order last.
        std::vector<std::pair<xmlNode*, int>> work;
        const auto push_nested = [&work](xmlNode* from, int depth) {
            std::vector<xmlNode*> nested;
            collect_entity_refs(from, nested);
            for (auto it = nested.rbegin(); it != nested.rend(); ++it) work.emplace_back(*it, depth);
        };
        // The expansion grows below an element of its own until it is complete, so that a
        // refused one goes whole.
        xmlNode* holder = xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>("entity"), nullptr);
        if (!holder) throw std::bad_alloc();
        const auto free_holder = [](xmlNode* h) { xmlFreeNode(h); };
        std::unique_ptr<xmlNode, decltype(free_holder)> held(holder, free_holder);
        xmlNode* list = copy_of(doc, ent);
        push_nested(list, 2);
        holder->children = list;
        for (xmlNode* n = list; n; n = n->next) {
            n->parent = holder;
            holder->last = n;
        }
        bool refused = false;
        while (!work.empty() && !refused) {
            auto [inner, depth] = work.back();
            work.pop_back();
            if (xmlGetPredefinedEntity(inner->name)) continue;
            const xmlEntity* inner_ent = internal_entity(doc, inner);
            if (!inner_ent) {
                outside.note(inner->name);
                replace_node_with_list(inner, nullptr);
                continue;
            }
            const size_t inner_cost = static_cast<size_t>(std::max(inner_ent->length, 0)) + 1;
            if (depth > kMaxEntityNesting || inner_cost > budget) {
                refused = true;
                break;
            }
            budget -= inner_cost;
            xmlNode* copy = copy_of(doc, inner_ent);
            push_nested(copy, depth + 1);
            replace_node_with_list(inner, copy);
        }
        if (refused) {
            refusals.note(ref->name);
            replace_node_with_list(ref, nullptr);
            const size_t spent = budget_before - budget;
            if (spent <= refund) {
                refund -= spent;
                budget = budget_before;
            }
            continue;
        }
        list = holder->children;
        holder->children = holder->last = nullptr;
        replace_node_with_list(ref, list);
    }
    expand_namespace_refs(doc, root, budget, refusals, outside);
    for_each_descendant_element(
        root, [&](xmlNode* e) { expand_namespace_refs(doc, e, budget, refusals, outside); });
}

}  // namespace

void xml_library_ready()
{
    static const bool ready = (xmlInitParser(), true);
    (void)ready;
}

ParsedXml _safe_xml(std::string_view data)
{
    quiet_libxml();
    CtxtPtr ctxt;
    XmlDocPtr doc(parse_with(data, kStrictOptions, ctxt));
    // The memory reader hands back a document for namespace errors (an unbound prefix); the
    // policy treats them as failures like any other well-formedness error.
    if (!doc || !well_formed(ctxt.get())) throw XmlParseError("XMLSyntaxError", error_text(ctxt.get()));
    if (input_left_over(ctxt.get())) throw XmlParseError("XMLSyntaxError", "znak NUL za elementem głównym");
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) throw XmlParseError("XMLSyntaxError", "brak elementu głównego");
    return ParsedXml{std::move(doc), root};
}

ParsedXml _recover_tree(std::string_view data)
{
    quiet_libxml();
    CtxtPtr ctxt;
    XmlDocPtr doc(parse_with(data, kStrictOptions | XML_PARSE_RECOVER, ctxt));
    if (!doc) throw XmlParseError("XMLSyntaxError", error_text(ctxt.get()));
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) throw XmlParseError("XMLSyntaxError", "odzyskany dokument nie ma elementu głównego");
    return ParsedXml{std::move(doc), root};
}

std::string _recover_xml(std::string_view data) { return serialize_part(_recover_tree(data)); }

std::string serialize_part(const ParsedXml& parsed, size_t size_hint, EntityFacts* facts)
{
    const char* version = parsed.doc->version ? reinterpret_cast<const char*>(parsed.doc->version) : "1.0";
    std::string out;
    // Written into one buffer of about the part's size, the text of a large part is not held
    // twice, nor in a buffer that doubled past it, while its tree is still alive.
    out.reserve(size_hint + 64);
    out += "<?xml version='";
    out += version;
    out += "' encoding='UTF-8'?>\n";
    // Entity references can only stand in a part that declares a document type.
    if (parsed.doc->intSubset || parsed.doc->extSubset) {
        EntityFacts ignored;
        EntityFacts& told = facts ? *facts : ignored;
        told.doctype_removed = true;
        expand_entity_refs(parsed.doc.get(), parsed.root, told);
    }
    dump_root(parsed.doc.get(), parsed.root, out);
    return out;
}

bool is_element(const xmlNode* node, const char* ns, const char* local)
{
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(node->name), local) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0;
}

namespace {

std::optional<std::string> attr_value(const xmlAttr* a)
{
    if (!a) return std::nullopt;
    const xmlNode* c = a->children;
    if (!c) return std::string();
    if (!c->next && c->type == XML_TEXT_NODE)
        return std::string(c->content ? reinterpret_cast<const char*>(c->content) : "");
    xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
    std::string out = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return out;
}

}  // namespace

std::optional<std::string> attr(const xmlNode* element, const char* name)
{
    for (const xmlAttr* a = element->properties; a; a = a->next)
        if (!a->ns && std::strcmp(reinterpret_cast<const char*>(a->name), name) == 0) return attr_value(a);
    return std::nullopt;
}

std::optional<std::string> attr_ns(const xmlNode* element, const char* name, const char* ns)
{
    for (const xmlAttr* a = element->properties; a; a = a->next)
        if (a->ns && a->ns->href && std::strcmp(reinterpret_cast<const char*>(a->name), name) == 0 &&
            std::strcmp(reinterpret_cast<const char*>(a->ns->href), ns) == 0)
            return attr_value(a);
    return std::nullopt;
}

std::string leading_text(const xmlNode* element)
{
    std::string out;
    for (const xmlNode* c = element->children; c; c = c->next) {
        if (c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE) break;
        if (c->content) out += reinterpret_cast<const char*>(c->content);
    }
    return out;
}

bool is_white_space(uint32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

size_t decode_utf8_at(std::string_view s, size_t i, uint32_t& cp)
{
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (len == 1 || i + len > s.size()) {
        cp = 0xFFFD;
        return 1;
    }
    cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

std::string strip_ws(std::string_view s)
{
    size_t begin = 0;
    while (begin < s.size()) {
        uint32_t cp;
        const size_t len = decode_utf8_at(s, begin, cp);
        if (!is_white_space(cp)) break;
        begin += len;
    }
    size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        uint32_t cp;
        decode_utf8_at(s, start, cp);
        if (!is_white_space(cp)) break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

std::optional<long long> read_declared_count(std::string_view text)
{
    // Plain digits, as nearly every count and index is written, are read at once.
    if (!text.empty() && text.size() <= 18) {
        long long value = 0;
        size_t k = 0;
        for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) value = value * 10 + (text[k] - '0');
        if (k == text.size()) return value;
    }
    const std::string t = strip_ws(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) return std::nullopt;
    long long value = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        // Counts beyond the type's range saturate; they differ from any real child count.
        if (value > (LLONG_MAX - 9) / 10)
            value = LLONG_MAX / 10 * 10 - 1;
        else
            value = value * 10 + (t[i] - '0');
    }
    return negative ? -value : value;
}

}  // namespace ostrevo
