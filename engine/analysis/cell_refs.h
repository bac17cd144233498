// Cell references, column letters and the used bounds of a worksheet.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>

namespace ostrevo {

// True when the text is a list of cell references and ranges separated by runs of commas and
// white space, "$" ignored. An absent reference is passed as the empty text (invalid).
bool _valid_excel_ref(std::string_view ref);

// True when the whole text is 1-3 ASCII letters and 1-7 digits within the sheet limits.
bool _valid_cell(std::string_view cell);

// Column letters (capitals) to number in bijective base 26; "" gives 0. No validation and no
// case folding. Saturates at +-10^17 instead of overflowing on absurdly long input.
long long _col_to_num(std::string_view s);

// Column number (0 or more) to capital letters; 0 gives "A".
std::string _num_to_col(long long n);

// Used rows and columns of a sheet, each at least 1. Row numbers saturate at 10^17 rather
// than overflow, so R * 5 and R + 1000 still fit in a long long.
struct SheetBounds
{
    long long rows = 1;
    long long cols = 1;
};
SheetBounds _sheet_used_bounds(xmlNode* root);

// Raises the bounds to the cell that the `r` text of a cell names, when it names one.
void raise_used_bounds(std::string_view r, SheetBounds& bounds);

}  // namespace ostrevo
