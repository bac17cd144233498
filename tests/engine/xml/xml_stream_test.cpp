#include "engine/xml/xml_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "engine/xml/xml_policy.h"

using namespace ostrevo;

namespace {

// Gives the bytes in pieces of a fixed size, so that every boundary inside the markup is met.
class PieceSource : public XmlByteSource
{
  public:
    PieceSource(std::string data, size_t piece) : data_(std::move(data)), piece_(piece) {}
    size_t read(char* out, size_t n) override
    {
        // at_ never passes the size, so the subtraction cannot wrap. Ten bytes in pieces of 7 come
        // as 7, 3 and then 0, which marks the end.
        n = std::min({n, piece_, data_.size() - at_});
        std::memcpy(out, data_.data() + at_, n);
        at_ += n;
        return n;
    }
    // Public so that the test can check how far the source was read.
    size_t at_ = 0;

  private:
    std::string data_;
    size_t piece_;
};

// Fails once `good` bytes have been given, as a damaged entry does when it is inflated.
class FailingSource : public XmlByteSource
{
  public:
    FailingSource(std::string data, size_t good) : data_(std::move(data)), good_(good) {}
    size_t read(char* out, size_t n) override
    {
        // Tested before the end of the data is considered, so with good_ equal to the size the
        // source throws where it would otherwise report the end. With good_ at 0 the very first
        // call throws.
        if (at_ >= good_) throw std::runtime_error("read failed");
        n = std::min({n, good_ - at_, data_.size() - at_});
        std::memcpy(out, data_.data() + at_, n);
        at_ += n;
        return n;
    }

  private:
    std::string data_;
    size_t good_;
    size_t at_ = 0;
};

// Both walks look these up in this fixed order, so the lines agree whatever order a tag gives its
// attributes in.
const char* const kAttrs[] = {"a", "b", "r", "ref", "count", "Target"};
const char* const kNsR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Writes the nodes inside the root as lines: what the checks can see of a part.
class Trace : public XmlStreamHandler
{
  public:
    std::string out;
    // One run of text may arrive in several calls, depending on the pieces, so it is gathered here
    // until another event ends it.
    std::string pending_text;
    int text_depth = 0;

    // Has to run before any other event adds its line, or the text would appear behind the node
    // that follows it.
    void flush()
    {
        if (pending_text.empty()) return;
        out += std::to_string(text_depth) + " T " + pending_text + "\n";
        pending_text.clear();
    }
    void start_element(const XmlStartTag& tag) override
    {
        flush();
        // The root has depth 0: <a><b/></a> gives the lines "0 E a", "1 E b", "1 /" and "0 /".
        std::string line = std::to_string(tag.depth) + " E " + std::string(tag.local);
        line += tag.in("urn:x") ? " {x}" : tag.in("urn:y") ? " {y}" : "";
        for (const char* a : kAttrs)
            if (const auto v = tag.attr(a)) line += std::string(" ") + a + "=" + *v;
        if (const auto v = tag.attr_ns("id", kNsR)) line += " r:id=" + *v;
        out += line + "\n";
    }
    void end_element(int depth) override
    {
        flush();
        out += std::to_string(depth) + " /\n";
    }
    void text(int depth, std::string_view t) override
    {
        text_depth = depth;
        pending_text += t;
    }
    void comment(int depth) override
    {
        flush();
        out += std::to_string(depth) + " C\n";
    }
    void processing_instruction(int depth, std::string_view data) override
    {
        flush();
        out += std::to_string(depth) + " P " + std::string(data) + "\n";
    }
    void entity_reference(int depth) override
    {
        flush();
        out += std::to_string(depth) + " R\n";
    }
};

// The same lines from the tree of the strict parse.
void trace_tree(const xmlNode* node, int depth, std::string& out)
{
    // Joins neighbouring text and CDATA nodes as Trace joins its calls: " t1 ", "<c>" and "t2"
    // make one line.
    std::string text;
    // Captures depth by reference, so after the increment below the text is written at the level
    // of the children.
    auto flush = [&] {
        if (text.empty()) return;
        out += std::to_string(depth) + " T " + text + "\n";
        text.clear();
    };
    if (node->type == XML_ELEMENT_NODE) {
        std::string line = std::to_string(depth) + " E " + reinterpret_cast<const char*>(node->name);
        // An element without a namespace gets an empty string, since strcmp must not be given
        // null.
        const char* href = node->ns && node->ns->href ? reinterpret_cast<const char*>(node->ns->href) : "";
        line += std::strcmp(href, "urn:x") == 0 ? " {x}" : std::strcmp(href, "urn:y") == 0 ? " {y}" : "";
        for (const char* a : kAttrs)
            if (const auto v = attr(node, a)) line += std::string(" ") + a + "=" + *v;
        if (const auto v = attr_ns(node, "id", kNsR)) line += " r:id=" + *v;
        out += line + "\n";
        ++depth;
        for (const xmlNode* c = node->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                text += c->content ? reinterpret_cast<const char*>(c->content) : "";
                continue;
            }
            flush();
            // Recursion takes one stack frame per level, so the documents listed here have to stay
            // shallow. An entity reference is marked but not entered, because in libxml2 its child
            // is the entity's declaration.
            if (c->type == XML_ELEMENT_NODE)
                trace_tree(c, depth, out);
            else if (c->type == XML_COMMENT_NODE)
                out += std::to_string(depth) + " C\n";
            else if (c->type == XML_PI_NODE)
                out += std::to_string(depth) + " P " +
                       (c->content ? reinterpret_cast<const char*>(c->content) : "") + "\n";
            else if (c->type == XML_ENTITY_REF_NODE)
                out += std::to_string(depth) + " R\n";
        }
        flush();
        out += std::to_string(depth - 1) + " /\n";
    }
}

// The test loop finds costly documents by the text "ENTITY l1", so renaming the levels would make
// it run them at every piece size.
std::string entity_bomb(const std::string& use)
{
    std::string dtd = "<!DOCTYPE a [<!ENTITY l0 'lol'>";
    for (int i = 1; i <= 11; ++i) {
        dtd += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
        dtd += "'>";
    }
    return dtd + "]>" + use;
}

// An entity expanded once in an attribute near the start, costing more than the allowance of
// a small part: whether it fits depends on the padding that follows, so a pass that judged by
// the bytes read so far would stop a part that the tree parse accepts.
std::string paid_by_padding(size_t padding)
{
    std::string dtd = "<!DOCTYPE a [<!ENTITY l0 'lol'>";
    // Six levels of ten make l6 stand for 3 * 10^6 bytes, set against 700,000 or 300,000 bytes of
    // padding in the two documents that use it.
    for (int i = 1; i <= 6; ++i) {
        dtd += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
        dtd += "'>";
    }
    return dtd + "]><a b='&l6;'>" + std::string(padding, ' ') + "</a>";
}

// Carries no expected verdict: the strict tree parse supplies it when the test runs.
struct Doc
{
    const char* label;
    std::string xml;
};

std::vector<Doc> documents()
{
    return {
        {"plain", "<a><b/></a>"},
        {"namespaces and attributes",
         "<x:a xmlns:x='urn:x' xmlns='urn:y' xmlns:r='" + std::string(kNsR) +
             "' a='1' x:b='2'><c r='A1' r:id='rId1' ref=' &amp; &#65;\t'/><x:d b=\"q&lt;\"/></x:a>"},
        {"namespaces redeclared along the way",
         "<x:a xmlns:x='urn:x'><y:b xmlns:y='urn:y'><x:c/></y:b><b xmlns='urn:x'/><y:d xmlns:y='urn:x'/>"
         "<e xmlns='urn:xy' xmlns:r='" +
             std::string(kNsR) + "' r:id='1'><c xmlns:r='urn:y' r:id='2'/></e><x:f/></x:a>"},
        {"attribute normalised and with a non-ASCII character", "<a a='x\ny\tz' b='zażółć'/>"},
        {"text, CDATA, comments and PIs", "<a> t1 <![CDATA[<c>]]>t2<!--c--><?p q='1'?>t3<b>x</b></a>"},
        {"UTF-16 with byte-order mark", std::string("\xFF\xFE<\0a\0>\0x\0<\0/\0a\0>\0", 18)},
        {"declared other encoding", "<?xml version='1.0' encoding='ISO-8859-2'?><a b='\xB1'>\xB3</a>"},
        {"internal entity kept as a reference", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>"},
        {"entity with markup referenced twice",
         "<!DOCTYPE a [<!ENTITY e '<b a=\"1\"/>t'>]><a>pre&e;mid&e;<c/>&e;</a>"},
        {"entity in attribute values", "<!DOCTYPE a [<!ENTITY e 'x&amp;y'>]><a a='&e;' b='1&e;2'/>"},
        {"default attribute from the DTD", "<!DOCTYPE a [<!ATTLIST a b CDATA 'dflt'>]><a a='1'/>"},
        {"external DTD not loaded", "<!DOCTYPE a SYSTEM 'http://example.invalid/a.dtd'><a/>"},
        {"nested entities in content stay references", entity_bomb("<a>&l11;</a>")},
        {"nested entities expanded in an attribute", entity_bomb("<a b='&l11;'/>")},
        {"entity use paid by the rest of the part", paid_by_padding(700000)},
        {"entity use the rest of the part does not pay for", paid_by_padding(300000)},
        {"comments and PIs after the root", "<a/>\n<!-- c --><?pi x?>  "},
        {"large text", "<a>" + std::string(300000, 'y') + "<b/>" + std::string(70000, 'z') + "</a>"},
        {"empty part", ""},
        {"blanks only", "  \n"},
        {"truncated", "<a><b></a>"},
        {"text after the root", "<a/>x"},
        {"NUL bytes after the root", std::string("<a/>\0\0", 6)},
        {"NUL far behind a large root",
         "<a>" + std::string(200000, ' ') + "</a>" + std::string(1, '\0') + "x"},
        {"UTF-16 NUL character after the root", std::string("\xFF\xFE<\0a\0/\0>\0\0\0", 12)},
        {"other encoding, NUL after the root",
         std::string("<?xml version='1.0' encoding='ISO-8859-2'?><a/>\0z", 49)},
        {"second root", "<a/><b/>"},
        {"unbound element prefix", "<x:a/>"},
        {"unbound attribute prefix", "<a x:y='1'/>"},
        {"repeated attribute", "<a y='1' y='2'/>"},
        {"undeclared entity", "<a>&nbsp;</a>"},
        {"broken late in a large part", "<a>" + std::string(150000, 'q') + "<b></a>"},
    };
}

}  // namespace

// The pass accepts exactly the parts that the strict tree parse accepts, and what it hands on
// is what the tree holds, however the bytes arrive.
TEST(StreamXml, SeesWhatTheTreeHolds)
{
    for (const Doc& d : documents()) {
        SCOPED_TRACE(d.label);
        std::string expected;
        bool tree_ok = true;
        try {
            const ParsedXml parsed = _safe_xml(d.xml);
            trace_tree(parsed.root, 0, expected);
        } catch (const XmlParseError& e) {
            tree_ok = false;
            EXPECT_EQ(e.kind(), "XMLSyntaxError");
        }
        // One byte splits every token and 7 falls out of step with the markup, while the last size
        // exceeds every document, so the reader's own request sets the amount.
        for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(1) << 30}) {
            // Small pieces on small parts only; parts that expand entities heavily once.
            const bool heavy = d.xml.find("ENTITY l1") != std::string::npos;
            // The 370,000 bytes of "large text" therefore run at 4096 and at the largest size, and
            // an entity bomb at 4096 alone.
            if ((piece < 64 && d.xml.size() > 20000) || (heavy && piece != 4096)) continue;
            SCOPED_TRACE(piece);
            PieceSource source(d.xml, piece);
            Trace trace;
            try {
                _stream_xml(source, trace);
                EXPECT_TRUE(tree_ok) << "the pass accepted what the tree parse rejects";
                // Writes out text that no later event has ended, so that it shows up as a
                // difference instead of being lost.
                trace.flush();
                EXPECT_EQ(trace.out, expected);
            } catch (const XmlParseError& e) {
                EXPECT_FALSE(tree_ok) << "the pass rejected what the tree parse accepts: " << e.what();
                EXPECT_EQ(e.kind(), "XMLSyntaxError");
            }
            // Holds for rejected parts too: the pass must go on reading after the markup breaks,
            // or it would miss a read failure further on.
            EXPECT_EQ(source.at_, d.xml.size()) << "the source was not read to its end";
        }
    }
}

// A failure to read the part comes first, as it does when the part is read whole before it
// is parsed: also when the markup broke before the failing byte or the root ended before it.
TEST(StreamXml, ReadFailureWins)
{
    struct Case
    {
        const char* label;
        std::string xml;
        // Bytes delivered before the failure. In the first case 3 + 100000 + 4 = 100007 is the
        // whole part, so the failure comes where the end is expected; in the second the markup
        // breaks within ten bytes, long before 50000.
        size_t good;
    } cases[] = {
        {"sound part failing at its end", "<a>" + std::string(100000, 'x') + "</a>", 100007},
        {"broken markup before the failure", "<a><b></a>" + std::string(100000, ' '), 50000},
        {"failure behind the root", "<a/>" + std::string(100000, ' '), 90000},
        {"failure at the first byte", "<a/>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FailingSource source(c.xml, c.good);
        Trace trace;
        // This also accepts types derived from runtime_error, so the second run below checks
        // separately that no parse error came out.
        EXPECT_THROW(_stream_xml(source, trace), std::runtime_error);
        try {
            // The first source is spent and would throw at once, so the second run needs a fresh
            // one.
            FailingSource again(c.xml, c.good);
            _stream_xml(again, trace);
        } catch (const XmlParseError&) {
            ADD_FAILURE() << "a parse error hid the read failure";
        } catch (const std::runtime_error&) {
        }
    }
}

namespace {

// Writes down the nodes it hears, as one letter each ("<" and the name for a start tag), and
// tells the fan-out that asks it first `before`, then `after`; it throws at the start tag of
// `throw_at`.
class Picky : public XmlStreamHandler
{
  public:
    Picky(unsigned before, unsigned after, const char* throw_at = nullptr)
        : before_(before), after_(after), throw_at_(throw_at)
    {
    }
    std::string out;

    unsigned hears() const override { return asked_++ == 0 ? before_ : after_; }
    void start_element(const XmlStartTag& tag) override
    {
        out += "<" + std::string(tag.local);
        if (throw_at_ && tag.local == throw_at_) throw std::runtime_error("handler failed");
    }
    void end_element(int) override { out += "/"; }
    void text(int, std::string_view) override { out += "t"; }
    void comment(int) override { out += "c"; }
    void processing_instruction(int, std::string_view) override { out += "p"; }
    void entity_reference(int) override { out += "r"; }

  private:
    unsigned before_, after_;
    const char* throw_at_;
    mutable int asked_ = 0;
};

}  // namespace

// Each handler of a fan-out hears the kinds of node it asks for, asked again once the root's
// start tag has gone by; a fan-out inside another hears what any of its handlers hears; a
// guarded one drops a handler that throws and goes on with the rest.
TEST(StreamXml, FanOutHandsEachHandlerWhatItHears)
{
    using H = XmlStreamHandler;
    const std::string xml = "<!DOCTYPE a [<!ENTITY e 'x'>]><a>t<b/><!--c--><?p?>&e;</a>";
    struct Case
    {
        const char* label;
        unsigned before, after;
        const char* heard;
    } cases[] = {
        {"everything", H::hears_all, H::hears_all, "<at<b/cpr/"},
        {"start tags", H::hears_start, H::hears_start, "<a<b"},
        {"end tags and text", H::hears_end | H::hears_text, H::hears_end | H::hears_text, "t//"},
        {"the rest", H::hears_other, H::hears_other, "cpr"},
        {"the root alone", H::hears_start, 0, "<a"},
        {"what follows the root", 0, H::hears_all, "t<b/cpr/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Picky alone(c.before, c.after);
        Picky first(c.before, c.after), second(H::hears_all, H::hears_all);
        XmlFanOut inner({&first});
        XmlFanOut outer({&inner, &second});
        for (XmlStreamHandler* h :
             {static_cast<XmlStreamHandler*>(&alone), static_cast<XmlStreamHandler*>(&outer)}) {
            XmlFanOut fan({h});
            XmlMemorySource source(xml);
            _stream_xml(source, fan);
        }
        EXPECT_EQ(alone.out, c.heard);
        EXPECT_EQ(first.out, c.heard) << "inside another fan-out";
        EXPECT_EQ(second.out, "<at<b/cpr/");
    }

    Picky thrower(H::hears_all, H::hears_all, "b"), other(H::hears_all, H::hears_all);
    XmlFanOut guarded({&thrower, &other}, true);
    XmlMemorySource source(xml);
    _stream_xml(source, guarded);
    EXPECT_EQ(thrower.out, "<at<b");
    EXPECT_EQ(other.out, "<at<b/cpr/");
    EXPECT_TRUE(guarded.failed(0));
    EXPECT_FALSE(guarded.failed(1));
}
