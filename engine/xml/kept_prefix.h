// How much of an XML part whose data are cut off or damaged is kept: the markup up to where it
// first fails (in the salvage less what the damage may already have garbled), cut back to the
// end of the last whole record, so that no number, index or text is kept cut short; and the end
// tags that make such a beginning a whole part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/xml/xml_stream.h"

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
// The same over bytes read from `source` in pieces, read no further than the piece in which the
// markup first fails.
std::optional<uint64_t> first_markup_error(XmlByteSource& source, bool whole);

// The length of the longest prefix of `data[0, limit)` that ends right behind a whole element
// that no record holds, or behind a whole record: a worksheet's cell, a shared string, a
// paragraph and the like (kept_prefix.cpp lists them). So the prefix never ends inside a text
// node or an attribute, nor inside a record, whose parts mean something only together. 0 when
// there is none, and when the part's encoding is not UTF-8, whose byte offsets the parser
// does not keep.
uint64_t whole_record_prefix(std::string_view data, uint64_t limit);

// The end tags of the elements left open at the end of `data`, the innermost first (none when
// its root is closed): what makes a beginning that whole_record_prefix gives a whole part.
// nullopt when the markup of `data` fails before its end or declares a document type, which the
// part could not keep.
std::optional<std::string> end_tags_of_open_elements(std::string_view data);

}  // namespace ostrevo
