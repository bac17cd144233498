// What a workbook's cells need to be written as text: the shared strings, the cell formats
// that show dates, the date system, and the turning of a stored number into an ISO date.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/salvage/number_formats.h"

namespace ostrevo {

struct CellTexts
{
    std::vector<std::string> shared_strings;
    std::vector<bool> date_formats;  // by cell format index (the cell's `s`)
    bool date1904 = false;
};

// The stored number `value` as an ISO date ("2024-03-01"), time ("13:30:00") or both
// ("2024-03-01T13:30:00"), rounded to the second; nullopt when it is no number or no day
// between 1900-01-01 and 9999-12-31 (or serial 60, the day 1900-02-29 that never was).
std::optional<std::string> iso_date(std::string_view value, bool date1904);

// A field of a CSV line: as it is, or in double quotes (quotes doubled) when it holds a comma,
// a quote or a line break.
std::string csv_field(std::string_view value);

}  // namespace ostrevo
