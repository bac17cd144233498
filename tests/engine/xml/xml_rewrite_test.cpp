// The rewriter against the tree: each edit of a plan, applied to a part's bytes, must write what
// serialize_part writes once the same edit is made in the part's tree.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_rewrite.h"
#include "tests/support/tree_edits.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

// The nodes of a tree in document order: elements in one list, comments and processing
// instructions in another, as a plan counts them.
struct Nodes
{
    std::vector<xmlNode*> elements;
    std::vector<xmlNode*> others;
};

// Walks the tree in document order without recursion: down to the first child, else to the next
// sibling, else up until an ancestor has one. The walk never leaves the root, so a comment or
// instruction beside the root is not counted.
Nodes nodes_of(xmlNode* root)
{
    Nodes n;
    // The loop below visits only what lies under the root, so the root is entered here and takes
    // place 0.
    n.elements.push_back(root);
    xmlNode* node = root->children;
    while (node && node != root) {
        if (node->type == XML_ELEMENT_NODE) n.elements.push_back(node);
        if (node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) n.others.push_back(node);
        // Only elements are descended into; the children libxml2 hangs under an entity reference
        // would otherwise be counted as nodes of the part.
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        while (node && node != root && !node->next) node = node->parent;
        // The climb ended at the root without finding a further sibling, so the whole tree has
        // been seen.
        if (!node || node == root) break;
        node = node->next;
    }
    return n;
}

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// One edit said twice, once to the plan by number and once to the tree through libxml2. Both sides
// must use the same indexes, with elements and others numbered apart.
struct Case
{
    const char* label;
    const char* part;
    std::function<void(EditPlan&)> plan;
    // The nodes are collected before the edit starts, so an index means the place in the unedited
    // part even after an earlier step has removed something.
    std::function<void(const Nodes&)> in_tree;
};

}  // namespace

TEST(Rewriter, EachEditWritesWhatTheTreeWrites)
{
    // Elements: 0 the root, 1 the x with Id 1, 2 the x with Id 2. Others: 0 the comment, 1 the
    // instruction. Blank text stands between the nodes, which shows where an edit falls relative
    // to it.
    const char* const rels =
        "<?xml version=\"1.0\"?>\n<Relationships xmlns=\"urn:r\">\n  <!--a--> <x Id=\"1\"/>\n  <?p d?>\n"
        "  <x Id=\"2\" Target=\"t\"/>\n</Relationships>";
    // Elements: 0 p:root, 1 p:list, which is empty, 2 p:full, which holds text.
    const char* const prefixed = "<p:root xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:list/><p:full q:a=\"1\" b=\"2\">"
                                 "text</p:full></p:root>";
    const std::vector<Case> cases = {
        {"drop an element and the text after it", rels, [](EditPlan& p) { p.drop(1); },
         [](const Nodes& n) { remove_with_following_text(n.elements[1]); }},
        {"set an attribute it holds and one it lacks", rels,
         [](EditPlan& p) {
             // Element 2 has a Target to replace and element 1 gains one. The later element is
             // named first, so a plan need not follow document order, and the values hold
             // characters that must be escaped.
             p.set(2, "Target", "new & \"quoted\"");
             p.set(1, "Target", "<t>");
         },
         [](const Nodes& n) {
             set_attr(n.elements[2], "Target", "new & \"quoted\"");
             set_attr(n.elements[1], "Target", "<t>");
         }},
        {"remove an attribute", rels, [](EditPlan& p) { p.remove(2, "Id"); },
         [](const Nodes& n) { xmlUnsetProp(n.elements[2], X("Id")); }},
        {"remove an attribute in a namespace", prefixed, [](EditPlan& p) { p.remove_in(2, "urn:q", "a"); },
         [](const Nodes& n) {
             // libxml2 wants the namespace declaration rather than its URI, so the search climbs
             // from the element to the one on the root.
             xmlUnsetNsProp(n.elements[2], xmlSearchNsByHref(n.elements[2]->doc, n.elements[2], X("urn:q")), X("a"));
         }},
        {"set an attribute in a namespace it holds, under another prefix, and one it lacks",
         "<root xmlns:q=\"urn:q\" xmlns:s=\"urn:q\"><e q:a=\"1\" b=\"2\"/></root>",
         [](EditPlan& p) {
             // The element holds q:a, and s is bound to the same URI, so this replaces that
             // attribute instead of adding a second one.
             p.set_in(1, "urn:q", "s", "a", "<new>");
             p.set_in(1, "urn:q", "q", "c", "3");
             p.set(1, "d", "4");
         },
         [](const Nodes& n) {
             // Declarations are a list in written order: this one is q, and q->next is s.
             xmlNs* q = n.elements[0]->nsDef;
             xmlSetNsProp(n.elements[1], q->next, X("a"), X("<new>"));
             // Here d is set ahead of c, though the plan names c first. libxml2 appends new
             // attributes in call order, so the rewriter has to write the one without a namespace
             // first.
             xmlSetProp(n.elements[1], X("d"), X("4"));
             xmlSetNsProp(n.elements[1], q, X("c"), X("3"));
         }},
        {"declare namespaces after an element's own", prefixed,
         [](EditPlan& p) {
             p.declare(0, "r", "urn:r");
             p.declare(1, "", "urn:d");
         },
         [](const Nodes& n) {
             // xmlNewNs takes the URI before the prefix, the reverse of declare, and a null prefix
             // stands for the default namespace that the plan writes as an empty string.
             xmlNewNs(n.elements[0], X("urn:r"), X("r"));
             xmlNewNs(n.elements[1], X("urn:d"), nullptr);
         }},
        {"drop a comment with the text after it", rels, [](EditPlan& p) { p.drop_other(0); },
         [](const Nodes& n) { remove_with_following_text(n.others[0]); }},
        {"drop an instruction with the text after it", rels, [](EditPlan& p) { p.drop_other(1); },
         [](const Nodes& n) { remove_with_following_text(n.others[1]); }},
        {"append to an element that holds children", rels,
         [](EditPlan& p) {
             p.append(0, empty_element("x", {{"Id", "3"}, {"Target", "a&b"}}));
         },
         [](const Nodes& n) {
             xmlNode* x = xmlNewChild(n.elements[0], n.elements[0]->ns, X("x"), nullptr);
             xmlNewProp(x, X("Id"), X("3"));
             // xmlNewProp takes the raw value, so the ampersand is escaped once, when the tree is
             // serialized.
             xmlNewProp(x, X("Target"), X("a&b"));
         }},
        {"append twice to an empty element with a prefix", prefixed,
         [](EditPlan& p) {
             // The element is written as one empty tag, which has to become a start and an end tag
             // once, around both new children.
             p.append(1, empty_element("p:item", {{"v", "1"}}));
             p.append(1, empty_element("p:item", {}));
         },
         [](const Nodes& n) {
             xmlNode* a = xmlNewChild(n.elements[1], n.elements[1]->ns, X("item"), nullptr);
             xmlNewProp(a, X("v"), X("1"));
             xmlNewChild(n.elements[1], n.elements[1]->ns, X("item"), nullptr);
         }},
        {"append after text", prefixed, [](EditPlan& p) { p.append(2, empty_element("p:item", {})); },
         [](const Nodes& n) { xmlNewChild(n.elements[2], n.elements[2]->ns, X("item"), nullptr); }},
        {"put before the first child, a comment or text", rels,
         [](EditPlan& p) {
             p.prepend(0, empty_element("x", {{"Id", "0"}}));
             p.prepend(0, empty_element("y", {}));
         },
         [](const Nodes& n) {
             xmlNode* x = xmlNewDocNode(n.elements[0]->doc, n.elements[0]->ns, X("x"), nullptr);
             xmlNewProp(x, X("Id"), X("0"));
             // The first child is the blank text ahead of the comment, so x lands directly behind
             // the root's start tag.
             xmlAddPrevSibling(n.elements[0]->children, x);
             // The second prepend goes behind the first, so the result begins with x and then y,
             // in call order.
             xmlAddNextSibling(x, xmlNewDocNode(n.elements[0]->doc, n.elements[0]->ns, X("y"), nullptr));
         }},
        {"put into an empty element", prefixed,
         [](EditPlan& p) { p.prepend(1, empty_element("p:item", {})); },
         [](const Nodes& n) { xmlNewChild(n.elements[1], n.elements[1]->ns, X("item"), nullptr); }},
        {"put after elements, before the text that follows", rels,
         [](EditPlan& p) {
             p.insert_after(1, empty_element("x", {{"Id", "a"}}));
             p.insert_after(1, empty_element("x", {{"Id", "b"}}));
             p.insert_after(2, empty_element("z", {}));
         },
         [](const Nodes& n) {
             xmlNode* a = xmlNewDocNode(n.elements[0]->doc, n.elements[0]->ns, X("x"), nullptr);
             xmlNewProp(a, X("Id"), X("a"));
             xmlAddNextSibling(n.elements[1], a);
             xmlNode* b = xmlNewDocNode(n.elements[0]->doc, n.elements[0]->ns, X("x"), nullptr);
             xmlNewProp(b, X("Id"), X("b"));
             // Linked behind a, not behind the element, because repeated inserts at one place keep
             // their call order.
             xmlAddNextSibling(a, b);
             xmlAddNextSibling(n.elements[2],
                               xmlNewDocNode(n.elements[0]->doc, n.elements[0]->ns, X("z"), nullptr));
         }},
        {"put after an element that holds text", prefixed,
         [](EditPlan& p) { p.insert_after(2, empty_element("p:next", {})); },
         [](const Nodes& n) {
             // The new element belongs behind the end tag of p:full, not behind its start tag or
             // its text.
             xmlAddNextSibling(n.elements[2],
                               xmlNewDocNode(n.elements[2]->doc, n.elements[2]->ns, X("next"), nullptr));
         }},
        {"a comment inside a dropped element still counts", "<r><a><!--in--></a> <!--out--> <b/></r>",
         [](EditPlan& p) {
             // The inner comment is number 0 and goes with its element, yet the outer one is still
             // number 1. Each drop also takes the blank behind it, which leaves only b in the
             // root.
             p.drop(1);
             p.drop_other(1);
         },
         [](const Nodes& n) {
             remove_with_following_text(n.elements[1]);
             remove_with_following_text(n.others[1]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EditPlan plan;
        c.plan(plan);
        XmlMemorySource source(c.part);
        const std::string written = apply_plan(source, plan, 0);

        const ParsedXml tree = _safe_xml(c.part);
        // The collected pointers lead into the tree, which must therefore outlive both the edit
        // and the serializing.
        c.in_tree(nodes_of(tree.root));
        EXPECT_EQ(written, serialize_part(tree));
        EXPECT_NO_THROW(_safe_xml(written));
    }
}

// A run of dropped places writes what dropping each element in it writes, and runs said one
// after another join into one, however many elements they take.
TEST(Rewriter, ARunOfDroppedPlacesIsEachOfItsElementsDropped)
{
    const std::string part = "<a><b><c/></b>\n<d/>x<e/><f/></a>";  // places: a 0, b 1, c 2, d 3, e 4, f 5
    auto written = [&](const EditPlan& plan) {
        XmlMemorySource source(part);
        return apply_plan(source, plan, 0);
    };
    EditPlan each;
    // Takes b with the c inside it and the line break behind it; the next drop takes d and the x
    // behind it.
    each.drop(1);
    each.drop(3);
    EditPlan run;
    // The end of a run is exclusive: this one covers place 1 alone, and the next covers 2 and 3.
    // They meet at 2 and join into 1 to 4.
    run.drop_run(1, 2);
    run.drop_run(2, 4);
    EXPECT_EQ(run.dropped_runs().size(), 1u);
    EXPECT_EQ(written(run), written(each));
    EXPECT_EQ(written(run), "<?xml version='1.0' encoding='UTF-8'?>\n<a><e/><f/></a>");

    EditPlan apart;
    apart.drop_run(1, 3);
    // Places 3 and 4 lie between the runs, so they stay two. The text x survives because the d
    // ahead of it does.
    apart.drop_run(5, 6);
    EXPECT_EQ(apart.dropped_runs().size(), 2u);
    EXPECT_EQ(written(apart), "<?xml version='1.0' encoding='UTF-8'?>\n<a><d/>x<e/></a>");
}
