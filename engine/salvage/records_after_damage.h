// The whole records that a damaged worksheet or Word main document still holds behind its
// damage. A deflate stream in which a bit flips usually inflates on to its end, garbled only
// near the damage and where later back-references copy the garbled bytes; the rows of a
// sheet's data and the paragraphs of a document's body that lie far enough behind it, each
// well-formed on its own and in its place, can follow the part's sound start. A stream that
// broke off is read on behind its failure (engine/zip/resync_inflate.h); the records made
// wholly of the bytes known there follow too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevo {

// How far behind the point where a part's output first fails the search for records starts:
// a deflate window, so that a back-reference from a record can reach the garbled bytes only
// through bytes that were themselves copied from them.
constexpr uint64_t kRecordSearchMargin = uint64_t(32) << 10;

// How far ahead of a place where damage shows, in bytes of output, the output may already be
// garbled though its markup holds.
constexpr uint64_t kDamageLead = uint64_t(8) << 10;

struct RecordsAfterDamage
{
    // The end tags of the elements that stand open at the end of the kept start inside the
    // sheet's data or the body, then the records found, in their order.
    std::string markup;
    // The first record's row number, or its place among the body's paragraphs counted from 1.
    uint64_t first = 0;
    bool paragraphs = false;  // the records are paragraphs of a Word body
};

// The records of the part whose output is `data`, of which the first `kept` bytes are kept
// (a start that whole_record_prefix gives), found in `data[from, until)`: rows of the
// worksheet's `sheetData`, each numbered above the last row kept and with its cells in that
// row in ascending columns and values of their type, and paragraphs that stand directly in a
// Word document's body. Each one must be well-formed alone, with the namespaces the root
// element declares. The search ends at the end of the sheet's data or the body. nullopt when
// the part is neither, when its start does not end inside the sheet's data or the body, or
// when no record is found.
//
// `read_on` is output read on behind the end of `data`, in pieces that follow each other with
// output lost between them, in which a byte 0 is one that is not known. Rows are taken from
// them as from `data`, numbered above those before them; paragraphs only from the piece that
// holds the body's end. A record that holds a byte not known is left out, and so is one near a
// place where the markup shows damage that no byte not known explains.
std::optional<RecordsAfterDamage> records_after_damage(std::string_view data, uint64_t kept, uint64_t from,
                                                       uint64_t until,
                                                       const std::vector<std::string_view>& read_on = {});

// The first record of a kept start that lies wholly or in part at or behind byte `from`: of a
// worksheet the number of the first row of its sheet data, of a Word document the place among
// the body's paragraphs, counted from 1, of the first paragraph that stands in the body there.
// nullopt when `start` is neither or holds no such record.
struct FirstRecord
{
    uint64_t number = 0;
    bool paragraphs = false;
};
std::optional<FirstRecord> first_record_from(std::string_view start, uint64_t from);

}  // namespace ostrevo
