// The worksheet repair and the count repair as rules over a part's streaming pass: each follows
// the pass, decides what it corrects and says so as an edit plan with its actions, which
// apply_plan (xml_rewrite.h) carries out. A part that a pass cannot take as it is (see
// `streamable`) is read by the same rules from the bytes of its tree (tree_bytes).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/actions.h"
#include "engine/analysis/cell_refs.h"
#include "engine/analysis/excel_checks.h"
#include "engine/analysis/package.h"
#include "engine/analysis/sheet_tracker.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// True for the local names of the collections whose `count` the count repair checks, in any
// namespace.
bool is_collection_name(std::string_view local);

// One `count` the count repair sets: that of the collection element at place `element` among
// the part's start tags (0 for the root), to its child count `actual`; `declared` tells whether
// the old count could be read.
struct CountFix
{
    size_t element = 0;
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
    // The edits that set the counts.
    EditPlan edits() const;
};

// What the worksheet repair corrects in one sheet: its actions in the step's order (none when
// the sheet stays as it is) and the edits that make them.
struct SheetPlan
{
    std::vector<Action> actions;
    EditPlan edits;
    // The largest cell format index the sheet carries (keep_largest), when it carries any, and
    // the number of cell formats of the styles part that the plan judged the indexes against,
    // when the planner was told it.
    std::optional<FormatIndex> largest_format;
    std::optional<long long> judged_formats;

    bool corrects() const { return !actions.empty(); }
    // True when the plan is what the planner makes of the sheet told that the styles part lists
    // `formats` cell formats (nullopt: no list known): it judged against that list, or no index
    // of the sheet lies past either list.
    bool holds_for(std::optional<long long> formats) const;
    // True when the plan holds whatever the styles part lists: made without a list, it found no
    // index past format 0, which always stands.
    bool holds_for_any_list() const;
};

// What a pass over a styles part found of its cell formats: how many it lists, nullopt when it
// lists none (CellFormatCounter).
struct StylesFormats
{
    std::optional<long long> listed;
};

// The count repair's rule: follows a pass over a part and plans the counts it sets. A
// collection's count is one of an element of a collection name with a `count` attribute, and
// its members are the element's elements, comments and processing instructions.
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
    // Closes the open elements from `depth` on, without judging their counts.
    void close_from(size_t depth);

    struct Open
    {
        long long children = 0;
        bool counted = false;  // a collection element with a count, on `counted_`
    };
    // A collection element with a count, open.
    struct Counted
    {
        size_t element = 0;
        std::string count;
        std::string local;
    };
    std::vector<Open> open_;        // the open elements, the root first
    std::vector<Counted> counted_;  // the open collections with a count, the outermost first
    size_t next_ = 0;               // the place of the next start tag
    std::vector<CountFix> fixes_;
};

// The worksheet repair's rule, with the count repair's beside it on the same pass. Among the
// root's SpreadsheetML children: an `autoFilter` whose range is suspicious gets the range of the
// used cells; a `pane` of a view that cannot hold goes, as does a member of the first
// `mergeCells` that is no valid range, each with the text after it; the first `dimension` gets
// the used range. When anything is corrected, the first merge collection's count becomes what it
// holds (comments and instructions counted, as the count repair counts them), or the collection
// goes with the text after it when no merge is left in it. Told how many cell formats the styles
// part lists, it removes every cell format index past that list (format_listed) from the cells,
// rows and columns that carry one, wherever they stand, so that they take the default format.
class SheetPlanner : public XmlStreamHandler
{
  public:
    explicit SheetPlanner(std::string part, std::optional<long long> formats = std::nullopt)
        : part_(std::move(part)), formats_(formats)
    {
    }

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
    std::optional<long long> formats_;
    SheetTracker sheet_;
    CountPlanner counts_;
    size_t next_ = 0;                                      // the place of the next start tag
    std::vector<std::pair<size_t, std::string>> filters_;  // the root's filters with their ranges
    std::vector<size_t> bad_panes_;
    std::vector<std::pair<size_t, std::string>> bad_merges_;  // members of the first collection that go
    std::optional<size_t> dimension_;                         // the first dimension
    std::optional<size_t> merges_;                            // the first merge collection
    bool in_first_merges_ = false;
    long long merge_elements_ = 0;
    long long merge_children_ = 0;
    std::optional<FormatIndex> largest_format_;
    std::vector<std::pair<size_t, const char*>> past_formats_;  // elements and their attribute
};

// Both plans of a worksheet, or nullopt when the bytes are not streamable or do not pass.
struct SheetPlans
{
    SheetPlan sheet;
    CountPlan counts;
};
// `formats`: the number of cell formats the styles part lists, when known (SheetPlanner).
std::optional<SheetPlans> plan_sheet(const std::string& part, XmlByteSource& source,
                                     std::optional<long long> formats = std::nullopt);
// The count plan of a part, or nullopt when the bytes are not streamable or do not pass.
std::optional<CountPlan> plan_counts(XmlByteSource& source);

// The same over the bytes of a part's tree (tree_bytes), which a pass always sees whole, even
// where they look as if it might not (an opening of a declaration inside a comment); nullopt
// only when they do not pass.
std::optional<SheetPlans> plan_sheet_of_tree(const std::string& part, std::string_view tree,
                                             std::optional<long long> formats = std::nullopt);

// The number of cell formats the part `name` lists (CellFormatCounter), read from its bytes or,
// when a pass cannot take them, from its tree's; nullopt when it lists none or does not parse.
std::optional<long long> listed_cell_formats(const PartMap& parts, const std::string& name);
std::optional<CountPlan> plan_counts_of_tree(std::string_view tree);

// The part `name` written with `edits`, a plan made over its current content: nullopt when the
// rewrite cannot write it exactly (a reference to a declared entity) or the bytes do not pass,
// and the rule has to read the tree's bytes instead.
std::optional<std::string> rewritten(const PartMap& parts, const std::string& name, const EditPlan& edits);
// The same over the content `view` gives.
class PartView;
std::optional<std::string> rewritten(const PartView& view, const EditPlan& edits);

// True when a pass over `bytes` sees every node the tree would hold: markup in an encoding that
// keeps ASCII as it is and no document type declaration, which alone could declare entities or
// default attributes. The rules read the tree's bytes of the parts that fail it.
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

// A listener's collector that watches the part's bytes go by with a StreamableCheck; once any
// of its work fails, `failed_` is set and the collector does nothing more (a listener must not
// throw).
class StreamableCollector : public PartCollector
{
  public:
    void bytes(std::string_view piece) override
    {
        if (failed_) return;
        try {
            check_.feed(piece);
        } catch (...) {
            failed_ = true;
        }
    }

  protected:
    StreamableCheck check_;
    bool failed_ = false;
};

// Runs the strict pass of `handler` over `source`: true when it ended well and saw all that
// the tree would hold (`streamable`). Any exception of the pass or the handler gives false.
bool passes_whole(XmlByteSource& source, XmlStreamHandler& handler);
// The same over the bytes of a part's tree, which need no `streamable` test.
bool tree_passes(std::string_view tree, XmlStreamHandler& handler);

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
