// The worksheet and count repairs of one part in two passes without a tree. The planning pass
// gathers what the tree path reads of the part before it corrects anything (the used bounds,
// the root's filters, panes, first merge collection and first dimension, and every collection
// count) and decides by the same rules; the rewrite pass makes the same decisions element by
// element from the plan and writes the result as serialize_part writes a tree.
#include "engine/repair/sheet_rewrite.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/analysis/excel_checks.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_rewrite.h"

namespace ostrevo {

namespace {

// The replacement reference of a suspicious filter: always a range, also on a sheet without
// cells.
std::string filter_ref(SheetBounds bounds)
{
    return "A1:" + _num_to_col(bounds.cols) + std::to_string(bounds.rows);
}

// Whether a pane goes: one whose rule cannot be evaluated counts as bad.
bool pane_goes(const XmlStartTag& t)
{
    try {
        return bad_pane(t.attr("topLeftCell"), t.attr("ySplit"), t.attr("xSplit"));
    } catch (const std::exception&) {
        return true;
    }
}

// Whether a member of the first merge collection goes: one whose reference is no range.
bool merge_goes(const std::string& ref)
{
    return ref.find(':') == std::string::npos || !_valid_excel_ref(ref);
}

// Makes the worksheet repair's corrections of a plan in a rewrite.
class SheetEditor : public XmlEditor
{
  public:
    explicit SheetEditor(const SheetPlan& plan)
        : plan_(plan), filter_ref_(filter_ref(plan.bounds)), expected_(expected_dimension(plan.bounds))
    {
    }

    void start_element(const XmlStartTag& t, ElementEdit& edit) override
    {
        const bool first_dimension =
            t.depth == 1 && !sheet_.dimension_seen() && t.is(NS_MAIN_XLSX, "dimension");
        const SheetTracker::Place place = sheet_.start_element(t);
        if (place == SheetTracker::Place::Pane) {
            edit.drop = pane_goes(t);
        } else if (place == SheetTracker::Place::MergeMember) {
            edit.drop = sheet_.merge_collection() == 0 && merge_goes(t.attr("ref").value_or(""));
        } else if (t.depth == 1 && t.is(NS_MAIN_XLSX, "autoFilter")) {
            const auto ref = t.attr("ref");
            if (ref && suspicious_filter(*ref, plan_.bounds)) edit.set.emplace_back("ref", filter_ref_);
        } else if (t.depth == 1 && t.is(NS_MAIN_XLSX, "mergeCells")) {
            // A collection without a merge left goes with the text after it; otherwise its count
            // becomes what it holds.
            if (sheet_.merge_collection() != 0 || !plan_.corrects()) return;
            if (plan_.merge_elements_left == 0)
                edit.drop = true;
            else
                edit.set.emplace_back("count", std::to_string(plan_.merge_children_left));
        } else if (first_dimension) {
            const auto ref = t.attr("ref");
            if (!ref || *ref != expected_) edit.set.emplace_back("ref", expected_);
        }
    }

  private:
    const SheetPlan& plan_;
    const std::string filter_ref_;
    const std::string expected_;
    SheetTracker sheet_;
};

// Sets the counts of a count plan in a rewrite.
class CountEditor : public XmlEditor
{
  public:
    explicit CountEditor(const CountPlan& plan) : plan_(plan) {}

    void start_element(const XmlStartTag& t, ElementEdit& edit) override
    {
        if (!is_collection_name(t.local)) return;
        std::string scratch;
        std::string_view count;
        if (!t.attr_view("count", scratch, count)) return;
        const size_t ordinal = seen_++;
        if (next_ < plan_.fixes.size() && plan_.fixes[next_].ordinal == ordinal)
            edit.set.emplace_back("count", std::to_string(plan_.fixes[next_++].actual));
    }

  private:
    const CountPlan& plan_;
    size_t seen_ = 0;
    size_t next_ = 0;
};

std::string rewrite(XmlByteSource& source, XmlEditor& editor, size_t size_hint)
{
    std::string out;
    out.reserve(size_hint + size_hint / 8 + 64);
    XmlRewriter writer(out, &editor);
    _stream_xml(source, writer);
    return out;
}

}  // namespace

bool is_collection_name(std::string_view local)
{
    static const char* const names[] = {"mergeCells", "dataValidations", "tableColumns", "cellXfs",
                                        "cellStyleXfs"};
    // Cheap first test: the walk meets every cell of a sheet, and no cell element starts so.
    if (local.size() < 7) return false;
    if (local[0] != 'm' && local[0] != 'd' && local[0] != 't' && local[0] != 'c') return false;
    for (const char* candidate : names)
        if (local == candidate) return true;
    return false;
}

std::vector<Action> CountPlan::actions(const std::string& part) const
{
    std::vector<Action> out;
    out.reserve(fixes.size());
    for (const CountFix& f : fixes)
        out.push_back({f.declared ? ActionType::count_corrected : ActionType::count_rebuilt,
                       part,
                       {f.local, std::to_string(f.actual)}});
    return out;
}

void CountPlanner::start_element(const XmlStartTag& tag)
{
    count_child(tag.depth);
    Open open;
    if (is_collection_name(tag.local)) {
        open.count = tag.attr("count");
        if (open.count) {
            open.ordinal = collections_++;
            open.local = tag.local;
        }
    }
    open_.resize(static_cast<size_t>(tag.depth));
    open_.push_back(std::move(open));
}

void CountPlanner::end_element(int depth)
{
    const Open& open = open_.at(static_cast<size_t>(depth));
    if (open.ordinal) {
        const auto declared = read_declared_count(*open.count);
        if (!declared || *declared != open.children)
            fixes_.push_back(
                CountFix{*open.ordinal, std::string(open.local), open.children, declared.has_value()});
    }
    open_.resize(static_cast<size_t>(depth));
}

void CountPlanner::count_child(int depth)
{
    if (depth > 0 && static_cast<size_t>(depth) <= open_.size())
        ++open_[static_cast<size_t>(depth) - 1].children;
}

CountPlan CountPlanner::plan()
{
    // A collection's count is settled when it ends, an inner one before the outer; the step
    // meets them in the order they start.
    std::sort(fixes_.begin(), fixes_.end(),
              [](const CountFix& a, const CountFix& b) { return a.ordinal < b.ordinal; });
    open_ = {};
    return CountPlan{std::move(fixes_)};
}

void SheetPlanner::start_element(const XmlStartTag& t)
{
    counts_.start_element(t);
    other_child(t.depth);
    const SheetTracker::Place place = sheet_.start_element(t);
    if (place == SheetTracker::Place::Pane) {
        if (pane_goes(t)) ++bad_panes_;
    } else if (place == SheetTracker::Place::MergeMember) {
        if (sheet_.merge_collection() == 0) {
            ++merge_elements_;
            std::string ref = t.attr("ref").value_or("");
            if (merge_goes(ref)) bad_merges_.push_back(std::move(ref));
        }
    } else if (t.depth == 1 && t.is(NS_MAIN_XLSX, "mergeCells") && sheet_.merge_collection() == 0) {
        merges_seen_ = true;
        in_first_merges_ = true;
    }
}

void SheetPlanner::end_element(int depth)
{
    counts_.end_element(depth);
    if (depth == 1) in_first_merges_ = false;
}

void SheetPlanner::comment(int depth)
{
    counts_.comment(depth);
    other_child(depth);
}

void SheetPlanner::processing_instruction(int depth, std::string_view data)
{
    counts_.processing_instruction(depth, data);
    other_child(depth);
}

void SheetPlanner::other_child(int depth)
{
    if (in_first_merges_ && depth == 2) ++merge_children_;
}

SheetPlan SheetPlanner::sheet_plan()
{
    SheetPlan plan;
    plan.bounds = sheet_.bounds();
    auto& actions = plan.actions;
    for (const std::string& ref : sheet_.filter_refs())
        if (suspicious_filter(ref, plan.bounds))
            actions.push_back({ActionType::filter_range_corrected, part_, {ref, filter_ref(plan.bounds)}});
    for (size_t i = 0; i < bad_panes_; ++i) actions.push_back({ActionType::pane_removed, part_, {}});
    for (const std::string& ref : bad_merges_) actions.push_back({ActionType::merge_removed, part_, {ref}});
    if (sheet_.dimension_seen()) {
        const std::string expected = expected_dimension(plan.bounds);
        if (!sheet_.dimension_ref() || *sheet_.dimension_ref() != expected)
            actions.push_back({ActionType::dimension_corrected, part_, {expected}});
    }
    const long long removed = static_cast<long long>(bad_merges_.size());
    plan.merges = merges_seen_;
    plan.merge_elements_left = merge_elements_ - removed;
    plan.merge_children_left = merge_children_ - removed;
    sheet_.end_pass();
    return plan;
}

bool passes_whole(XmlByteSource& source, XmlStreamHandler& handler)
{
    StreamableCheck check;
    CheckedSource checked(source, check);
    try {
        _stream_xml(checked, handler);
    } catch (const std::exception&) {
        return false;
    }
    return check.result();
}

std::optional<SheetPlans> plan_sheet(const std::string& part, XmlByteSource& source)
{
    SheetPlanner planner(part);
    if (!passes_whole(source, planner)) return std::nullopt;
    return SheetPlans{planner.sheet_plan(), planner.count_plan()};
}

std::optional<CountPlan> plan_counts(XmlByteSource& source)
{
    CountPlanner planner;
    if (!passes_whole(source, planner)) return std::nullopt;
    return planner.plan();
}

std::string rewrite_sheet(XmlByteSource& source, const SheetPlan& plan, size_t size_hint)
{
    SheetEditor editor(plan);
    return rewrite(source, editor, size_hint);
}

std::string rewrite_counts(XmlByteSource& source, const CountPlan& plan, size_t size_hint)
{
    CountEditor editor(plan);
    return rewrite(source, editor, size_hint);
}

bool streamable(std::string_view bytes)
{
    StreamableCheck check;
    check.feed(bytes);
    return check.result();
}

void StreamableCheck::feed(std::string_view piece)
{
    if (head_.size() < 5) head_.append(piece.substr(0, 5 - head_.size()));
    if (doctype_ || piece.empty()) return;
    static constexpr std::string_view kDoctype = "<!DOCTYPE";
    // A declaration that starts in the bytes before this piece and ends in it.
    std::string joint = tail_;
    joint.append(piece.substr(0, kDoctype.size() - 1));
    if (joint.find(kDoctype) != std::string::npos ||
        piece.find(kDoctype) != std::string_view::npos) {
        doctype_ = true;
        return;
    }
    const size_t keep = kDoctype.size() - 1;
    if (piece.size() >= keep) {
        tail_.assign(piece.substr(piece.size() - keep));
    } else {
        tail_.append(piece);
        if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
    }
}

bool StreamableCheck::result() const
{
    if (doctype_) return false;
    std::string_view markup = head_;
    if (markup.substr(0, 3) == "\xEF\xBB\xBF") markup.remove_prefix(3);
    // UTF-16 and UTF-32 put a zero byte beside the first "<"; other encodings start elsewhere.
    return markup.size() >= 2 && markup[0] == '<' && markup[1] != '\0';
}

}  // namespace ostrevo
