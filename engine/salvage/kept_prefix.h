// How much of an XML part whose data are cut off or damaged the salvage keeps: the markup up
// to where it first fails, less what the damage may already have garbled, cut back to the end
// of the last whole record, so that no number, index or text is kept cut short.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrevo {

// How many compressed bytes before the first failure of a damaged deflate stream the salvage
// does not trust. Damage garbles the output a little before anything fails: over single-bit
// and single-byte damage at random places in the deflate data of the sample documents' XML
// parts (73,079 cases), the output first went wrong at most 26 compressed bytes before the
// inflation or the markup failed in 95 % of the cases, at most 134 in 99 % and at most 490 in
// 99.8 %; in stored data the damaged byte is the garbage itself.
constexpr uint64_t kDamageMargin = 512;

// Where the markup of `data` first fails to be well-formed, as a byte offset into `data`, or
// nullopt when it does not fail. `whole`: the data should be a complete document, so that an
// unfinished one fails at its end; otherwise they are a prefix and may stop anywhere.
// libxml2's own limits stay in place: they stop entities that expand without end, and markup
// that exceeds them only fails earlier.
std::optional<uint64_t> first_markup_error(std::string_view data, bool whole);

// The length of the longest prefix of `data[0, limit)` that ends right behind a whole element
// that no record holds, or behind a whole record: a worksheet's cell, a shared string, a
// paragraph and the like (kept_prefix.cpp lists them). So the prefix never ends inside a text
// node or an attribute, nor inside a record, whose parts mean something only together. 0 when
// there is none, and when the part's encoding is not UTF-8, whose byte offsets the parser
// does not keep.
uint64_t whole_record_prefix(std::string_view data, uint64_t limit);

}  // namespace ostrevo
