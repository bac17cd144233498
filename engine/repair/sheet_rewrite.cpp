// The worksheet and count repairs as rules over a pass. The sheet's rule gathers what its
// corrections depend on (the used bounds, the root's filters, panes, first merge collection and
// first dimension) and, once the pass has ended, turns it into actions and edits by element.
#include "engine/repair/sheet_rewrite.h"

#include <algorithm>
#include <exception>

#include "engine/analysis/excel_checks.h"
#include "engine/repair/part_bytes.h"
#include "engine/xml/xml_policy.h"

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

EditPlan CountPlan::edits() const
{
    EditPlan plan;
    for (const CountFix& f : fixes) plan.set(f.element, "count", std::to_string(f.actual));
    return plan;
}

void CountPlanner::start_element(const XmlStartTag& tag)
{
    count_child(tag.depth);
    const size_t element = next_++;
    close_from(static_cast<size_t>(tag.depth));
    Open open;
    if (is_collection_name(tag.local)) {
        if (std::optional<std::string> count = tag.attr("count")) {
            open.counted = true;
            counted_.push_back(Counted{element, std::move(*count), std::string(tag.local)});
        }
    }
    open_.push_back(open);
}

void CountPlanner::end_element(int depth)
{
    const size_t at = static_cast<size_t>(depth);
    const Open open = open_.at(at);
    close_from(at + 1);
    if (open.counted) {
        Counted& c = counted_.back();
        const auto declared = read_declared_count(c.count);
        if (!declared || *declared != open.children)
            fixes_.push_back(CountFix{c.element, std::move(c.local), open.children, declared.has_value()});
    }
    close_from(at);
}

void CountPlanner::close_from(size_t depth)
{
    while (open_.size() > depth) {
        if (open_.back().counted) counted_.pop_back();
        open_.pop_back();
    }
}

void CountPlanner::count_child(int depth)
{
    if (depth > 0 && static_cast<size_t>(depth) <= open_.size())
        ++open_[static_cast<size_t>(depth) - 1].children;
}

CountPlan CountPlanner::plan()
{
    // A collection's count is settled when it ends, an inner one before the outer; the actions
    // follow the order in which they start.
    std::sort(fixes_.begin(), fixes_.end(),
              [](const CountFix& a, const CountFix& b) { return a.element < b.element; });
    open_ = {};
    counted_ = {};
    return CountPlan{std::move(fixes_)};
}

void SheetPlanner::start_element(const XmlStartTag& t)
{
    counts_.start_element(t);
    other_child(t.depth);
    const size_t element = next_++;
    const bool first_dimension = t.depth == 1 && !sheet_.dimension_seen() && t.is(NS_MAIN_XLSX, "dimension");
    const SheetTracker::Place place = sheet_.start_element(t);
    if (place == SheetTracker::Place::Pane) {
        if (pane_goes(t)) bad_panes_.push_back(element);
    } else if (place == SheetTracker::Place::MergeMember) {
        if (sheet_.merge_collection() == 0) {
            ++merge_elements_;
            std::string ref = t.attr("ref").value_or("");
            if (merge_goes(ref)) bad_merges_.emplace_back(element, std::move(ref));
        }
    } else if (t.depth == 1 && t.is(NS_MAIN_XLSX, "mergeCells")) {
        if (!merges_) {
            merges_ = element;
            in_first_merges_ = true;
        }
    } else if (t.depth == 1 && t.is(NS_MAIN_XLSX, "autoFilter")) {
        if (auto ref = t.attr("ref")) filters_.emplace_back(element, std::move(*ref));
    } else if (first_dimension) {
        dimension_ = element;
    }
    if (const std::optional<FormatIndex> format = format_index_of(t)) {
        keep_largest(largest_format_, *format);
        if (formats_ && !format_listed(format->index, *formats_))
            past_formats_.emplace_back(element, format->key);
    }
}

void SheetPlanner::end_element(int depth)
{
    counts_.end_element(depth);
    sheet_.end_element(depth);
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
    const SheetBounds bounds = sheet_.bounds();
    auto& actions = plan.actions;
    for (const auto& [element, ref] : filters_) {
        if (!suspicious_filter(ref, bounds)) continue;
        const std::string new_ref = filter_ref(bounds);
        actions.push_back({ActionType::filter_range_corrected, part_, {ref, new_ref}});
        plan.edits.set(element, "ref", new_ref);
    }
    for (const size_t element : bad_panes_) {
        actions.push_back({ActionType::pane_removed, part_, {}});
        plan.edits.drop(element);
    }
    for (const auto& [element, ref] : bad_merges_) {
        actions.push_back({ActionType::merge_removed, part_, {ref}});
        plan.edits.drop(element);
    }
    if (dimension_) {
        const std::string expected = expected_dimension(bounds);
        if (!sheet_.dimension_ref() || *sheet_.dimension_ref() != expected) {
            actions.push_back({ActionType::dimension_corrected, part_, {expected}});
            plan.edits.set(*dimension_, "ref", expected);
        }
    }
    if (!past_formats_.empty()) {
        actions.push_back(
            {ActionType::missing_cell_formats_reset, part_, {std::to_string(past_formats_.size())}});
        for (const auto& [element, key] : past_formats_) plan.edits.remove(element, key);
    }
    plan.largest_format = largest_format_;
    plan.judged_formats = formats_;
    // The merge count is only written when the sheet is written anyway; a wrong count on an
    // otherwise sound sheet is left to the count repair, with its own action. A collection
    // without a merge left is damage in its own right to the spreadsheet application, so it
    // goes rather than stay with a count of zero.
    if (plan.corrects() && merges_) {
        const long long removed = static_cast<long long>(bad_merges_.size());
        if (merge_elements_ - removed == 0)
            plan.edits.drop(*merges_);
        else
            plan.edits.set(*merges_, "count", std::to_string(merge_children_ - removed));
    }
    sheet_.end_pass();
    past_formats_ = {};
    return plan;
}

bool SheetPlan::holds_for(std::optional<long long> formats) const
{
    if (judged_formats == formats) return true;
    const auto none_past = [&](const std::optional<long long>& list) {
        return !list || !largest_format || format_listed(largest_format->index, *list);
    };
    return none_past(judged_formats) && none_past(formats);
}

bool SheetPlan::holds_for_any_list() const
{
    return !judged_formats && (!largest_format || format_listed(largest_format->index, 1));
}

std::optional<long long> listed_cell_formats(const PartMap& parts, const std::string& name)
{
    if (!parts.contains(name)) return std::nullopt;
    {
        CellFormatCounter counter;
        PartBytes bytes(parts, name);
        if (passes_whole(bytes, counter)) return counter.formats();
    }
    const std::optional<std::string> tree = tree_bytes(parts.get(name));
    CellFormatCounter counter;
    if (!tree || !tree_passes(*tree, counter)) return std::nullopt;
    return counter.formats();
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

std::optional<SheetPlans> plan_sheet(const std::string& part, XmlByteSource& source,
                                     std::optional<long long> formats)
{
    SheetPlanner planner(part, formats);
    if (!passes_whole(source, planner)) return std::nullopt;
    return SheetPlans{planner.sheet_plan(), planner.count_plan()};
}

std::optional<CountPlan> plan_counts(XmlByteSource& source)
{
    CountPlanner planner;
    if (!passes_whole(source, planner)) return std::nullopt;
    return planner.plan();
}

bool tree_passes(std::string_view tree, XmlStreamHandler& handler)
{
    XmlMemorySource source(tree);
    try {
        _stream_xml(source, handler);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::optional<SheetPlans> plan_sheet_of_tree(const std::string& part, std::string_view tree,
                                             std::optional<long long> formats)
{
    SheetPlanner planner(part, formats);
    if (!tree_passes(tree, planner)) return std::nullopt;
    return SheetPlans{planner.sheet_plan(), planner.count_plan()};
}

std::optional<CountPlan> plan_counts_of_tree(std::string_view tree)
{
    CountPlanner planner;
    if (!tree_passes(tree, planner)) return std::nullopt;
    return planner.plan();
}

std::optional<std::string> rewritten(const PartView& view, const EditPlan& edits)
{
    try {
        const std::unique_ptr<PartBytes> bytes = view.open();
        return apply_plan(*bytes, edits, bytes->size());
    } catch (const XmlRewriteInexact&) {
        return std::nullopt;
    } catch (const XmlParseError&) {
        return std::nullopt;
    }
}

std::optional<std::string> rewritten(const PartMap& parts, const std::string& name, const EditPlan& edits)
{
    return rewritten(MapPartView(parts, name), edits);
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
    if (joint.find(kDoctype) != std::string::npos || piece.find(kDoctype) != std::string_view::npos) {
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
