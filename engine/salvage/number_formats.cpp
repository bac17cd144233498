/*
 * Decides whether a number format shows a date or time: the built-in ids settle it whatever the
 * code says, and otherwise the code is scanned for its first live date letter.
 */
#include "engine/salvage/number_formats.h"

namespace ostrevo {

bool is_date_format(int id, std::string_view code)
{
    if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47)) return true;
    if (id < 164 && code.empty()) return false;
    bool quoted = false;
    bool bracket = false;
    // In `[Red]0.0" days"` the letters in the brackets and quotes are passed over, so the result
    // is false; in `[h]:mm` the first m behind the bracket gives true.
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (quoted) {
            quoted = c != '"';
        } else if (bracket) {
            bracket = c != ']';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[') {
            bracket = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is shown as it is (or fills, or sets a width)
        } else {
            switch (c) {
                case 'd': case 'D': case 'm': case 'M': case 'y': case 'Y':
                case 'h': case 'H': case 's': case 'S':
                    return true;
                default:
                    break;
            }
        }
    }
    return false;
}

}  // namespace ostrevo
