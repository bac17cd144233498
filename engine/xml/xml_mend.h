// Mending a part into one that passes the strict parse: the small defects that break a part
// while all around them is sound (a repeated attribute, bytes that are no UTF-8) mended in its
// bytes, so that the rest stays byte for byte; a document type declaration, which a package
// may not carry, taken out with its entities written as their text; and, where that is not
// enough, the recovering parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo {

// What mending a part did to it.
struct XmlMends
{
    // The qualified names of attributes left out because the same tag named them before, each
    // name once, in document order.
    std::vector<std::string> repeated_attributes;
    // How many sequences of bytes that are no UTF-8 were written as U+FFFD.
    size_t invalid_sequences = 0;
    // The document type declaration and what became of its entities.
    EntityFacts entities;
    // The recovering parse rebuilt the markup.
    bool recovered = false;

    bool empty() const
    {
        return repeated_attributes.empty() && invalid_sequences == 0 && !entities.doctype_removed &&
               !recovered;
    }
};

// The bytes of a part with every sequence of bytes that is no UTF-8 written as U+FFFD (each
// ill-formed sequence, as far as it goes, as one; a character cut short by the end of the
// bytes is left as it is) and every attribute of a start tag that an
// earlier one of the same tag already names left out with the blanks before it; all else byte
// for byte. A lexical pass: comments, CDATA sections, processing instructions and declarations
// are passed over for attributes, and a tag it cannot read to its end is left as it is.
// nullopt when there is nothing of the kind, and for a part in another encoding than UTF-8.
std::optional<std::string> mend_bytes(std::string_view data, XmlMends& mends);

// A part mended into one that passes the strict parse and declares no document type.
struct MendedPart
{
    std::string bytes;
    XmlMends mends;
};

// The one rule by which a part that fails the strict parse, or declares a document type,
// becomes a part that passes it without one: its bytes mended (mend_bytes); when they then
// parse, they are the part, or, with a document type declaration, their tree written by
// serialize_part; otherwise the recovering parse's tree of them written the same way. nullopt
// when what comes out still fails the strict parse. A part that needs none of this comes back
// as it is, with nothing in its mends.
std::optional<MendedPart> mend_part(std::string_view data);

// The most bytes of one part that the mend reads whole and hands to the recovering parse:
// 256 MiB. A tree of libxml2 takes ten to thirty times the markup it is built from (a cell of
// some 30 bytes becomes five nodes and their strings, some 800 bytes), so a part of this size
// already needs several gigabytes to be recovered; it is some six million cells (the benchmark
// workbook holds a million in 39 MB), more than a real sheet holds that a desktop can open. A
// larger part that fails is mended without a tree (mend_large_part).
constexpr uint64_t kMaxRecoveredBytes = uint64_t(256) << 20;

// The bound in force on this thread: kMaxRecoveredBytes unless a RecoveryBound is in scope.
uint64_t recovery_bound();

// Sets the bound on this thread while it lives, so that a small part can stand for a large one.
class RecoveryBound
{
  public:
    explicit RecoveryBound(uint64_t bytes);
    ~RecoveryBound();
    RecoveryBound(const RecoveryBound&) = delete;
    RecoveryBound& operator=(const RecoveryBound&) = delete;

  private:
    uint64_t saved_;
};

// What the mend of a part past the bound makes of it.
struct LargePartMend
{
    // The markup fails somewhere; otherwise the part is well-formed and mend_part takes it.
    bool fails = false;
    // Of a part that fails: its sound beginning, up to the end of the last whole record before
    // the first failure (whole_record_prefix), with the end tags of the elements open there, and
    // how many bytes of the part that keeps; nullopt when there is none or it does not pass the
    // strict parse without a document type declaration.
    std::optional<std::string> bytes;
    uint64_t kept = 0;
};

// The mend of a part too large for the recovering parse, in passes that build no tree: the
// strict pass, which tells whether the part fails, then passes that read it, from `open`, no
// further than where its markup first fails. So a part of a gigabyte of bytes that are no XML
// holds no more than a piece of it in memory. A failure to read the part is thrown.
LargePartMend mend_large_part(const std::function<std::unique_ptr<XmlByteSource>()>& open);

}  // namespace ostrevo
