// Writing a part again from its streaming pass: the bytes that serialize_part writes for the
// part's tree, produced as the pass goes, with edits applied on the way, so that editing a
// part needs no tree of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <set>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/xml/xml_stream.h"

namespace ostrevo {

// An attribute in a namespace as an edit sets it.
struct NamespacedAttribute
{
    std::string ns;
    std::string prefix;
    std::string local;
    std::string value;
};

// What becomes of one element, decided from its start tag.
struct ElementEdit
{
    // The element, everything in it and the text nodes right after it are left out, as if they
    // were unlinked from the tree. Never taken for the root.
    bool drop = false;
    // Attributes without namespace given a new value: one the tag holds keeps its place, one
    // it lacks is added after the others, as xmlSetProp does in a tree.
    std::vector<std::pair<std::string, std::string>> set;
    // Attributes in a namespace given a new value: the namespace's URI, the prefix to write,
    // the local name and the value. One the tag holds in that namespace keeps its place and takes
    // the prefix; one it lacks is added after the others (and after those of `set`), as
    // xmlSetNsProp does in a tree. An empty prefix writes the attribute without one.
    std::vector<NamespacedAttribute> set_in;
    // Namespace declarations (prefix, URI) written after the tag's own, as xmlNewNs adds them to
    // an element in a tree; an empty prefix declares the default namespace.
    std::vector<std::pair<std::string, std::string>> declare;
    // Attributes without namespace left out of the tag.
    std::vector<std::string> remove;
    // Attributes in a namespace left out of the tag: the namespace's URI and the local name.
    std::vector<std::pair<std::string, std::string>> remove_in;
    // Empty elements of the element's own qualified name, each with these attributes without
    // namespace, written right after its end, as new siblings added after it in a tree are.
    std::vector<std::vector<std::pair<std::string, std::string>>> copies_after;
    // Markup written as the element's last content, after what it holds, as children appended
    // to it in a tree are (empty_element writes such markup).
    std::vector<std::string> append;
    // Markup written as the element's first content, before what it holds, as children put
    // before its first child in a tree are.
    std::vector<std::string> prepend;
    // Markup written right after the element's end (after its copies), before the text that
    // follows it, as siblings put next to it in a tree are.
    std::vector<std::string> after;

    bool empty() const
    {
        return !drop && set.empty() && set_in.empty() && declare.empty() && remove.empty() &&
               remove_in.empty() && copies_after.empty() && append.empty() && prepend.empty() &&
               after.empty();
    }
};

// Decides the edits of a rewrite. It hears every start tag in document order, those inside
// dropped elements included, so that what it follows stays in step with a pass without edits.
class XmlEditor
{
  public:
    virtual ~XmlEditor() = default;
    virtual void start_element(const XmlStartTag& tag, ElementEdit& edit) = 0;
    // Asked for every comment and processing instruction in document order, those inside dropped
    // elements included: true leaves it out with the text right after it.
    virtual bool drop_other() { return false; }
};

// What a correction changes in one part, said of its elements by their place among the start
// tags of the part in document order (0 for the root). A rule that follows a pass over the part
// fills it; apply_plan writes the part with it. Empty when the rule would change nothing.
class EditPlan
{
  public:
    static constexpr size_t kNone = std::numeric_limits<size_t>::max();

    bool empty() const
    {
        return edits_.empty() && others_.empty() && drop_from_ == kNone && drop_ranges_.empty();
    }
    void drop(size_t element) { edits_[element].drop = true; }
    // Every element whose place lies in [from, to) goes, each as drop takes it: a run of whole
    // elements that follow one another, said in one entry however long it is. Runs are said in
    // document order; one that meets or overlaps the one before joins it.
    void drop_run(size_t from, size_t to)
    {
        if (from >= to) return;
        if (!drop_ranges_.empty() && from <= drop_ranges_.back().second)
            drop_ranges_.back().second = std::max(drop_ranges_.back().second, to);
        else
            drop_ranges_.emplace_back(from, to);
    }
    // The runs of drop_run, in document order.
    const std::vector<std::pair<size_t, size_t>>& dropped_runs() const { return drop_ranges_; }
    // Every element from this place on in document order goes, each as drop takes it: what
    // lies behind an element within the root, its ancestors' end tags aside. Never the root.
    void drop_from(size_t element) { drop_from_ = std::min(drop_from_, element); }
    size_t dropped_from() const { return drop_from_; }
    void copy_after(size_t element, std::vector<std::pair<std::string, std::string>> attributes)
    {
        edits_[element].copies_after.push_back(std::move(attributes));
    }
    void set(size_t element, std::string name, std::string value)
    {
        edits_[element].set.emplace_back(std::move(name), std::move(value));
    }
    void set_in(size_t element, std::string ns, std::string prefix, std::string local, std::string value)
    {
        edits_[element].set_in.push_back(
            {std::move(ns), std::move(prefix), std::move(local), std::move(value)});
    }
    void declare(size_t element, std::string prefix, std::string uri)
    {
        edits_[element].declare.emplace_back(std::move(prefix), std::move(uri));
    }
    void remove(size_t element, std::string name) { edits_[element].remove.push_back(std::move(name)); }
    void append(size_t element, std::string markup) { edits_[element].append.push_back(std::move(markup)); }
    void prepend(size_t element, std::string markup) { edits_[element].prepend.push_back(std::move(markup)); }
    void insert_after(size_t element, std::string markup)
    {
        edits_[element].after.push_back(std::move(markup));
    }
    // Comments and processing instructions are said of by their place among those of the part,
    // in document order from 0; one dropped goes with the text right after it.
    void drop_other(size_t node) { others_.insert(node); }
    bool drops_other(size_t node) const { return others_.count(node) != 0; }
    void remove_in(size_t element, std::string ns, std::string name)
    {
        edits_[element].remove_in.emplace_back(std::move(ns), std::move(name));
    }
    // The edit of an element, null when the plan leaves it as it is.
    const ElementEdit* of(size_t element) const
    {
        auto it = edits_.find(element);
        return it == edits_.end() ? nullptr : &it->second;
    }

  private:
    std::map<size_t, ElementEdit> edits_;
    std::set<size_t> others_;
    size_t drop_from_ = kNone;
    std::vector<std::pair<size_t, size_t>> drop_ranges_;
};

// The editor that carries out an EditPlan, counting start tags as the pass goes.
class PlanEditor : public XmlEditor
{
  public:
    explicit PlanEditor(const EditPlan& plan) : plan_(plan) {}
    void start_element(const XmlStartTag&, ElementEdit& edit) override
    {
        const size_t at = next_++;
        const auto& runs = plan_.dropped_runs();
        while (run_ < runs.size() && runs[run_].second <= at) ++run_;
        if (at >= plan_.dropped_from() || (run_ < runs.size() && runs[run_].first <= at))
            edit.drop = true;
        else if (const ElementEdit* planned = plan_.of(at))
            edit = *planned;
    }

    bool drop_other() override { return plan_.drops_other(next_other_++); }

  private:
    const EditPlan& plan_;
    size_t next_ = 0;
    size_t next_other_ = 0;
    size_t run_ = 0;  // the first run of dropped elements that does not lie behind the next one
};

// A part that the rewrite cannot write as its tree would be written (a reference to a declared
// entity): the tree has to do it.
class XmlRewriteInexact : public std::runtime_error
{
  public:
    XmlRewriteInexact() : std::runtime_error("część wymaga drzewa XML") {}
};

// The handler of a pass that appends to `out` exactly what serialize_part appends for the tree
// of the same bytes once `editor`'s edits are made in it: the XML declaration with the document's
// version and UTF-8, then the root element as libxml2 writes it (namespace declarations before
// the attributes, an element without children as an empty-element tag, text and attribute
// values escaped as libxml2 escapes them), nothing outside the root. Exact for the bytes
// `streamable` admits; throws XmlRewriteInexact where it cannot be.
class XmlRewriter : public XmlStreamHandler
{
  public:
    XmlRewriter(std::string& out, XmlEditor* editor) : out_(out), editor_(editor) {}

    void start_element(const XmlStartTag& tag) override;
    void end_element(int depth) override;
    void text(int depth, std::string_view text) override;
    void comment_node(int depth, std::string_view content) override;
    void instruction_node(int depth, std::string_view target, const char* data) override;
    void entity_reference(int) override { throw XmlRewriteInexact(); }

  private:
    // Ends the start tag left open, now that its element has content.
    void close_start_tag();
    // Asks the editor of a comment or processing instruction at `depth`: true when it is not
    // written (left out, or inside a dropped element).
    bool other_dropped(int depth);
    // True inside a dropped element.
    bool skipping() const { return skip_depth_ >= 0; }

    std::string& out_;
    XmlEditor* editor_;
    ElementEdit edit_;
    std::string scratch_;
    std::string names_;              // the qualified names of the open elements, one after another
    std::vector<size_t> name_ends_;  // where each of them ends in `names_`
    bool start_open_ = false;        // the last start tag still lacks its ">"
    int skip_depth_ = -1;            // depth of the dropped element being passed over
    int drop_text_at_ = -1;          // depth at which text is dropped after a dropped element
    // The copies due after open elements, the innermost last, each with its element's depth.
    std::vector<std::pair<int, std::vector<std::vector<std::pair<std::string, std::string>>>>> copies_;
    // The markup due as the last content of open elements, the innermost last, with its depth.
    std::vector<std::pair<int, std::vector<std::string>>> appends_;
    // The markup due right after open elements, the innermost last, with its depth.
    std::vector<std::pair<int, std::vector<std::string>>> afters_;
};

// Writes the part from `source` with `plan`'s edits, as serialize_part writes its tree once the
// same edits are made there. Throws what the pass throws (XmlParseError, XmlRewriteInexact, a
// read failure). `size_hint`, the part's size, sizes the result.
std::string apply_plan(XmlByteSource& source, const EditPlan& plan, size_t size_hint);

// The bytes the rules read of a part that a pass cannot take as it is: its strict tree as
// serialize_part writes it (UTF-8, entities expanded, no document type declaration), which a
// pass takes. nullopt when the part does not parse strictly or its entities expand too far.
std::optional<std::string> tree_bytes(std::string_view bytes);

// An empty element as libxml2 writes it: "<{qualified}", each attribute without namespace as
// ` name="value"` with the value escaped, then "/>".
std::string empty_element(std::string_view qualified,
                          const std::vector<std::pair<std::string, std::string>>& attributes);

// The escapes libxml2 writes: in text, and in attribute values.
void append_escaped_text(std::string& out, std::string_view text);
void append_escaped_attribute(std::string& out, std::string_view value);

}  // namespace ostrevo
