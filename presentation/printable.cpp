/*
 * Copies text byte by byte, replacing ASCII control characters with visible escapes.
 */
#include "presentation/printable.h"

namespace ostrevo {

std::string printable(std::string_view text)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // The unsigned value matters: where char is signed, UTF-8 bytes from 0x80 up would be
        // negative and be escaped as controls.
        if (u >= 0x20 && u != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += HEX[u >> 4];
            out += HEX[u & 0xf];
        }
    }
    return out;
}

}  // namespace ostrevo
