// The salvage's passes over parts. Its steps correct parts with rules (correct_part,
// part_correction.h); asked of a part still in the source, a rule tells whether the part can stay
// there, unread, as it is. One pass over a worksheet serves the steps that read every sheet.
#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/analysis/package.h"
#include "engine/repair/part_correction.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// True when the part is in the source and `quiet` proves it over the part's bytes read in
// pieces; false also when they cannot be read.
bool proven_in_source(const PartMap& parts, const std::string& name,
                      const std::function<bool(XmlByteSource&)>& quiet);

// The largest index of each kind that a worksheet's cells refer to, as the removal of lost cell
// references reads them (cell_references.h): of a shared string, of a cell format, and of a
// format of conditional formatting. kNone where the sheet holds no such reference, kUnreadable
// where one reads as no index.
struct CellReach
{
    static constexpr long long kNone = -1;
    static constexpr long long kUnreadable = std::numeric_limits<long long>::max();

    long long strings = kNone;
    long long formats = kNone;
    long long differential = kNone;
};

// One pass over a worksheet for the steps of the salvage that read every sheet: whether the
// bytes pass (parse strictly, streamable), whether the check of a worksheet whose data are not
// suspect finds nothing to correct (SheetCheck), the worksheet and count repairs' plans
// (plan_sheet), the reach of its cell references, and the ids of the relationships it refers
// through (an empty one among them), where the pass gave them.
struct SheetPass
{
    bool passed = false;
    bool quiet = false;
    std::optional<SheetPlans> plans;
    std::optional<CellReach> cells;
    std::optional<std::set<std::string>> relationship_ids;
};
SheetPass sheet_pass(const std::string& part, XmlByteSource& source);

// Listens to the analysis of the source for the salvage, so that a part it keeps as the source
// holds it is not passed over again: what the analysis' pass over each XML part would have
// told the salvage's own pass over it (sheet_pass for a worksheet; for another part whether it
// passes at all), by the place of the entry's data in the file.
class SourcePasses : public PassListener
{
  public:
    std::unique_ptr<PartCollector> listen(const std::string& part, size_t index) override;
    void entry_read(size_t index, const ZipEntryStream& stream) override;

    // What the pass over the data that the part `name` still has in the source found, when the
    // analysis read exactly those data to their end and its pass over them passed; handed over
    // once.
    std::optional<SheetPass> take(const PartMap& parts, const std::string& name);

    // Forgets all it heard but the analysis' own passes.
    void forget();

    // Keeps what the analysis' pass over entry `index` left, for the copy's analysis.
    void scanned(size_t index, const std::string& part, PartScan&& scan) override;
    // The analysis' passes over the parts the writer copied as the stored bytes of exactly the
    // entry the analysis read (`copied`, write_copy), for the copy's analysis; handed over once.
    KnownScans known_scans(const PartMap& parts, const KnownStreams& copied);
    // Forgets the analysis' passes too: for a package that is no file the analysis read.
    void forget_scans();

    // For the collectors: the pass over entry `index` of `part` ended well and told `pass`.
    void passed(size_t index, const std::string& part, SheetPass pass);

  private:
    struct Heard
    {
        std::string part;
        std::optional<SheetPass> pass;
        bool read = false;  // read to its end through its CRC-32
        uint64_t data_offset = 0;
        uint32_t crc = 0;
        uint64_t size = 0;
        uint16_t method = 0;
        uint64_t compressed_size = 0;
    };
    // The stored data `heard` says entry `index` read are those of `source`.
    static bool same_data(const Heard& heard, const SourcePart& source);

    std::mutex mutex_;
    std::unordered_map<size_t, Heard> heard_;
    std::unordered_map<std::string, std::vector<size_t>> of_part_;
    // The analysis' passes, each with what was heard of its entry's data.
    std::unordered_map<std::string, std::vector<std::pair<Heard, PartScan>>> scans_;
};

// What sheet_pass told of a worksheet still in the source: the revision of the content it read,
// whether the worksheet check finds nothing to correct there, and what the later steps that
// look at every sheet would look for.
struct SheetFacts
{
    uint64_t revision = 0;
    bool quiet = false;
    std::optional<CellReach> cells;
    std::optional<std::set<std::string>> relationship_ids;
};

// The facts of the worksheets still in the source, by name.
using KnownSheets = std::unordered_map<std::string, SheetFacts>;

// The facts `known` holds for the part's current content, if any.
const SheetFacts* known_facts(const KnownSheets* known, const PartMap& parts, const std::string& name);

// The verdict `known` holds for the part's current content, if any.
std::optional<bool> known_quiet(const KnownSheets* known, const PartMap& parts, const std::string& name);

// True when `known` shows that every reference of the part's current content through a
// relationship names one that its relationship part holds, so that the removal of dangling
// references need not read it.
bool refers_only_to_held(const KnownSheets* known, const PartMap& parts, const std::string& name);

// The references of one kind in Word's stories: the elements of Word's namespace that refer
// by their w:id, and the ids of what the part they refer into holds.
struct NoteReferences
{
    std::vector<const char*> elements;
    std::set<std::string> ids;

    bool names(std::string_view local) const;
    // Whether a reference with this id (nullopt for one without) names something held.
    bool holds(const std::optional<std::string>& id) const { return ids.count(id.value_or("")) != 0; }
};

}  // namespace ostrevo
