/*
 * Places each start tag by its depth and by what its parent was marked as. The entry one level up
 * in `kinds_` decides what a tag may be, and `marked_` lists the depths whose entry must be
 * cleared again. Tags must come in document order, because a stale parent entry would misplace
 * every element under it.
 */
#include "engine/analysis/sheet_tracker.h"

#include "engine/xml/xml_policy.h"

namespace ostrevo {

SheetTracker::Place SheetTracker::start_element(const XmlStartTag& t)
{
    const int d = t.depth;
    // Grows only, so entries of outer elements stay valid; depth 3 needs four entries.
    if (static_cast<int>(kinds_.size()) <= d) kinds_.resize(static_cast<size_t>(d) + 1);
    // Whatever stood this deep or deeper has ended, also for a pass that gave no end tags.
    while (!marked_.empty() && marked_.back() >= d) end_element(marked_.back());
    const Kind parent = d > 0 ? kinds_[static_cast<size_t>(d) - 1] : Kind::Other;
    Kind kind = Kind::Other;
    Place place = Place::Other;
    if (d == 2 && parent == Kind::MergeCells) place = Place::MergeMember;
    if (t.local == "c") {
        std::string_view r;
        if (parent == Kind::Row && t.in(NS_MAIN_XLSX) && t.attr_view("r", scratch_, r))
            raise_used_bounds(r, bounds_);
    } else if (t.local == "row") {
        if (parent == Kind::SheetData && t.in(NS_MAIN_XLSX)) kind = Kind::Row;
    } else if (t.local == "sheetData") {
        if (d >= 1 && t.in(NS_MAIN_XLSX)) kind = Kind::SheetData;
    } else if (d == 1) {
        if (t.is(NS_MAIN_XLSX, "autoFilter")) {
            if (auto ref = t.attr("ref")) filter_refs_.push_back(std::move(*ref));
        } else if (t.is(NS_MAIN_XLSX, "sheetViews")) {
            kind = Kind::SheetViews;
        } else if (t.is(NS_MAIN_XLSX, "mergeCells")) {
            // Counted on opening, before any member arrives, so `merge_collection()` gives 0 for
            // members of the first collection.
            ++merge_collections_;
            kind = Kind::MergeCells;
        } else if (!dimension_seen_ && t.is(NS_MAIN_XLSX, "dimension")) {
            // Set even when `ref` is missing, so a later `dimension` can't stand in for the first.
            dimension_seen_ = true;
            dimension_ref_ = t.attr("ref");
        }
    } else if (d == 2 && parent == Kind::SheetViews) {
        if (t.is(NS_MAIN_XLSX, "sheetView")) kind = Kind::SheetView;
    } else if (d == 3 && parent == Kind::SheetView && t.is(NS_MAIN_XLSX, "pane")) {
        place = Place::Pane;
    }
    kinds_[static_cast<size_t>(d)] = kind;
    if (kind != Kind::Other) marked_.push_back(d);
    return place;
}

}  // namespace ostrevo
