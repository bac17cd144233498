// The worksheet side of the removal of cell references to lost shared strings and formats: the
// tree step that takes them from one sheet, and a pass that shows a sheet holds none without
// building its tree.
#pragma once

#include <libxml/tree.h>

#include <optional>

#include "engine/xml/xml_stream.h"

namespace ostrevo::scaffolding_detail {

// What the shared-string and styles parts hold: the number of strings, and the number of
// cell formats when the styles part parses.
struct Held
{
    long long strings = 0;
    std::optional<long long> formats;
    std::optional<long long> differential;  // formats of conditional formatting
};

// What one worksheet lost.
struct Lost
{
    long long strings = 0;
    long long formats = 0;
    long long links = 0;
};

// Takes from one worksheet's tree the references beyond what `held` holds.
Lost drop_lost_in_sheet(xmlNode* root, const Held& held);

// True only when one pass over the worksheet in `sheet` shows that drop_lost_in_sheet would take
// nothing from its tree; false when something would go or the pass cannot tell (bytes that are
// not streamable or do not parse, an entity reference in a string cell's value).
bool keeps_cell_references(XmlByteSource& sheet, const Held& held);

}  // namespace ostrevo::scaffolding_detail
