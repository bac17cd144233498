/*
 * Redraws one terminal line in place, shortening the name from the front when the whole would not
 * fit the width. show() gives the name what the counter and the time leave free and marks the line
 * as drawn; clear() erases only a line so marked.
 */
#include "cli/progress_line.h"

#include <cstdio>

#include "presentation/printable.h"

namespace ostrevo {
namespace {

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

size_t code_points(const std::string& s)
{
    size_t n = 0;
    for (char c : s) n += !continuation_byte(c);
    return n;
}

// The last `keep` code points of `s`.
std::string tail(const std::string& s, size_t keep)
{
    // Stops on a character's first byte, so the cut never splits a UTF-8 sequence; a string with
    // fewer code points comes back whole.
    size_t start = s.size();
    for (size_t seen = 0; start > 0 && seen < keep;) {
        --start;
        if (!continuation_byte(s[start])) ++seen;
    }
    return s.substr(start);
}

}  // namespace

// 3725 seconds give 1:02:05, and a negative time counts as 0:00.
std::string elapsed_text(std::chrono::seconds elapsed)
{
    const long long total = elapsed.count() < 0 ? 0 : elapsed.count();
    char buffer[48];
    if (total < 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    return buffer;
}

ProgressLine::ProgressLine(std::ostream& err, bool enabled, int columns, size_t total)
    : err_(err), enabled_(enabled), columns_(columns), total_(total), start_(std::chrono::steady_clock::now())
{
}

void ProgressLine::show(size_t position, const std::string& name)
{
    if (!enabled_) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
    const std::string head = "[" + std::to_string(position) + "/" + std::to_string(total_) + "] ";
    const std::string time = " (" + elapsed_text(elapsed) + ")";
    // One column stays free: a line that fills the last column wraps on some terminals.
    const long long room =
        static_cast<long long>(columns_) - 1 - static_cast<long long>(head.size() + time.size());
    std::string shown = printable(name);
    // Catches a negative room before the casts to size_t. With 80 columns, a head and a time of 7
    // characters each leave 65: a name of 70 becomes the ellipsis and its last 64.
    if (room < 2)
        shown.clear();
    else if (code_points(shown) > static_cast<size_t>(room))
        shown = "…" + tail(shown, static_cast<size_t>(room) - 1);
    // Erasing to the end of the line removes what a longer previous line left.
    err_ << '\r' << head << shown << time << "\033[K" << std::flush;
    drawn_ = true;
}

void ProgressLine::clear()
{
    if (!drawn_) return;
    err_ << "\r\033[K" << std::flush;
    drawn_ = false;
}

}  // namespace ostrevo
