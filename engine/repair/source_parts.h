// The standard repair's package before its steps: every entry of the source that reads whole,
// left in the source archive until a step reads it or the writer copies it, and every XML part
// tested and, where it does not parse, recovered. What the analysis of the source read is not
// read again: the repair listens to that analysis (SourceReads) and reads itself only what it
// did not.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/analysis/package.h"
#include "engine/repair/part_plan_cache.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/report.h"
#include "engine/zip/entry_copy.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// What a pass over one XML part found: that it parsed, whether its bytes are streamable (the
// pass then saw all the tree holds) and, for the targets of the Excel steps, their plans.
struct PassOutcome
{
    bool streamable = false;
    std::optional<SheetPlan> sheet;
    std::optional<CountPlan> counts;
    std::optional<StylesFormats> styles;  // of the styles part
};

// Gathers, while the analysis reads the source, which entries read whole and what the pass over
// each XML part found, and reads later what the analysis did not.
class SourceReads : public PassListener
{
  public:
    std::unique_ptr<PartCollector> listen(const std::string& part, size_t index) override;
    void entry_read(size_t index, const ZipEntryStream& stream) override;
    void scanned(size_t index, const std::string& part, PartScan&& scan) override;

    // Hands over what the analysis' pass over entry `index` left, when it ended well.
    std::optional<PartScan> take_scan(size_t index);

    // Forgets what was heard unless the entries it was heard of stand in `entries` as they
    // stood then, so that a source changed in between is read anew.
    void keep_if_same(const std::vector<ZipEntry>& entries);

    // Entry `index` of `source` read to its end: what was heard of it, or a read of it now, in
    // pieces, with the pass of an XML part `name`. Throws EntryReadError.
    SourcePart read(SourceArchive& source, size_t index, const std::string& name);

    // What the pass over entry `index` found, when it parsed.
    const PassOutcome* outcome(size_t index) const;
    // True when the pass over entry `index` parsed it strictly to its end.
    bool parsed(size_t index) const;

    // For the collectors: the outcome of a pass that ended well.
    void passed(size_t index, PassOutcome outcome) { heard_[index].outcome = std::move(outcome); }
    // For the collectors: the pass over entry `index` ended well.
    void parsed_whole(size_t index) { heard_[index].parsed = true; }

  private:
    struct Heard
    {
        std::optional<SourcePart> read;  // set once the entry was read whole
        ZipEntry entry;
        std::optional<PassOutcome> outcome;
        bool parsed = false;
        std::optional<PartScan> scan;  // the analysis' own pass
    };
    std::unordered_map<size_t, Heard> heard_;
};

// Fills the map from `source` in directory order: an entry that reads whole is set as a part
// still in the source, one that does not is left out with a log line and an action, as is one
// whose name the analysis found unsafe. Of the entries of one name that read whole the last
// that parses strictly stands (the last of all when none does, or for a part that is no XML);
// each other one is named in an action.
PartMap read_source_parts(const std::shared_ptr<SourceArchive>& source, SourceReads& reads,
                          RepairReport& report, const LogCallback& log);

// The one rule of both repairs for an XML part that does not parse strictly or declares a
// document type (mend_part): the mended bytes, with an action for each kind of mend and a log
// line; nullopt, with nothing reported, when no strictly well-formed part comes out.
std::optional<std::string> mend_xml_part(const std::string& name, std::string_view data, RepairReport& report,
                                         const LogCallback& log);

// What the rule of both repairs makes of an XML part that a pass did not take as it is.
struct XmlPartMend
{
    enum class Verdict { sound, mended, unmendable, left_out };
    Verdict verdict = Verdict::sound;
    std::string bytes;  // the part's new bytes, when mended
};

// The rule of both repairs for an XML part of `parts` that may not parse strictly or may declare
// a document type: `sound` when it parses strictly without one; `mended`, with the bytes that
// replace it and their actions, when mend_xml_part mends it; `unmendable`, with nothing
// reported, when no strictly well-formed part comes out. A part larger than recovery_bound()
// that fails is never read whole nor recovered in a tree (mend_large_part): its sound beginning
// replaces it, or, when it has none, it is `left_out`, which the caller does; each said in an
// action of loss. So no later step reads it whole either.
XmlPartMend mend_xml_part_of(const PartMap& parts, const std::string& name, RepairReport& report,
                             const LogCallback& log);

// Replaces every XML part that does not parse strictly, or declares a document type, by its
// mended bytes (mend_xml_part_of; a part that cannot be mended keeps its bytes), and leaves in
// `cache` the plans of the parts a pass took.
void recover_xml_parts(PartMap& parts, const SourceReads& reads, RepairReport& report, const LogCallback& log,
                       PartPlanCache& cache);

// Deflates now every part held in memory that no later step reads, so that the map holds it at
// its compressed size while the steps work on the others.
void pack_final_parts(PartMap& parts, const std::string& kind, const PartPlanCache& cache);

}  // namespace ostrevo
