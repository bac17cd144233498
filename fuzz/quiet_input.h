// The input of fuzz_quiet, read by the target and written by make_seeds:
//
//   byte 0      the number of shared strings held
//   byte 1      the number of cell formats held; 0xFF: unknown (no styles part read)
//   byte 2      the number of differential formats held; 0xFF: unknown
//   a line      up to the first "\n": four fields split by "|", the relationship ids of the
//               part, then the ids of the comments, the footnotes and the endnotes held, each
//               a list split by spaces; "!" stands for a note without an id
//   the rest    the part
//
// Without a "\n" behind the first three bytes nothing is held through an id and all the rest
// is the part. An id is a run of printable ASCII bytes; any other byte ends it like a space, so
// that the relationship and note parts made of the ids read back exactly as written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/salvage/cell_references.h"

namespace ostrevo::fuzz {

struct QuietInput
{
    scaffolding_detail::Held held;
    // Relationship ids, then the ids of comments, footnotes and endnotes.
    std::array<std::vector<std::string>, 4> ids;
    std::string part;
};

inline constexpr uint8_t QUIET_UNKNOWN = 0xFF;
inline constexpr const char* QUIET_NO_ID = "!";

inline std::optional<long long> quiet_count(uint8_t byte)
{
    if (byte == QUIET_UNKNOWN) return std::nullopt;
    return byte;
}

// The ids of one field: runs of printable bytes other than the space.
inline std::vector<std::string> quiet_ids(std::string_view field)
{
    std::vector<std::string> out;
    std::string id;
    for (const char c : field) {
        if (c > ' ' && c <= '~') {
            id += c;
            continue;
        }
        if (!id.empty()) out.push_back(id);
        id.clear();
    }
    if (!id.empty()) out.push_back(id);
    return out;
}

// Nothing for an input shorter than its three leading bytes.
inline std::optional<QuietInput> decode_quiet(const uint8_t* data, size_t size)
{
    if (size < 3) return std::nullopt;
    QuietInput in;
    in.held.strings = data[0];
    in.held.formats = quiet_count(data[1]);
    in.held.differential = quiet_count(data[2]);
    std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const size_t newline = rest.find('\n');
    if (newline != std::string_view::npos) {
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline + 1);
        for (size_t field = 0; field < in.ids.size(); ++field) {
            const size_t bar = line.find('|');
            in.ids[field] = quiet_ids(line.substr(0, bar));
            if (bar == std::string_view::npos) break;
            line.remove_prefix(bar + 1);
        }
    }
    in.part = std::string(rest);
    return in;
}

inline std::string encode_quiet(uint8_t strings, uint8_t formats, uint8_t differential,
                                const std::array<std::vector<std::string>, 4>& ids, const std::string& part)
{
    std::string out{static_cast<char>(strings), static_cast<char>(formats), static_cast<char>(differential)};
    for (size_t field = 0; field < ids.size(); ++field) {
        if (field) out += '|';
        for (size_t i = 0; i < ids[field].size(); ++i) out += (i ? " " : "") + ids[field][i];
    }
    return out + "\n" + part;
}

}  // namespace ostrevo::fuzz
