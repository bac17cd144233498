// Follows the streaming pass over a worksheet the way the structure check and the worksheet
// repair both read it: the used bounds, the filter references and the first dimension, and
// where each element stands among the views and the merge collections.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/cell_refs.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo {

class SheetTracker
{
  public:
    // Where an element that was just opened stands, for what a caller judges of it.
    enum class Place : unsigned char {
        Other,
        // A SpreadsheetML `pane` of a `sheetView` of a `sheetViews` child of the root.
        Pane,
        // Any element member of a `mergeCells` child of the root; `merge_collection()` tells
        // which of them, 0 for the first.
        MergeMember,
    };

    // Follows one start tag: cells of the rows of `sheetData` raise the used bounds, the root's
    // `autoFilter` references and its first `dimension` are kept.
    Place start_element(const XmlStartTag& t);
    // Follows one end tag. Only the end tags down to `marked_depth()` need following.
    void end_element(int depth)
    {
        if (!marked_.empty() && marked_.back() == depth) {
            kinds_[static_cast<size_t>(depth)] = Kind::Other;
            marked_.pop_back();
        }
    }

    // What a pass must hand the tracker for it to follow the sheet: every start tag down to
    // `kFollowedDepth` and those with one of `kFollowedNames`, and the end tags down to
    // `marked_depth()`; the rest it passes over.
    static constexpr int kFollowedDepth = 3;
    static constexpr std::string_view kFollowedNames[] = {"c", "row", "sheetData"};
    // The depth of the innermost open element that the tracker takes for more than any other,
    // -1 when none is open.
    int marked_depth() const { return marked_.empty() ? -1 : marked_.back(); }

    SheetBounds bounds() const { return bounds_; }
    const std::vector<std::string>& filter_refs() const { return filter_refs_; }
    bool dimension_seen() const { return dimension_seen_; }
    const std::optional<std::string>& dimension_ref() const { return dimension_ref_; }
    // The ordinal of the merge collection that the last MergeMember belongs to.
    int merge_collection() const { return merge_collections_ - 1; }

    // Gives back the memory that only the pass needed; what it gathered stays.
    void end_pass()
    {
        kinds_ = {};
        marked_ = {};
        scratch_ = {};
    }

  private:
    enum class Kind : unsigned char { Other, SheetViews, SheetView, MergeCells, SheetData, Row };
    // What the open element at each depth is. An entry other than Other is that of an open
    // element: its end sets it back, so that an element the pass passed over is taken for Other.
    std::vector<Kind> kinds_;
    std::vector<int> marked_;  // the depths of the open elements whose entry is not Other
    std::string scratch_;
    SheetBounds bounds_;
    std::vector<std::string> filter_refs_;
    int merge_collections_ = 0;
    bool dimension_seen_ = false;
    std::optional<std::string> dimension_ref_;
};

}  // namespace ostrevo
