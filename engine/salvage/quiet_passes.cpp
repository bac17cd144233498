// The salvage's passes over parts: whether a part still in the source can stay there unread, and
// the one pass over a worksheet that the steps reading every sheet share.
#include "engine/salvage/quiet_passes.h"

#include <algorithm>
#include <exception>
#include <string>

#include "engine/analysis/excel_checks.h"
#include "engine/repair/dangling_references.h"
#include "engine/repair/part_bytes.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/report.h"
#include "engine/salvage/cell_references.h"
#include "engine/salvage/sheet_cells.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/zip/zip_format.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

// False covers three cases alike: the part is no longer in the source, `quiet` says no, or reading
// it throws. So only true tells the caller anything about the part.
bool proven_in_source(const PartMap& parts, const std::string& name,
                      const std::function<bool(XmlByteSource&)>& quiet)
{
    if (!in_source(parts, name)) return false;
    try {
        PartBytes bytes(parts, name);
        return quiet(bytes);
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// Gathers the values of the attributes in the relationships namespace: the ids a part refers
// through.
class RelationshipIdsSeen : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag& t) override
    {
        // The set folds repeated ids into one. An empty value is kept as well, and
        // refers_only_to_held later counts it as naming nothing held.
        for (int i = 0; i < t.attribute_count(); ++i)
            if (t.attribute_uri(i) == NS_DOC_REL) ids.emplace(t.attribute_value(i, scratch_));
    }
    void end_element(int) override {}

    std::set<std::string> ids;

  private:
    std::string scratch_;
};

// The handlers of sheet_pass, each of which the others outlast when it throws.
class SheetPassHandlers
{
  public:
    explicit SheetPassHandlers(const std::string& part) : check_(part, false), planner_(part) {}

    XmlStreamHandler& all() { return all_; }

    // What the pass told, once it ended as `passed` says.
    SheetPass result(bool passed)
    {
        // A pass that did not end well yields no facts at all, since the handlers may have seen
        // only a piece of the sheet. The ids are moved out at the end, so this is to be called
        // once.
        SheetPass out;
        out.passed = passed;
        if (!passed) return out;
        // The numbers given to failed() are places in the list that builds `all_`: 0 the check, 1
        // the planner, 2 the reach, 3 the ids. Reordering that list means renumbering here. A
        // handler that threw leaves its own fact unset, or `quiet` false, and the others still
        // count.
        out.quiet = !all_.failed(0) && !check_.corrections().changes();
        if (!all_.failed(1)) out.plans = SheetPlans{planner_.sheet_plan(), planner_.count_plan()};
        if (!all_.failed(2)) out.cells = reach_.reach();
        if (!all_.failed(3)) out.relationship_ids = std::move(ids_.ids);
        return out;
    }

  private:
    SheetCheck check_;
    SheetPlanner planner_;
    scaffolding_detail::CellReachTaker reach_;
    RelationshipIdsSeen ids_;
    // Holds pointers to the four members above, so it is declared last, to be built after them and
    // destroyed before them. For the same reason the object must stay where it was built: a copy
    // would feed the original's handlers.
    XmlFanOut all_{{&check_, &planner_, &reach_, &ids_}, true};
};

// Follows the analysis' pass over one XML part for the salvage, as sheet_pass would over a
// worksheet, or as a pass that only tells whether the part passes over another part. It never
// throws: a failure of its own leaves the part to the salvage's own pass.
class SourcePassCollector : public StreamableCollector
{
  public:
    SourcePassCollector(SourcePasses& owner, size_t index, const std::string& part)
        : owner_(owner), index_(index), part_(part)
    {
        // Other parts get no handlers: their events are dropped in guarded(), and finish() records
        // only whether the part passed.
        if (is_worksheet_part(part)) sheet_ = std::make_unique<SheetPassHandlers>(part);
    }

    void start_element(const XmlStartTag& t) override
    {
        guarded([&](XmlStreamHandler& h) { h.start_element(t); });
    }
    void end_element(int depth) override
    {
        guarded([&](XmlStreamHandler& h) { h.end_element(depth); });
    }
    void text(int depth, std::string_view piece) override
    {
        guarded([&](XmlStreamHandler& h) { h.text(depth, piece); });
    }
    void comment_node(int depth, std::string_view content) override
    {
        guarded([&](XmlStreamHandler& h) { h.comment_node(depth, content); });
    }
    void instruction_node(int depth, std::string_view target, const char* data) override
    {
        guarded([&](XmlStreamHandler& h) { h.instruction_node(depth, target, data); });
    }
    void entity_reference(int depth) override
    {
        guarded([&](XmlStreamHandler& h) { h.entity_reference(depth); });
    }
    void finish() override
    {
        // After a failure nothing is recorded for this entry, so take() finds no pass of it to
        // hand out and the caller has to read the part itself.
        if (failed_) return;
        try {
            const bool passed = check_.result();
            SheetPass pass = sheet_ ? sheet_->result(passed) : SheetPass{passed, false, {}, {}, {}};
            owner_.passed(index_, part_, std::move(pass));
        } catch (...) {
        }
    }

  private:
    template <typename F>
    void guarded(F&& f)
    {
        // The first exception that gets here ends the forwarding for good, because handlers that
        // missed an event could no longer give a true account of the sheet.
        if (failed_ || !sheet_) return;
        try {
            f(sheet_->all());
        } catch (...) {
            failed_ = true;
        }
    }

    SourcePasses& owner_;
    size_t index_;
    std::string part_;
    std::unique_ptr<SheetPassHandlers> sheet_;
};

}  // namespace

SheetPass sheet_pass(const std::string& part, XmlByteSource& source)
{
    SheetPassHandlers handlers(part);
    // Here the sheet is read for this purpose alone; SourcePassCollector feeds the same handlers
    // from a reading that happens anyway, and both end in the same result().
    const bool passed = passes_whole(source, handlers.all());
    return handlers.result(passed);
}

std::unique_ptr<PartCollector> SourcePasses::listen(const std::string& part, size_t index)
{
    // The collector keeps a reference to this object and reports to it from finish(), so this
    // object has to outlive it.
    return collector_or_null<SourcePassCollector>(*this, index, part);
}

void SourcePasses::entry_read(size_t index, const ZipEntryStream& stream)
{
    try {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Both this and passed() create the record when it is absent, so either may come first for
        // an index. same_data() matches nothing until `read` is set here.
        Heard& heard = heard_[index];
        const ZipEntry& entry = stream.entry();
        heard.read = true;
        heard.data_offset = stream.data_offset();
        heard.crc = entry.crc;
        heard.size = entry.size;
        heard.method = entry.method;
        heard.compressed_size = entry.compressed_size;
    } catch (...) {
        heard_.erase(index);
    }
}

void SourcePasses::passed(size_t index, const std::string& part, SheetPass pass)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    Heard& heard = heard_[index];
    heard.part = part;
    heard.pass = std::move(pass);
    // Several entries can carry the same part name, so the indexes are gathered in a list and
    // take() tries them in turn.
    of_part_[part].push_back(index);
}

void SourcePasses::forget()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // The two maps go together: `of_part_` holds keys into `heard_`, which take() looks up with
    // at(). The scans stay, as they carry their own copy of the facts.
    heard_.clear();
    of_part_.clear();
}

bool SourcePasses::same_data(const Heard& heard, const SourcePart& source)
{
    // The same data: where they start, what they inflate to, and how they are stored.
    const bool stored_alike = source.deflated ? heard.method == zip_format::kDeflated &&
                                                    heard.compressed_size == *source.deflated
                                              : source.stored && heard.method == zip_format::kStored;
    // The name plays no part here; callers look it up first. The compressed size is compared for
    // deflated data only, as stored data are already covered by `size`.
    return heard.read && heard.data_offset == source.data_offset && heard.crc == source.crc &&
           heard.size == source.size && stored_alike;
}

void SourcePasses::scanned(size_t index, const std::string& part, PartScan&& scan)
{
    try {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = heard_.find(index);
        // A scan counts only after entry_read() has told where the entry's data lie; without those
        // facts it could never be matched to a source part, so it is dropped.
        if (it == heard_.end() || !it->second.read) return;
        Heard facts = it->second;
        // Only the copy loses its pass: the record in `heard_` keeps it for take().
        facts.pass.reset();
        scans_[part].emplace_back(std::move(facts), std::move(scan));
    } catch (...) {
    }
}

KnownScans SourcePasses::known_scans(const PartMap& parts, const KnownStreams& copied)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    KnownScans out;
    for (const auto& [name, stored_crc] : copied) {
        const SourcePart* source = parts.source_of(name);
        const auto it = scans_.find(name);
        // Only parts whose source data are deflated get a scan; the others are left out of the
        // result.
        if (!source || !source->deflated || it == scans_.end()) continue;
        for (auto& [facts, scan] : it->second) {
            if (!same_data(facts, *source)) continue;
            // The first scan with matching facts is taken and moved out, paired with the checksum
            // the caller gave for that name.
            out.insert_or_assign(name, KnownScan{stored_crc, std::move(scan)});
            break;
        }
    }
    // One call uses up everything, matched or not: a second call returns an empty result unless
    // new scans have come in between.
    scans_.clear();
    return out;
}

void SourcePasses::forget_scans()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    scans_.clear();
}

std::optional<SheetPass> SourcePasses::take(const PartMap& parts, const std::string& name)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // A part that has left the source gets no pass, since what was heard described the source's
    // bytes and not those that replaced them.
    const SourcePart* source = in_source(parts, name) ? parts.source_of(name) : nullptr;
    const auto of = of_part_.find(name);
    if (!source || of == of_part_.end()) return std::nullopt;
    for (const size_t index : of->second) {
        Heard& heard = heard_.at(index);
        if (!heard.pass || !same_data(heard, *source)) continue;
        std::optional<SheetPass> out = std::move(heard.pass);
        // Moving from an optional leaves it engaged, so without the reset a later call would hand
        // out the emptied pass as if it were real.
        heard.pass.reset();
        return out;
    }
    return std::nullopt;
}

const SheetFacts* known_facts(const KnownSheets* known, const PartMap& parts, const std::string& name)
{
    if (!known || !parts.contains(name)) return nullptr;
    const auto it = known->find(name);
    // Facts hold for one revision of the part: once it has been changed, they are treated as
    // unknown. The pointer returned leads into `known` and lasts no longer than that entry.
    if (it == known->end() || it->second.revision != parts.revision(name)) return nullptr;
    return &it->second;
}

std::optional<bool> known_quiet(const KnownSheets* known, const PartMap& parts, const std::string& name)
{
    const SheetFacts* facts = known_facts(known, parts, name);
    // Nullopt means that nothing current is known, which callers must keep apart from false, a
    // sheet known not to be quiet.
    if (!facts) return std::nullopt;
    return facts->quiet;
}

bool refers_only_to_held(const KnownSheets* known, const PartMap& parts, const std::string& name)
{
    const SheetFacts* facts = known_facts(known, parts, name);
    // Without current facts the answer is false, so false does not prove a dangling reference.
    if (!facts || !facts->relationship_ids) return false;
    // A sheet that refers to nothing is settled here, without looking up the relationships held.
    if (facts->relationship_ids->empty()) return true;
    // No relationship is read with an empty id: an empty value names none.
    const std::set<std::string> held = held_relationship_ids(parts, name);
    // With ids rId1 and rId3 seen and only rId1 held, the result is false: one id without a
    // relationship is enough.
    return std::all_of(facts->relationship_ids->begin(), facts->relationship_ids->end(),
                       [&](const std::string& id) { return !id.empty() && held.count(id); });
}

bool NoteReferences::names(std::string_view local) const
{
    // `local` is a string_view, so this compares the text, case included, and not the pointers.
    return std::any_of(elements.begin(), elements.end(), [&](const char* e) { return local == e; });
}

}  // namespace ostrevo
