/*
 * Checks the strict parse, the recovering parse and the writer of XML parts, along with small
 * helpers that read and edit the tree. Tables of inputs go through _safe_xml, and the
 * serialisation tests hand the parsed tree on to serialize_part and compare the written text
 * exactly. Entities link the two: the parse leaves references in content unexpanded, and the
 * writer replaces them with their text within bounds and reports in EntityFacts what it left out.
 * entity_bomb provides input for both sides of that split.
 */
#include "engine/xml/xml_policy.h"

#include <gtest/gtest.h>

#include "tests/support/tree_edits.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

// Eleven levels of entities, each referring ten times to the one below: 10^11 bytes when
// expanded, a few hundred as written.
std::string entity_bomb(const std::string& use, const std::string& more_declarations = "")
{
    // l0 is three characters, so l1 stands for 30 and l2 for 300, each level multiplying the
    // length by ten.
    std::string dtd = "<!DOCTYPE a [<!ENTITY l0 'lol'>";
    for (int i = 1; i <= 11; ++i) {
        dtd += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
        dtd += "'>";
    }
    // The extra declarations go inside the internal subset, behind the levels they may refer to,
    // and use becomes the document's content.
    return dtd + more_declarations + "]>" + use;
}

}  // namespace

// The entity cases turn on where a reference stands. In content it stays a reference, so even the
// deep nesting parses; in an attribute value, default values included, the parser has to expand it
// and must give up. Inputs with NUL bytes pass their length to std::string, which would otherwise
// stop at the first NUL: the UTF-16 "<a/>" is 2 bytes of mark plus 4 characters of 2 bytes, hence
// 10.
TEST(SafeXml, AcceptsAndRejects)
{
    struct Case
    {
        const char* label;
        std::string xml;
        bool parses;
    } cases[] = {
        {"plain", "<a><b/></a>", true},
        {"UTF-16 with byte-order mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10), true},
        {"comments and PIs after the root", "<a/>\n<!-- c --><?pi x?>  ", true},
        {"internal entity kept as a reference", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", true},
        {"external DTD not loaded", "<!DOCTYPE a SYSTEM 'http://example.invalid/a.dtd'><a/>", true},
        {"internal entity in an attribute", "<!DOCTYPE a [<!ENTITY e 'x'>]><a b='&e;'/>", true},
        {"nested entities in content stay references", entity_bomb("<a>&l11;</a>"), true},
        {"nested entities expanded in an attribute", entity_bomb("<a b='&l11;'/>"), false},
        {"nested entities expanded in a default attribute",
         entity_bomb("<a/>", "<!ATTLIST a b CDATA '&l11;'>"), false},
        {"empty part", "", false},
        {"blanks only", "  \n", false},
        {"truncated", "<a><b></a>", false},
        {"text after the root", "<a/>x", false},
        {"NUL bytes after the root", std::string("<a/>\0\0", 6), false},
        {"NUL and text after a trailing comment", std::string("<a/><!-- c -->\0x", 16), false},
        {"UTF-16 NUL character after the root", std::string("\xFF\xFE<\0a\0/\0>\0\0\0", 12), false},
        {"other encoding, NUL after the root",
         std::string("<?xml version='1.0' encoding='ISO-8859-2'?><a/>\0z", 49), false},
        {"second root", "<a/><b/>", false},
        {"unbound element prefix", "<x:a/>", false},
        {"unbound attribute prefix", "<a x:y='1'/>", false},
        {"repeated attribute", "<a y='1' y='2'/>", false},
        {"undeclared entity", "<a>&nbsp;</a>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.parses) {
            EXPECT_NO_THROW(_safe_xml(c.xml));
        } else {
            // A try block rather than EXPECT_THROW, because the kind of the error is checked as
            // well as its type.
            try {
                _safe_xml(c.xml);
                ADD_FAILURE() << "parsed";
            } catch (const XmlParseError& e) {
                EXPECT_EQ(e.kind(), "XMLSyntaxError");
            }
        }
    }
}

TEST(SafeXml, KeepsEntityReferencesBlanksAndDeepNesting)
{
    auto parsed = _safe_xml("<!DOCTYPE a [<!ENTITY e 'x'>]><a> <b/>&e;<![CDATA[<c>]]></a>");
    const xmlNode* first = parsed.root->children;
    ASSERT_EQ(first->type, XML_TEXT_NODE);  // blank text stays
    bool saw_ref = false;
    // The reference is a sibling of the blank text and of b, so walking the root's children is
    // enough to find it.
    for (const xmlNode* n = first; n; n = n->next) saw_ref |= n->type == XML_ENTITY_REF_NODE;
    EXPECT_TRUE(saw_ref);

    std::string deep;
    // Far deeper than libxml2 allows by default, so this passes only if the parse lifts that limit
    // and copes with the depth.
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) deep += "<d>";
    for (int i = 0; i < depth; ++i) deep += "</d>";
    EXPECT_NO_THROW(_safe_xml(deep));
}

// Only the root is written, behind a fresh declaration that keeps the version and always names
// UTF-8. The byte B1 is "ą" in ISO-8859-2 and must come out as that letter in UTF-8. Namespace
// declarations stay on their own element but are written ahead of its attributes, so xmlns:q moves
// in front of r:id.
TEST(Serialisation, WritesDeclarationAndRootOnly)
{
    struct Case
    {
        const char* label;
        std::string in;
        std::string out;
    } cases[] = {
        {"standalone dropped, trailing newline gone",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<a x=\"1\">\n  <b></b>\n</a>\n",
         "<?xml version='1.0' encoding='UTF-8'?>\n<a x=\"1\">\n  <b/>\n</a>"},
        {"no declaration, non-ASCII stays UTF-8", "<a t=\"zażółć\">ęą</a>",
         "<?xml version='1.0' encoding='UTF-8'?>\n<a t=\"zażółć\">ęą</a>"},
        {"version kept, outside nodes dropped", "<?xml version='1.1'?><!-- c --><?p?><a/><!-- d -->",
         "<?xml version='1.1' encoding='UTF-8'?>\n<a/>"},
        {"other encoding rewritten as UTF-8", "<?xml version='1.0' encoding='ISO-8859-2'?><a>\xB1</a>",
         "<?xml version='1.0' encoding='UTF-8'?>\n<a>ą</a>"},
        {"CDATA as escaped text, declared entity as its text",
         "<!DOCTYPE a [<!ENTITY e 'x'>]><a><![CDATA[<&>]]>&e;</a>",
         "<?xml version='1.0' encoding='UTF-8'?>\n<a>&lt;&amp;&gt;x</a>"},
        {"namespace declarations where they stood",
         "<a xmlns='urn:a' xmlns:r='urn:r'><b r:id='1' xmlns:q='urn:q'/></a>",
         "<?xml version='1.0' encoding='UTF-8'?>\n<a xmlns=\"urn:a\" xmlns:r=\"urn:r\"><b xmlns:q=\"urn:q\" "
         "r:id=\"1\"/></a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(serialize_part(_safe_xml(c.in)), c.out);
    }
}

// In the first case "&#38;#60;" becomes "&#60;" when f is declared, and "<" when f is used, so the
// writer has to escape it again as "&lt;". The quotes around Ltd stay as they are in text but
// become "&quot;" inside an attribute.
TEST(Serialisation, EntityReferencesBecomeWhatTheyStandFor)
{
    const std::string decl = "<?xml version='1.0' encoding='UTF-8'?>\n";
    using Names = std::vector<std::string>;
    std::string l1;  // what "&l1;" of entity_bomb stands for
    for (int i = 0; i < 10; ++i) l1 += "lol";
    struct Case
    {
        const char* label;
        std::string in;
        std::string out;  // after the declaration
        // Names of entities whose expansion went past a bound on size or nesting; their references
        // are written as nothing.
        Names refused;
        // Names with no text to insert, being external or declared nowhere. A name is listed once
        // however often it is used: u appears twice in its case.
        Names outside;
    } cases[] = {
        {"nested entities in text and attributes, escaped",
         "<!DOCTYPE a [<!ENTITY c 'Firma &amp; syn'><!ENTITY f '&c; \"Ltd\" &#38;#60;'>]>"
         "<a k='&f;' j='-&c;-'>&f;|&c;</a>",
         "<a k=\"Firma &amp; syn &quot;Ltd&quot; &lt;\" j=\"-Firma &amp; syn-\">Firma &amp; syn \"Ltd\" &lt;|"
         "Firma &amp; syn</a>",
         {},
         {}},
        {"markup in an entity stays markup",
         "<!DOCTYPE a [<!ENTITY m 'x<b q=\"1\">y</b>z'>]><a>&m;&m;</a>",
         "<a>x<b q=\"1\">y</b>zx<b q=\"1\">y</b>z</a>",
         {},
         {}},
        {"predefined entities and character references as always",
         "<!DOCTYPE a [<!ENTITY lt '&#38;#60;'>]><a t='&apos;&#x17C;'>&lt;&amp;&gt;&quot;&#65;&#x17C;</a>",
         "<a t=\"'\xC5\xBC\">&lt;&amp;&gt;\"A\xC5\xBC</a>",
         {},
         {}},
        {"an external entity is never loaded: its reference becomes nothing",
         "<!DOCTYPE a [<!ENTITY x SYSTEM 'http://example.invalid/x.xml'>]><a>p&x;k</a>",
         "<a>pk</a>",
         {},
         {"x"}},
        {"an entity declared nowhere (external subset) becomes nothing",
         "<!DOCTYPE a SYSTEM 'a.dtd'><a>&u;<b>&u;</b></a>",
         "<a><b/></a>",
         {},
         {"u"}},
        {"nested entities in a namespace declaration, which keeps them as text",
         "<!DOCTYPE a [<!ENTITY u 'urn:x'><!ENTITY v '&u;:y'>]><a xmlns:q='&v;'><q:b xmlns='n&amp;&u;'/></a>",
         "<a xmlns:q=\"urn:x:y\"><q:b xmlns=\"n&#38;urn:x\"/></a>",
         {},
         {}},
        {"a declaration without references changes nothing",
         "<!DOCTYPE a [<!ENTITY e 'x'>]><a> <b/> </a>",
         "<a> <b/> </a>",
         {},
         {}},
        // Kept as references, the nested entities parse in a few hundred bytes; expanded they
        // would take 10^11. The reference past the bound goes whole, the others stay.
        {"an expansion past the bound becomes nothing, the rest is kept",
         entity_bomb("<a>[&l1;]&l11;[&l0;]</a>"),
         "<a>[" + l1 + "][lol]</a>",
         {"l11"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Fresh for each case, so names from one input cannot appear in the next one's lists.
        EntityFacts facts;
        const std::string written = serialize_part(_safe_xml(c.in), 0, &facts);
        EXPECT_EQ(written, decl + c.out);
        // The output carries no document type, so an entity reference left in it would be
        // undeclared and make this second parse throw.
        EXPECT_NO_THROW(_safe_xml(written));
        EXPECT_TRUE(facts.doctype_removed);
        EXPECT_EQ(facts.refused, c.refused);
        EXPECT_EQ(facts.outside, c.outside);
    }

    // Entities nested deeper than the bound are refused however short their text.
    std::string deep = "<!DOCTYPE a [<!ENTITY d0 'z'>";
    // Each entity refers just once to the one before, so the text stays a single "z" and only the
    // nesting grows. d0 up to the last but one make a chain of kMaxEntityNesting entities, which
    // is still expanded; the final one adds a link and is refused, leaving nothing behind the bar.
    for (int i = 1; i <= kMaxEntityNesting; ++i)
        deep += "<!ENTITY d" + std::to_string(i) + " '&d" + std::to_string(i - 1) + ";'>";
    deep += "]><a>&d" + std::to_string(kMaxEntityNesting - 1) + ";|&d" + std::to_string(kMaxEntityNesting) +
            ";</a>";
    EntityFacts facts;
    EXPECT_EQ(serialize_part(_safe_xml(deep), 0, &facts), decl + "<a>z|</a>");
    EXPECT_EQ(facts.refused, Names{"d" + std::to_string(kMaxEntityNesting)});
}

// Elements still open at the end are closed, but input without a single element gives no root to
// build on and throws.
TEST(RecoverXml, RebuildsWhatItCan)
{
    EXPECT_EQ(_recover_xml("<a><b>tekst"), "<?xml version='1.0' encoding='UTF-8'?>\n<a><b>tekst</b></a>");
    EXPECT_THROW(_recover_xml(""), XmlParseError);
    EXPECT_THROW(_recover_xml("nie XML"), XmlParseError);
}

TEST(TreeHelpers, CountsTextsAndRemovals)
{
    auto parsed = _safe_xml("<a count=' +3 '>\n <b/>\n <!-- c -->\n <?p?>\n <d/>\n</a>");
    EXPECT_EQ(read_declared_count(*attr(parsed.root, "count")), 3);
    // The root's first child is the blank text before b, which the parse keeps, so b is the
    // second.
    xmlNode* b = parsed.root->children->next;
    // The blank text behind b goes with it and the one ahead stays, so the comment moves into b's
    // place without a doubled line break.
    remove_with_following_text(b);
    EXPECT_EQ(serialize_part(parsed),
              "<?xml version='1.0' encoding='UTF-8'?>\n<a count=\" +3 \">\n <!-- c -->\n <?p?>\n <d/>\n</a>");

    // The whole text must be a number once the blanks around it are stripped: one sign at most,
    // decimal digits only, leading zeros allowed. The no-break space and the 5 are separate
    // literals because a hex escape would otherwise take in the digit.
    struct CountCase
    {
        const char* text;
        std::optional<long long> value;
    } counts[] = {{"2", 2},
                  {"+2", 2},
                  {" 2 ", 2},
                  {"-4", -4},
                  {"007", 7},
                  {"\xC2\xA0"
                   "5",
                   5},
                  {"", std::nullopt},
                  {"abc", std::nullopt},
                  {"+", std::nullopt},
                  {"1_0", std::nullopt},
                  {"2.0", std::nullopt},
                  {"+-2", std::nullopt}};
    for (const auto& c : counts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_declared_count(c.text), c.value);
    }
    // U+3000 in front and U+0085 at the end count as blanks like the tab does, while the space
    // between x and y stays.
    EXPECT_EQ(strip_ws("\xE3\x80\x80 x y\t\xC2\x85"), "x y");
    // Only the text ahead of the first child element is returned, with its leading space; "tail"
    // follows x and is left out.
    EXPECT_EQ(leading_text(_safe_xml("<f> SUM(A1)<x/>tail</f>").root), " SUM(A1)");
}
