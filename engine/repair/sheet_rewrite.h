// The worksheet repair and the count repair of one part without a tree: a planning pass over the
// part decides, by the rules the tree path applies, what each step corrects in it, and when one
// does, a second pass writes the corrected part as serialize_part would write the corrected tree.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/actions.h"
#include "engine/analysis/cell_refs.h"
#include "engine/analysis/sheet_tracker.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo {

// True for the local names of the collections whose `count` the count repair checks, in any
// namespace.
bool is_collection_name(std::string_view local);

// One `count` the count repair sets: that of the `ordinal`-th collection element of the part
// (counting, in document order, the elements of a collection name that carry a `count`), to its
// child count `actual`; `declared` tells whether the old count could be read.
struct CountFix
{
    size_t ordinal = 0;
    std::string local;
    long long actual = 0;
    bool declared = false;
};

// What the count repair sets in one part, in document order.
struct CountPlan
{
    std::vector<CountFix> fixes;

    // The step's actions for the part, in its order.
    std::vector<Action> actions(const std::string& part) const;
};

// What the worksheet repair corrects in one sheet.
struct SheetPlan
{
    std::vector<Action> actions;        // in the step's order; none when the sheet stays as it is
    SheetBounds bounds;                 // the used bounds, before any correction
    bool merges = false;                // the sheet has a merge collection among the root's children
    long long merge_elements_left = 0;  // element members of the first one left after the removals
    long long merge_children_left = 0;  // and its counted children (comments and instructions too)

    bool corrects() const { return !actions.empty(); }
};

// Follows a pass over a part and plans the count repair of it as it is.
class CountPlanner : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag& tag) override;
    void end_element(int depth) override;
    void comment(int depth) override { count_child(depth); }
    void processing_instruction(int depth, std::string_view) override { count_child(depth); }

    // The plan, once the pass has ended well.
    CountPlan plan();

  private:
    void count_child(int depth);

    struct Open
    {
        std::optional<size_t> ordinal;  // set for a collection element
        std::optional<std::string> count;
        std::string_view local;
        long long children = 0;
    };
    std::vector<Open> open_;  // the open elements, the root first
    std::string locals_;      // names of the open collection elements, kept while they are open
    size_t collections_ = 0;
    std::vector<CountFix> fixes_;
};

// Follows a pass over a worksheet and plans both steps on it as it is.
class SheetPlanner : public XmlStreamHandler
{
  public:
    explicit SheetPlanner(std::string part) : part_(std::move(part)) {}

    void start_element(const XmlStartTag& tag) override;
    void end_element(int depth) override;
    void comment(int depth) override;
    void processing_instruction(int depth, std::string_view data) override;

    // The plans, once the pass has ended well.
    SheetPlan sheet_plan();
    CountPlan count_plan() { return counts_.plan(); }

  private:
    void other_child(int depth);

    std::string part_;
    SheetTracker sheet_;
    CountPlanner counts_;
    size_t bad_panes_ = 0;
    std::vector<std::string> bad_merges_;  // refs of the members of the first collection that go
    bool in_first_merges_ = false;
    bool merges_seen_ = false;
    long long merge_elements_ = 0;
    long long merge_children_ = 0;
};

// Both plans of a worksheet, or nullopt when the bytes are not streamable or do not pass.
struct SheetPlans
{
    SheetPlan sheet;
    CountPlan counts;
};
std::optional<SheetPlans> plan_sheet(const std::string& part, XmlByteSource& source);
// The count plan of a part, or nullopt when the bytes are not streamable or do not pass.
std::optional<CountPlan> plan_counts(XmlByteSource& source);

// Write the part from `source` with the corrections of a plan made of the same bytes. They
// throw what the pass throws (XmlParseError, XmlRewriteInexact, a read failure): the tree
// decides then. `size_hint`, the part's size, sizes the result.
std::string rewrite_sheet(XmlByteSource& source, const SheetPlan& plan, size_t size_hint);
std::string rewrite_counts(XmlByteSource& source, const CountPlan& plan, size_t size_hint);

// True when a pass over `bytes` sees every node the tree would hold: markup in an encoding that
// keeps ASCII as it is and no document type declaration, which alone could declare entities or
// default attributes. Parts that fail it are planned and corrected in a tree instead.
bool streamable(std::string_view bytes);

// Watches bytes go by and tells, once they all have, what `streamable` tells of them whole.
class StreamableCheck
{
  public:
    void feed(std::string_view piece);
    bool result() const;

  private:
    std::string head_;  // the first bytes, which say how the markup starts
    std::string tail_;  // the last bytes, where a declaration may start across two pieces
    bool doctype_ = false;
};

// Runs the strict pass of `handler` over `source`: true when it ended well and saw all that
// the tree would hold (`streamable`). Any exception of the pass or the handler gives false.
bool passes_whole(XmlByteSource& source, XmlStreamHandler& handler);

// Hands the bytes of `source` on, showing them to `check` on the way.
class CheckedSource : public XmlByteSource
{
  public:
    CheckedSource(XmlByteSource& source, StreamableCheck& check) : source_(source), check_(check) {}
    size_t read(char* out, size_t n) override
    {
        const size_t got = source_.read(out, n);
        check_.feed(std::string_view(out, got));
        return got;
    }

  private:
    XmlByteSource& source_;
    StreamableCheck& check_;
};

}  // namespace ostrevo
