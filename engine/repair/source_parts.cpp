/*
 * Reads the entries of a source archive into a PartMap and mends the XML parts among them, parsing
 * as little as possible twice. What a pass hears of an entry is kept in SourceReads under the
 * entry's index: how it was read, whether it parsed, and the plans made from it. read_source_parts
 * first drops records that belong to another directory, then fills the map from the rest or from
 * fresh reads. recover_xml_parts runs after it, turns the recorded outcomes into cached plans and
 * sends the other XML parts through a tree parse or a mend. pack_final_parts relies on those
 * cached plans to tell which parts can be packed already.
 */
#include "engine/repair/source_parts.h"

#include <exception>
#include <set>
#include <utility>

#include "engine/analysis/excel_checks.h"
#include "engine/analysis/relationships.h"
#include "engine/repair/left_out_entries.h"
#include "engine/repair/part_bytes.h"
#include "engine/xml/xml_mend.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo {

namespace {

const std::string STYLES = "xl/styles.xml";

// Worksheets are not named here because their SheetPlanner already carries a CountPlanner on the
// same pass.
bool is_count_target(const std::string& part) { return is_table_part(part) || part == STYLES; }

// Follows the pass over one XML part for the repair: whether its bytes are streamable and the
// plans of the Excel steps for their targets. It never throws: a failure of its own only leaves
// the part without an outcome, and the repair then reads the part as if nobody had listened.
class PassCollector : public StreamableCollector
{
  public:
    // A part gets at most one planner, and a part of neither kind gets none; its outcome then only
    // tells whether it was streamable, which is still enough to spare it the tree parse.
    PassCollector(SourceReads& reads, size_t index, const std::string& part) : reads_(reads), index_(index)
    {
        if (is_worksheet_part(part))
            sheet_.emplace(part);
        else if (is_count_target(part))
            counts_.emplace();
        // Fed beside `counts_` in `guarded`, so it depends on the styles part being a count
        // target.
        if (part == STYLES) formats_.emplace();
    }

    void start_element(const XmlStartTag& t) override
    {
        guarded([&](XmlStreamHandler& h) { h.start_element(t); });
    }
    void end_element(int depth) override
    {
        guarded([&](XmlStreamHandler& h) { h.end_element(depth); });
    }
    void comment(int depth) override
    {
        guarded([&](XmlStreamHandler& h) { h.comment(depth); });
    }
    void processing_instruction(int depth, std::string_view data) override
    {
        guarded([&](XmlStreamHandler& h) { h.processing_instruction(depth, data); });
    }
    // The planners count elements, comments and instructions; no text.
    unsigned hears() const override { return hears_start | hears_end | hears_other; }


    // Called once the pass has ended well. That the part parsed is recorded first and in a try of
    // its own, because it holds even when a planner failed and there is no outcome to hand over.
    void finish() override
    {
        try {
            reads_.parsed_whole(index_);
        } catch (...) {
        }
        if (failed_) return;
        try {
            PassOutcome outcome;
            outcome.streamable = check_.result();
            if (sheet_) {
                outcome.sheet = sheet_->sheet_plan();
                outcome.counts = sheet_->count_plan();
            } else if (counts_) {
                outcome.counts = counts_->plan();
            }
            // Set for the styles part even when it lists no formats, so that "none listed" stays
            // distinct from "not the styles part".
            if (formats_) outcome.styles = StylesFormats{formats_->formats()};
            reads_.passed(index_, std::move(outcome));
        } catch (...) {
        }
    }

  private:
    // Hands one event to the planner and, for the styles part, to the format counter. After an
    // exception their state may be half updated, so `failed_` stops all later events and keeps
    // `finish` from making plans out of it.
    template <typename F>
    void guarded(F&& f)
    {
        XmlStreamHandler* h = sheet_    ? static_cast<XmlStreamHandler*>(&*sheet_)
                              : counts_ ? static_cast<XmlStreamHandler*>(&*counts_)
                                        : nullptr;
        if (failed_ || !h) return;
        try {
            f(*h);
            if (formats_) f(*formats_);
        } catch (...) {
            failed_ = true;
        }
    }

    // Held by reference: the collector must not outlive the SourceReads that made it.
    SourceReads& reads_;
    size_t index_;
    std::optional<SheetPlanner> sheet_;
    std::optional<CountPlanner> counts_;
    std::optional<CellFormatCounter> formats_;
};

// An entry's bytes for the pass, shown to its collector on the way.
class TappedEntry : public XmlByteSource
{
  public:
    TappedEntry(ZipEntryStream& stream, PartCollector& tap) : stream_(stream), tap_(tap) {}
    size_t read(char* out, size_t n) override
    {
        const size_t got = stream_.read(out, n);
        if (got > 0) tap_.bytes(std::string_view(out, got));
        return got;
    }

  private:
    ZipEntryStream& stream_;
    PartCollector& tap_;
};

// Compares what the directory says of two entries, not their content. The local offset tells apart
// two entries that agree in name, CRC and sizes.
bool same_entry(const ZipEntry& a, const ZipEntry& b)
{
    return a.raw_name == b.raw_name && a.flags == b.flags && a.method == b.method && a.crc == b.crc &&
           a.compressed_size == b.compressed_size && a.size == b.size && a.local_offset == b.local_offset;
}

}  // namespace

std::unique_ptr<PartCollector> SourceReads::listen(const std::string& part, size_t index)
{
    return collector_or_null<PassCollector>(*this, index, part);
}

// Keeps the entry beside the read so that `keep_if_same` can compare it later. The SourcePart has
// no archive yet; read_source_parts sets it. On failure the whole record goes, parse flag and
// outcome included, so that a later `read` starts afresh.
void SourceReads::entry_read(size_t index, const ZipEntryStream& stream)
{
    try {
        Heard& heard = heard_[index];
        heard.read = source_part(nullptr, index, stream);
        heard.entry = stream.entry();
    } catch (...) {
        heard_.erase(index);
    }
}

void SourceReads::scanned(size_t index, const std::string&, PartScan&& scan)
{
    try {
        heard_[index].scan = std::move(scan);
    } catch (...) {
    }
}

// Gives a scan out once: the exchange leaves nullopt behind, and a second call for the same index
// gets nothing.
std::optional<PartScan> SourceReads::take_scan(size_t index)
{
    auto it = heard_.find(index);
    if (it == heard_.end() || !it->second.scan) return std::nullopt;
    return std::exchange(it->second.scan, std::nullopt);
}

// One mismatch drops all records, since the indexes then refer to another directory. With 4
// entries, a record at index 4 is enough. A record without a read has no entry to compare and
// passes on its index alone.
void SourceReads::keep_if_same(const std::vector<ZipEntry>& entries)
{
    for (const auto& [index, heard] : heard_) {
        if (index < entries.size() && (!heard.read || same_entry(heard.entry, entries[index]))) continue;
        heard_.clear();
        return;
    }
}

// Returns the recorded read when there is one and otherwise opens the entry, making one pass do
// for the checksum, the parse and the plans. The record stays in place, as `parsed` and `outcome`
// are asked for it later.
SourcePart SourceReads::read(SourceArchive& source, size_t index, const std::string& name)
{
    if (auto it = heard_.find(index); it != heard_.end() && it->second.read) return *it->second.read;
    // A record without a read may hold leftovers of an unfinished pass, such as a parse flag,
    // which must not mix with the new one.
    heard_.erase(index);
    const auto stream = source.open(index);
    if (_is_xml_part(name)) {
        if (const std::unique_ptr<PartCollector> collector = listen(name, index)) {
            TappedEntry tapped(*stream, *collector);
            try {
                _stream_xml(tapped, *collector);
                collector->finish();
            } catch (const EntryReadError&) {
                // An unreadable entry is not a parse failure: it goes up to read_source_parts,
                // which leaves the part out.
                throw;
            } catch (const std::exception&) {
                // The part does not parse, or its pass could not finish: the entry is read to
                // its end below all the same.
            }
        }
    }
    // Reached with bytes still unread when the part is no XML, had no collector or stopped parsing
    // midway.
    if (!stream->verified()) stream->drain();
    entry_read(index, *stream);
    // Made anew rather than taken from the record, which `entry_read` drops when it fails.
    return source_part(nullptr, index, *stream);
}

// False also for an entry nobody parsed, so callers have to rule out parts that are no XML first.
bool SourceReads::parsed(size_t index) const
{
    auto it = heard_.find(index);
    return it != heard_.end() && it->second.parsed;
}

// The pointer leads into the record and is good only as long as the record stays.
const PassOutcome* SourceReads::outcome(size_t index) const
{
    auto it = heard_.find(index);
    return it == heard_.end() || !it->second.outcome ? nullptr : &*it->second.outcome;
}

PartMap read_source_parts(const std::shared_ptr<SourceArchive>& source, SourceReads& reads,
                          RepairReport& report, const LogCallback& log)
{
    // Entries whose names the analysis found unsafe to unpack are left out, each with an action.
    std::set<std::string> unsafe;
    for (const Finding& f : report.findings)
        if (f.code == "UNSAFE_ENTRY_PATH") unsafe.insert(f.part);
    PartMap parts;
    std::set<std::string> sound;  // names whose entry in the map parses, or is no XML part
    const std::vector<ZipEntry>& entries = source->archive().entries();
    // Has to come before the first `read`, which trusts a record by its index alone.
    reads.keep_if_same(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (unsafe.count(entries[i].name)) {
            leave_out_unsafe_entry(entries[i].name, report, log);
            continue;
        }
        try {
            SourcePart part = reads.read(*source, i, entries[i].name);
            part.from = source;
            // A later entry of a name replaces an earlier one, which the report names, unless
            // the earlier one parses and the later one does not.
            const std::string& name = entries[i].name;
            // Asked after `read`, which fills the record for an entry not heard before.
            const bool parses = !_is_xml_part(name) || reads.parsed(i);
            if (parts.contains(name)) {
                // Of a name's two entries the first stays only when it is sound and the second is
                // not; sound then sound, broken then sound and broken then broken all end with the
                // second.
                if (sound.count(name) && !parses) {
                    skip_broken_duplicate(name, report, log);
                    continue;
                }
                note_replaced_duplicate(name, report);
            }
            parts.set_source(name, std::move(part));
            if (parses)
                sound.insert(name);
            else
                sound.erase(name);
        } catch (const EntryReadError& e) {
            // The exception comes before `set_source`, so an earlier readable entry of the same
            // name stays in the map.
            _log(log, "Pominięto nieczytelną część: " + entries[i].name + " (" + e.kind() + ")");
            add_action(report, {ActionType::unreadable_part_skipped, entries[i].name, {}});
        }
    }
    return parts;
}

namespace {

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// For actions whose log line is their own text; steps with another wording call `_log` and
// `add_action` themselves.
void say(const Action& action, RepairReport& report, const LogCallback& log)
{
    _log(log, action_text(action));
    add_action(report, action);
}

}  // namespace

// Nullopt, with nothing reported, when the part cannot be mended. Otherwise each kind of mend gets
// its action, in a fixed order.
std::optional<std::string> mend_xml_part(const std::string& name, std::string_view data, RepairReport& report,
                                         const LogCallback& log)
{
    std::optional<MendedPart> mended = mend_part(data);
    if (!mended) return std::nullopt;
    const XmlMends& m = mended->mends;
    if (m.recovered) add_action(report, {ActionType::xml_recovered, name, {}});
    if (!m.repeated_attributes.empty())
        say({ActionType::repeated_attributes_removed, name, {joined(m.repeated_attributes)}}, report, log);
    if (m.invalid_sequences)
        say({ActionType::invalid_bytes_replaced, name, {std::to_string(m.invalid_sequences)}}, report, log);
    if (m.recovered) _log(log, "Naprawiono XML: " + name);
    if (m.entities.doctype_removed) {
        add_action(report, {ActionType::doctype_removed, name, {}});
        // The action is added in any case, but the log line only when "Naprawiono XML" has not
        // already named the part.
        if (!m.recovered) _log(log, "Usunięto DOCTYPE z XML: " + name);
    }
    if (!m.entities.refused.empty())
        say({ActionType::entity_expansion_refused, name, {joined(m.entities.refused)}}, report, log);
    if (!m.entities.outside.empty())
        say({ActionType::outside_entities_dropped, name, {joined(m.entities.outside)}}, report, log);
    return std::move(mended->bytes);
}

// Judges one part and reports its mends, but changes nothing in `parts`: storing the bytes or
// removing the part is up to the caller, by the verdict.
XmlPartMend mend_xml_part_of(const PartMap& parts, const std::string& name, RepairReport& report,
                             const LogCallback& log)
{
    using Verdict = XmlPartMend::Verdict;
    // Above the bound a failing part is not given to the tree mend: it keeps its start or is left
    // out. A large part that does not fail goes on to the tree parse below like any other.
    if (PartBytes(parts, name).size() > recovery_bound()) {
        const LargePartMend large =
            mend_large_part([&]() -> std::unique_ptr<XmlByteSource> { return std::make_unique<PartBytes>(parts, name); });
        if (large.fails && !large.bytes) {
            say({ActionType::large_part_left_out, name, {std::to_string(PartBytes(parts, name).size())}}, report,
                log);
            return {Verdict::left_out, {}};
        }
        if (large.fails) {
            say({ActionType::large_part_start_kept,
                 name,
                 {std::to_string(large.kept), std::to_string(PartBytes(parts, name).size())}},
                report, log);
            return {Verdict::mended, std::move(*large.bytes)};
        }
    }
    try {
        const ParsedXml parsed = _safe_xml(parts.get(name));
        // A part that parses but has a document type declaration is not sound and goes on to be
        // mended.
        if (!parsed.doc->intSubset && !parsed.doc->extSubset) return {Verdict::sound, {}};
    } catch (const XmlParseError&) {
    }
    std::optional<std::string> mended = mend_xml_part(name, parts.get(name), report, log);
    if (!mended) return {Verdict::unmendable, {}};
    return {Verdict::mended, std::move(*mended)};
}

void recover_xml_parts(PartMap& parts, const SourceReads& reads, RepairReport& report, const LogCallback& log,
                       PartPlanCache& cache)
{
    // A copy, since the loop removes parts from the map.
    const std::vector<std::string> names = parts.names();
    for (const std::string& name : names) {
        if (!_is_xml_part(name)) continue;
        const SourcePart* from = parts.source_of(name);
        // An outcome describes the source's entry, so it counts only while the part still comes
        // from there. One that parsed but was not streamable, for example with a DOCTYPE, goes to
        // the tree as well.
        if (const PassOutcome* passed = from ? reads.outcome(from->index) : nullptr;
            passed && passed->streamable) {
            // The pass saw all the tree would hold, and the part parsed.
            if (passed->sheet || passed->counts)
                cache.put_plans(
                    name, parts.revision(name),
                    PartPlans{passed->sheet, passed->counts.value_or(CountPlan{}), passed->styles});
            continue;
        }
        // A part that failed its pass, or one whose pass could not see all: the tree decides.
        XmlPartMend mend = mend_xml_part_of(parts, name, report, log);
        // An unmendable part matches neither verdict and stays in the map as it is.
        if (mend.verdict == XmlPartMend::Verdict::mended) store_part(parts, name, std::move(mend.bytes), &cache);
        if (mend.verdict == XmlPartMend::Verdict::left_out) parts.remove(name);
    }
    parts.unload_unchanged();
}

// Packs the changed parts held as bytes that the Excel steps have nothing to correct in; those
// skipped keep their bytes.
void pack_final_parts(PartMap& parts, const std::string& kind, const PartPlanCache& cache)
{
    for (const std::string& name : parts.names()) {
        if (name == "[Content_Types].xml" || is_relationship_part(name)) continue;
        // A part still in the source costs nothing until it is written.
        if (!parts.holds_bytes(name) || parts.source_of(name)) continue;
        if (kind == "EXCEL") {
            if (name == "xl/calcChain.xml") continue;  // removed by the worksheet repair
            const bool sheet = is_worksheet_part(name);
            if (sheet || is_count_target(name)) {
                // Without plans for the part's current content nothing shows that it needs no
                // correction, so it stays unpacked. The plans of the source pass were made without
                // the styles part's format count, hence `holds_for_any_list`: a sheet whose
                // largest format index is 0 can be packed, while one with index 12 cannot, because
                // a list of 10 formats would still change it.
                const PartPlans* plans = cache.plans_of(parts, name);
                if (!plans || !plans->counts.fixes.empty() ||
                    (sheet &&
                     (!plans->sheet || plans->sheet->corrects() || !plans->sheet->holds_for_any_list())))
                    continue;
            }
        }
        parts.pack(name, pack_part(parts.get(name)));
    }
}

}  // namespace ostrevo
