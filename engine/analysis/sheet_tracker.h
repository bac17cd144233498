// Follows the streaming pass over a worksheet the way the structure check and the worksheet
// repair both read it: the used bounds, the filter references and the first dimension, and
// where each element stands among the views and the merge collections.
#pragma once

#include <optional>
#include <string>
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
        scratch_ = {};
    }

  private:
    enum class Kind : unsigned char { Other, SheetViews, SheetView, MergeCells, SheetData, Row };
    std::vector<Kind> kinds_;  // what the open element at each depth is
    std::string scratch_;
    SheetBounds bounds_;
    std::vector<std::string> filter_refs_;
    int merge_collections_ = 0;
    bool dimension_seen_ = false;
    std::optional<std::string> dimension_ref_;
};

}  // namespace ostrevo
