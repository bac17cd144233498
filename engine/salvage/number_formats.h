// Which number formats of a workbook show dates: what the export needs to write a date cell
// as a date, and what the salvage needs to know whether a copy's cells show dates.
#pragma once

#include <string_view>

namespace ostrevo {

// True when number format `id` (with its code `code`, for a custom one) shows a date or a
// time: the built-in ids 14-22 and 45-47, and a code with d, m, y, h or s outside quoted text,
// brackets and characters escaped with a backslash.
bool is_date_format(int id, std::string_view code);

}  // namespace ostrevo
