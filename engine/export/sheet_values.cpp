/*
 * Turns stored cell text into what a CSV line can hold. iso_date reads a serial day number, rounds
 * it to whole seconds and splits it into day and time; csv_field quotes a finished value where
 * needed. Neither keeps state between calls.
 */
#include "engine/export/sheet_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ostrevo {

namespace {

// The civil date of a day count from 1970-01-01 (Howard Hinnant's days_from_civil inverse).
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d)
{
    // Moves day 0 to 0000-03-01, so years run from March and the leap day comes last. For z = 0
    // this gives 719468: era 4, year 369 of it, day 306, month index 10, hence January 1 and,
    // after the final step, 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

}  // namespace

std::optional<std::string> iso_date(std::string_view value, bool date1904)
{
    if (value.empty()) return std::nullopt;
    const std::string text(value);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v) || v < 0 || v >= 2958466) return std::nullopt;
    // Rounding comes before the split so that a time just short of midnight carries over:
    // 45352.999999 becomes day 45353 with no time.
    long long seconds = std::llround(v * 86400.0);
    long long days = seconds / 86400;
    seconds %= 86400;
    if (!date1904 && days == 60) return std::nullopt;
    const bool has_time = seconds != 0;
    const bool has_date = days != 0 || !has_time;
    // Checked again because rounding can pass the end: 2958465.999999 becomes day 2958466.
    if (days > (date1904 ? 2957003 : 2958465)) return std::nullopt;
    // Day 1 of the 1900 system is 1900-01-01 and its day 60 the 1900-02-29 it counts wrongly;
    // day 0 of the 1904 system is 1904-01-01.
    const long long from_epoch = date1904 ? days - 24107 : (days < 60 ? days - 25568 : days - 25569);
    char buffer[40];
    std::string out;
    // Day 0 is a date only in the 1904 system. A plain 0 in the 1900 system therefore yields
    // nothing, while 0.5 gives 12:00:00 in both.
    if (has_date && (days > 0 || date1904)) {
        long long y;
        unsigned m, d;
        civil_from_days(from_epoch, y, m, d);
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", y, m, d);
        out = buffer;
    }
    if (has_time) {
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
        if (!out.empty()) out += 'T';
        out += buffer;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string csv_field(std::string_view value)
{
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace ostrevo
