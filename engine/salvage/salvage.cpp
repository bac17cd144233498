#include "engine/salvage/salvage.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/analysis/analysis.h"
#include "engine/analysis/entry_names.h"
#include "engine/analysis/excel_checks.h"
#include "engine/analysis/file_kind.h"
#include "engine/analysis/relationships.h"
#include "engine/repair/count_repair.h"
#include "engine/repair/left_out_entries.h"
#include "engine/repair/part_plan_cache.h"
#include "engine/repair/relationship_pruning.h"
#include "engine/repair/repair_driver.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/repair/source_parts.h"
#include "engine/repair/structure_repair.h"
#include "engine/repair/worksheet_repairs.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/salvage/records_after_damage.h"
#include "engine/salvage/scaffolding.h"
#include "engine/salvage/sheet_cells.h"
#include "engine/xml/kept_prefix.h"
#include "engine/xml/xml_mend.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_stream.h"
#include "engine/zip/resync_inflate.h"
#include "engine/zip/zip_reader.h"
#include "engine/zip/zip_scan.h"
#include "engine/zip/zip_writer.h"

namespace ostrevo {

namespace {

// The analysis of the source. The analysis reports a damaged directory or entry itself; a
// failure that still leaves it (the file's state cannot be learnt, memory runs out) becomes the
// report's finding, since reading the package is the salvage's job. The salvage is what the
// advice at the end of some findings points to, so its own report leaves that advice out.
// `heard` listens to the analysis' passes.
RepairReport analyze_source(const std::string& source, const LogCallback& log, SourcePasses& heard)
{
    try {
        RepairReport report = analyze_document(source, log, &heard);
        for (Finding& f : report.findings) f.message = without_salvage_advice(f.message);
        return report;
    } catch (const EngineError& e) {
        RepairReport report;
        report.source = normal_path(source);
        report.kind = _kind_for(report.source);
        if (report.kind == "UNKNOWN") throw;
        report.findings.push_back(
            {"ERROR", "ZIP_DAMAGED", damaged_container_message(e.what(), false), "", true});
        return report;
    }
}

void skip_entry(const std::string& name, const std::string& kind, RepairReport& report,
                const LogCallback& log)
{
    _log(log, "Pominięto nieczytelną część: " + name + " (" + kind + ")");
    add_action(report, {ActionType::unreadable_part_skipped, name, {}});
}

// The output of an entry's deflate data once `compressed` bytes of them had been read, or
// `compressed` itself for stored data.
uint64_t output_before(const ScannedEntry& e, uint64_t compressed)
{
    if (e.progress.empty()) return compressed;
    auto it =
        std::upper_bound(e.progress.begin(), e.progress.end(), compressed,
                         [](uint64_t c, const std::pair<uint64_t, uint64_t>& p) { return c < p.first; });
    return it == e.progress.begin() ? 0 : std::prev(it)->second;
}

// The compressed bytes of an entry read by the time its output reached `output`.
uint64_t compressed_by(const ScannedEntry& e, uint64_t output)
{
    if (e.progress.empty()) return output;
    auto it =
        std::lower_bound(e.progress.begin(), e.progress.end(), output,
                         [](const std::pair<uint64_t, uint64_t>& p, uint64_t o) { return p.second < o; });
    return it == e.progress.end() ? e.progress.back().first : it->first;
}

// How much of a damaged entry's output lies before its damage as far as can be told. A blank
// run in the compressed data ahead of the first failure is the damage itself, and everything
// before it is sound; otherwise the output is kept up to kDamageMargin compressed bytes before
// the first failure.
uint64_t trusted_length(const ScannedEntry& e, std::optional<uint64_t> failure)
{
    const std::optional<uint64_t> read =
        failure ? std::optional<uint64_t>(compressed_by(e, *failure)) : std::nullopt;
    uint64_t limit = e.data.size();
    if (e.blank_run && (!read || *e.blank_run <= *read))
        limit = output_before(e, *e.blank_run);
    else if (read)
        limit = *read > kDamageMargin ? output_before(e, *read - kDamageMargin) : 0;
    return std::min<uint64_t>(limit, e.data.size());
}

// What the salvage makes of one scanned entry: the data it keeps, how far they can be
// trusted, and what it reports for them.
struct Candidate
{
    std::string name;
    std::string data;
    // Where the data lie in the scanned file, for data that read whole and are not held.
    std::optional<ScannedData> location;
    // 3 intact; 2 only one header's checksum is wrong; 1 the data are not confirmed: kept
    // whole with a checksum that does not match, or a prefix; 0 nothing usable.
    int rank = 0;
    bool cut = false;      // a prefix of the part
    bool suspect = false;  // the data may hold damage
    std::optional<Action> action;
    std::string line;
    std::string fault;  // for rank 0: why nothing is usable
    bool budget_reached = false;  // a budget of the scan stopped the reading of the entry
    // Records found behind the damage and added to the kept start.
    std::optional<Action> records_action;
};

void keep(Candidate& c, std::string data, int rank, std::optional<Action> action, std::string line)
{
    c.data = std::move(data);
    c.rank = rank;
    c.action = std::move(action);
    c.line = std::move(line);
}

// Keeps the entry's data whole, held or where they lie in the file.
void keep_whole(Candidate& c, ScannedEntry& e, int rank, std::optional<Action> action, std::string line)
{
    c.location = e.location;
    keep(c, std::move(e.data), rank, std::move(action), std::move(line));
}

Action unconfirmed_action(const std::string& name) { return {ActionType::unconfirmed_part_kept, name, {}}; }

// The start of a cut part, with the size the entry declares when that is larger.
Action cut_action(const std::string& name, uint64_t kept, const ScannedEntry& e)
{
    if (e.size_known && e.declared_size > kept)
        return {ActionType::cut_part_start_kept_of,
                name,
                {std::to_string(kept), std::to_string(e.declared_size)}};
    return {ActionType::cut_part_start_kept, name, {std::to_string(kept)}};
}

// The output of a damaged part's deflate data read on behind their damage, for a worksheet or
// a Word body whose kept start holds the sheet's data or the body: from the compressed byte at
// which the output first fails, the stream sound up to its trusted output or a blank run. When
// that gives one run to the stream's end and the headers give the part's size, the run ends
// where the part does, and the bytes it copies from ahead of its start are filled in from the
// `trusted` bytes of the output before the damage, where those reach.
struct ReadOn
{
    std::vector<ResyncedRun> runs;
    bool placed = false;  // one run, placed at the part's end
};

ReadOn read_on(const ScannedEntry& e, std::string_view file, uint64_t kept, uint64_t failure,
               uint64_t trusted)
{
    const std::string_view start = std::string_view(e.data).substr(0, static_cast<size_t>(kept));
    if (e.packed_size == 0 || e.packed_offset > file.size() ||
        e.packed_size > file.size() - e.packed_offset ||
        (start.find("sheetData") == std::string_view::npos && start.find("body") == std::string_view::npos))
        return {};
    const uint64_t failed = compressed_by(e, failure);
    const uint64_t sound = e.blank_run && *e.blank_run <= failed ? *e.blank_run
                           : failed > kDamageMargin              ? failed - kDamageMargin
                                                                 : 0;
    ResyncLimits limits;
    limits.max_output =
        std::min<uint64_t>(limits.max_output, std::max<uint64_t>(e.declared_size, e.data.size()) * 2);
    ReadOn out;
    out.runs = inflate_after_damage(
        file.substr(static_cast<size_t>(e.packed_offset), static_cast<size_t>(e.packed_size)), failed, limits,
        sound);
    if (out.runs.size() == 1 && out.runs.front().reached_end && e.size_known) {
        ResyncedRun& run = out.runs.front();
        trusted = std::min<uint64_t>(trusted, e.data.size());
        if (e.declared_size >= trusted + run.bytes.size()) {
            fill_in_from_before(run, std::string_view(e.data).substr(0, static_cast<size_t>(trusted)),
                                e.declared_size - run.bytes.size() - trusted);
            out.placed = true;
        }
    }
    return out;
}

// The whole records of a damaged part's output that lie far enough behind its damage: behind
// the first failure or the blank run, and, in a stream that broke off, kDamageMargin compressed
// bytes before the break; then those of the output read on behind the damage.
std::optional<RecordsAfterDamage> records_after(const ScannedEntry& e, std::string_view file, uint64_t kept,
                                                std::optional<uint64_t> failure, uint64_t trusted)
{
    uint64_t damage = failure.value_or(0);
    if (e.blank_run) damage = std::max(damage, output_before(e, *e.blank_run));
    uint64_t until = e.data.size();
    if (e.broke_off) {
        const uint64_t read = compressed_by(e, e.data.size());
        until = read > kDamageMargin ? output_before(e, read - kDamageMargin) : 0;
    }
    // The output read on follows the output of a stream that broke off. Of one that decoded on
    // to its end it may take the place of the output behind the damage, which holds the same
    // records garbled or out of place, when it is placed at the part's end: of the two, the one
    // that gives more records is taken.
    std::optional<RecordsAfterDamage> decoded =
        records_after_damage(e.data, kept, damage + kRecordSearchMargin, until);
    const ReadOn more = read_on(e, file, kept, damage, trusted);
    if (!e.broke_off && !more.placed) return decoded;
    std::vector<std::string_view> pieces;
    for (const ResyncedRun& run : more.runs) pieces.emplace_back(run.bytes);
    std::optional<RecordsAfterDamage> behind =
        records_after_damage(e.data, kept, damage + kRecordSearchMargin, e.broke_off ? until : 0, pieces);
    if (!decoded || (behind && behind->markup.size() > decoded->markup.size())) return behind;
    return decoded;
}

// An XML part whose data are cut off (`ended` false) or came out other than recorded. A
// stream that ended and whose markup holds throughout tells nothing about where its damage
// lies: it is kept whole, unconfirmed. So is one whose markup fails only where the mend of
// both repairs sets it right (a repeated attribute, bytes that are no UTF-8), which the XML
// step then mends. Otherwise what lies before the damage is kept, cut back to the last whole
// record.
void judge_xml(Candidate& c, ScannedEntry& e, bool ended, std::string_view file)
{
    std::optional<uint64_t> failure = first_markup_error(e.data, ended);
    if (failure && ended && !e.broke_off && !e.blank_run) {
        XmlMends mends;
        const std::optional<std::string> mended = mend_bytes(e.data, mends);
        if (mended && !first_markup_error(*mended, true)) failure.reset();
    }
    if (e.broke_off) failure = std::min<uint64_t>(failure.value_or(e.data.size()), e.data.size());
    const bool damaged = failure || e.blank_run;
    if (!damaged && ended) {
        c.suspect = true;
        keep(c, std::move(e.data), 1, unconfirmed_action(c.name),
             "Zachowano część z błędną sumą CRC: " + c.name);
        return;
    }
    const uint64_t trusted = damaged ? trusted_length(e, failure) : e.data.size();
    const uint64_t kept = whole_record_prefix(e.data, trusted);
    if (kept == 0) {
        c.fault = e.state == ScannedEntry::State::truncated ? "Truncated"
                  : e.broke_off                             ? "DataError"
                                                            : "BadCRC";
        return;
    }
    std::optional<RecordsAfterDamage> records;
    if (damaged) records = records_after(e, file, kept, failure, trusted);
    // The rows or paragraphs of the kept start close ahead of the damage may be garbled though
    // their markup holds. Unless a blank run says where the damage begins, they are unconfirmed,
    // and the action that names records kept behind the damage names the first of them instead.
    const bool located = e.blank_run && (!failure || *e.blank_run <= compressed_by(e, *failure));
    std::optional<FirstRecord> near;
    if (failure && !located)
        near = first_record_from(std::string_view(e.data).substr(0, static_cast<size_t>(kept)),
                                 *failure > kDamageLead ? *failure - kDamageLead : 0);
    e.data.resize(kept);
    c.cut = true;
    if (!damaged) {
        keep(c, std::move(e.data), 1, cut_action(c.name, kept, e),
             "Zachowano początek uciętej części: " + c.name);
        return;
    }
    if (records || near) {
        if (records) e.data += records->markup;
        const bool paragraphs = near ? near->paragraphs : records->paragraphs;
        c.records_action =
            Action{paragraphs ? ActionType::unconfirmed_paragraphs_kept : ActionType::unconfirmed_rows_kept,
                   c.name,
                   {std::to_string(near ? near->number : records->first)}};
    }
    c.suspect = true;
    keep(c, std::move(e.data), 1, Action{ActionType::damaged_part_start_kept, c.name, {std::to_string(kept)}},
         "Zachowano początek uszkodzonej części: " + c.name);
}

// Parts that the salvage rebuilds from the parts present, or that readers do without (their
// own defaults take over): a copy of one whose data are not confirmed is worse than none.
// The content types and the package's and main part's relationships are rebuilt; a lost
// styles part becomes a minimal one; themes, properties, the calculation chain, the Word
// settings and font table, and charts (which readers refuse cut short) are left out.
bool replaceable(const std::string& name)
{
    static const std::set<std::string> exact = {
        "[Content_Types].xml",          "_rels/.rels",       "xl/_rels/workbook.xml.rels",
        "word/_rels/document.xml.rels", "xl/styles.xml",     "word/styles.xml",
        "word/stylesWithEffects.xml",   "xl/calcChain.xml",  "word/settings.xml",
        "word/webSettings.xml",         "word/fontTable.xml"};
    if (exact.count(name)) return true;
    for (const char* folder : {"docProps/", "xl/theme/", "word/theme/", "xl/charts/", "word/charts/"})
        if (name.rfind(folder, 0) == 0 && _is_xml_part(name)) return true;
    return false;
}

// Of these a prefix is still worth keeping: a cut styles part is completed to what the sheets
// use; the sound start of the content types is completed, and that of a relationship part
// binds its first parts the way the source did, which a rebuilt one may not.
bool prefix_kept(const Candidate& c)
{
    if (c.name == "xl/styles.xml" || c.name == "word/styles.xml") return true;
    return !c.suspect && (c.name == "[Content_Types].xml" || is_relationship_part(c.name));
}

// Leaves out the data of a replaceable part that are not confirmed.
void drop_if_replaceable(Candidate& c, const char* fault)
{
    if (c.rank != 1 || !replaceable(c.name) || (c.cut && prefix_kept(c))) return;
    c = Candidate{c.name, "", std::nullopt, 0, false, false, std::nullopt, "", fault, c.budget_reached, std::nullopt};
}

Candidate judge_entry(ScannedEntry& e, std::string_view file)
{
    Candidate c;
    c.name = e.name;
    c.budget_reached = e.budget_reached;
    const bool xml = _is_xml_part(e.name);
    switch (e.state) {
        case ScannedEntry::State::intact:
            keep_whole(c, e, 3, std::nullopt, "");
            break;
        case ScannedEntry::State::bad_crc:
            // Only the other header's checksum, where it matches, confirms the data; the
            // recorded sizes alone do not rule out a damaged byte.
            if (e.data_verified)
                keep_whole(c, e, 2, Action{ActionType::checksum_part_kept, e.name, {}},
                           "Zachowano część z błędną sumą CRC: " + e.name);
            else if (xml)
                judge_xml(c, e, true, file);
            else {
                c.suspect = true;
                keep_whole(c, e, 1, unconfirmed_action(e.name), "Zachowano część z błędną sumą CRC: " + e.name);
            }
            break;
        case ScannedEntry::State::truncated:
            if (e.data.empty()) {
                c.fault = "Truncated";
            } else if (xml) {
                judge_xml(c, e, false, file);
            } else {
                c.cut = true;
                const uint64_t kept = e.data.size();
                keep(c, std::move(e.data), 1, cut_action(e.name, kept, e),
                     "Zachowano początek uciętej części: " + e.name);
            }
            break;
        case ScannedEntry::State::damaged:
            judge_xml(c, e, !e.broke_off, file);
            break;
        case ScannedEntry::State::unreadable:
            c.fault = e.fault;
            break;
    }
    drop_if_replaceable(c, e.state == ScannedEntry::State::truncated ? "Truncated"
                           : e.broke_off                             ? "DataError"
                                                                     : "BadCRC");
    return c;
}

// A name with control characters comes from a damaged header: no part is named so, and the
// writer cannot store it.
bool damaged_name(const std::string& name)
{
    if (name.empty()) return true;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string printable(const std::string& name)
{
    std::string out = name;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// Leaves out the entries whose names would leave the package or fold into another part's file
// when a program unpacks the copy, each with an action. The parts reached by name are the
// content types and the targets of the relationship parts that parse.
void leave_out_unsafe_entries(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    const std::vector<std::string> names = parts.names();
    std::set<std::string> reached = {"[Content_Types].xml"};
    for (const std::string& name : names) {
        if (!is_relationship_part(name)) continue;
        try {
            const ParsedXml parsed = _safe_xml(parts.get(name));
            const std::set<std::string> targets = _relationship_targets(name, parsed.root);
            reached.insert(targets.begin(), targets.end());
        } catch (const XmlParseError&) {
        }
    }
    const std::set<std::string> unsafe = unsafe_entry_names(names, reached);
    for (const std::string& name : names) {
        if (!unsafe.count(name)) continue;
        parts.remove(name);
        leave_out_unsafe_entry(name, report, log);
    }
}

// Says that a budget of the scan stopped the reading of an entry: what lies behind that point
// went unread and the entry is taken as cut off there.
void note_budget_reached(const std::string& name, RepairReport& report, const LogCallback& log)
{
    Action action{ActionType::reading_budget_reached, name, {}};
    _log(log, action_text(action));
    add_action(report, std::move(action));
}

// Sees a pass through and nothing else.
class NoHandler : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag&) override {}
    void end_element(int) override {}
};

// True when the data a candidate keeps of an XML part parse strictly to their end.
bool parses(const Candidate& c, const ZipScan& scan)
{
    try {
        std::string read;
        if (c.data.empty() && c.location) read = scan.file->read(scan.file->add(c.name, *c.location));
        XmlMemorySource bytes(c.data.empty() ? std::string_view(read) : std::string_view(c.data));
        NoHandler none;
        _stream_xml(bytes, none);
        return true;
    } catch (...) {
        return false;
    }
}

// The package in memory from what the scan recovered, with what the salvage knows of each
// part's data.
struct Recovered
{
    PartMap parts;
    std::set<std::string> source_names;  // every name seen
    std::set<std::string> cut;           // parts kept as a prefix
    std::set<std::string> suspect;       // parts whose data may hold damage
};

// A name keeps the place of its first entry and the best of its entries: of an XML part one whose
// data parse before one whose data do not; then an intact one before one confirmed by a single
// header, before one whose data are not confirmed; of equals the last. Each other usable entry
// of the name is named in an action.
Recovered take_entries(ZipScan& scan, RepairReport& report, const LogCallback& log)
{
    if (!scan.directory_sound) {
        _log(log, "Odbudowano spis wpisów ZIP z nagłówków lokalnych");
        add_action(report, {ActionType::directory_rebuilt, "", {}});
    }
    Recovered out;
    std::vector<Candidate> candidates;
    std::map<std::string, size_t> best;  // name -> index of its chosen candidate
    std::vector<std::string> order;      // names in the order of their first entry
    std::map<std::string, std::vector<size_t>> usable;  // name -> its candidates with usable data
    for (ScannedEntry& e : scan.entries) {
        if (damaged_name(e.name)) {
            _log(log, "Pominięto część o uszkodzonej nazwie: " + printable(e.name));
            add_action(report, {ActionType::damaged_name_skipped, printable(e.name), {}});
            continue;
        }
        if (out.source_names.insert(e.name).second) order.push_back(e.name);
        candidates.push_back(judge_entry(
            e, scan.file ? std::string_view(scan.file->data(), scan.file->size()) : std::string_view()));
        e = ScannedEntry();
        if (candidates.back().rank > 0) usable[candidates.back().name].push_back(candidates.size() - 1);
        const auto it = best.find(candidates.back().name);
        if (it == best.end() || candidates.back().rank >= candidates[it->second].rank)
            best[candidates.back().name] = candidates.size() - 1;
    }
    // Of an XML part that stands more than once, a sound entry outlasts broken ones.
    std::set<size_t> broken;
    for (const auto& [name, of_name] : usable) {
        if (of_name.size() < 2 || !_is_xml_part(name)) continue;
        size_t chosen = of_name.front();
        bool chosen_parses = false;
        for (const size_t i : of_name) {
            const bool ok = parses(candidates[i], scan);
            if (!ok) broken.insert(i);
            if (ok > chosen_parses || (ok == chosen_parses && candidates[i].rank >= candidates[chosen].rank)) {
                chosen = i;
                chosen_parses = ok;
            }
        }
        best[name] = chosen;
    }
    for (const std::string& name : order) {
        Candidate& c = candidates[best.at(name)];
        if (c.budget_reached) note_budget_reached(name, report, log);
        if (c.rank == 0) {
            skip_entry(name, c.fault, report, log);
            continue;
        }
        // Each other usable entry of the name is left out for the chosen one, which the report says:
        // a later broken one for a sound one as such.
        for (const size_t i : usable[name]) {
            if (i == best.at(name)) continue;
            if (i > best.at(name) && broken.count(i) && !broken.count(best.at(name)))
                skip_broken_duplicate(name, report, log);
            else
                note_replaced_duplicate(name, report);
        }
        if (c.action) add_action(report, std::move(*c.action));
        if (!c.line.empty()) _log(log, c.line);
        if (c.records_action) {
            _log(log, action_text(*c.records_action));
            add_action(report, std::move(*c.records_action));
        }
        if (c.cut) out.cut.insert(name);
        if (c.suspect) out.suspect.insert(name);
        if (c.location)
            out.parts.set_source(name, scan.file->part(scan.file, scan.file->add(name, *c.location)));
        else
            out.parts.set(name, std::move(c.data));
    }
    for (const std::string& name : scan.lost_names) {
        out.source_names.insert(name);
        if (!out.parts.contains(name)) skip_entry(name, "BadZipFile", report, log);
    }
    if (scan.outside_bytes) {
        const std::string n = std::to_string(scan.outside_bytes);
        _log(log, "Pominięto " + n + " bajtów spoza archiwum ZIP");
        add_action(report, {ActionType::outside_bytes_skipped, "", {n}});
    }
    if (scan.stray_bytes) {
        const std::string n = std::to_string(scan.stray_bytes);
        _log(log, "Pominięto " + n + " bajtów spoza wpisów ZIP");
        add_action(report, {ActionType::stray_bytes_skipped, "", {n}});
    }
    return out;
}

// What the one pass over each worksheet still in the source told the later steps that read
// every sheet: the worksheet check's verdicts with what the removal of references looks for,
// and the worksheet and count repairs' plans. The analysis of the source made that pass over
// the parts kept as it read them.
struct SheetPasses
{
    SourcePasses heard;
    KnownSheets known;
    PartPlanCache plans;
};

// True when a part still in the source parses strictly in a pass that sees all its tree would
// hold, which has no document type declaration: it keeps its bytes as they are, unread. The
// pass over a worksheet also serves the later steps that read every sheet.
bool passes_unread(const PartMap& parts, const std::string& name, SheetPasses& passes)
{
    const auto keep = [&](SheetPass& pass) {
        if (!pass.passed) return false;
        if (!is_worksheet_part(name)) return true;
        const uint64_t revision = parts.revision(name);
        passes.known[name] = {revision, pass.quiet, pass.cells, std::move(pass.relationship_ids)};
        if (pass.plans)
            passes.plans.put_plans(name, revision,
                                   PartPlans{pass.plans->sheet, pass.plans->counts, std::nullopt});
        return true;
    };
    // The analysis' pass over the same data tells what a pass here would.
    if (std::optional<SheetPass> heard = passes.heard.take(parts, name)) return keep(*heard);
    if (!is_worksheet_part(name))
        return proven_in_source(parts, name, [](XmlByteSource& bytes) {
            NoHandler none;
            return passes_whole(bytes, none);
        });
    return proven_in_source(parts, name, [&](XmlByteSource& bytes) {
        SheetPass pass = sheet_pass(name, bytes);
        return keep(pass);
    });
}

// Every XML part comes out parsing strictly and without a document type declaration: one
// that parses keeps its bytes unless it declares a document type; one that does not, or does,
// is mended by the rule of both repairs; one that cannot be mended leaves the package.
void salvage_xml_parts(PartMap& parts, RepairReport& report, const LogCallback& log, SheetPasses& passes)
{
    for (const std::string& name : parts.names()) {
        if (!_is_xml_part(name) || passes_unread(parts, name, passes)) continue;
        XmlPartMend mend = mend_xml_part_of(parts, name, report, log);
        if (mend.verdict == XmlPartMend::Verdict::sound) continue;
        if (mend.verdict == XmlPartMend::Verdict::mended) {
            parts.set(name, std::move(mend.bytes));
            continue;
        }
        parts.remove(name);
        if (mend.verdict == XmlPartMend::Verdict::left_out) continue;
        add_action(report, {ActionType::unrecoverable_xml_removed, name, {}});
        _log(log, "Usunięto nieodzyskiwalny XML: " + name);
    }
}

}  // namespace

ScannedParts read_scanned_parts(ZipScan& scan, RepairReport& report, const LogCallback& log)
{
    Recovered recovered = take_entries(scan, report, log);
    return {std::move(recovered.parts), std::move(recovered.cut)};
}

RepairReport salvage(const std::string& source, const std::string& output, const LogCallback& log,
                     uint64_t held_budget)
{
    ZipScan scan;
    // What the scan recovered, with what the salvage knows of each part's data, kept for the
    // steps while they work on its package.
    Recovered recovered;
    SheetPasses passes;

    RepairRun run;
    run.analyse = [&](const std::string& source, const LogCallback& log) {
        return analyze_source(source, log, passes.heard);
    };
    // A mail attachment saved as base64 text is decoded before the scan; the bytes decoded are
    // the package the salvage reads.
    bool decoded = false;
    run.has_package = [&](const std::string& source, const RepairReport& report) {
        if (!kind_rebuildable(report, Rebuild::salvage)) return false;
        if (has_finding(report, "FILE_ENCODED_ATTACHMENT")) {
            std::optional<std::string> bytes = decode_encoded_attachment(source);
            if (!bytes) return false;
            scan = scan_zip_bytes(std::move(*bytes), held_budget);
            decoded = true;
            // The decoded package is no file the analysis read.
            passes.heard.forget();
            passes.heard.forget_scans();
        } else {
            scan = scan_zip(source, held_budget);
        }
        return !(scan.entries.empty() && scan.lost_names.empty());
    };
    run.read = [&](const std::string&, RepairReport& report, const LogCallback& log) {
        if (decoded) {
            Action action{ActionType::attachment_decoded, "", {}};
            _log(log, action_text(action));
            add_action(report, std::move(action));
        }
        recovered = take_entries(scan, report, log);
        scan = ZipScan();
        return std::move(recovered.parts);
    };
    // Parts in the scanned file are read again where a step looks at them; what a step read and
    // left unchanged goes from memory before the next one.
    run.steps = {
        [&](PartMap& parts, RepairReport& report, const LogCallback& log) {
            salvage_xml_parts(parts, report, log, passes);
            // What the analysis' passes told of parts the salvage did not keep as they were
            // serves no later step.
            passes.heard.forget();
        },
        unload_unchanged_parts,
        [](PartMap& parts, RepairReport& report, const LogCallback& log) {
            leave_out_unsafe_entries(parts, report, log);
        },
        [](PartMap& parts, RepairReport& report, const LogCallback& log) {
            adopt_case_shifted_parts(parts, report, log);
        },
        repair_structural_parts,
        [&](PartMap& parts, RepairReport& report, const LogCallback& log) {
            complete_cut_parts(parts, recovered.cut, report, log);
        },
        [&](PartMap& parts, RepairReport& report, const LogCallback& log) {
            rebuild_main_part(parts, report.kind, recovered.source_names, report, log);
        },
        [&](PartMap& parts, RepairReport& report, const LogCallback& log) {
            if (report.kind == "EXCEL")
                validate_worksheets(parts, recovered.suspect, report, log, &passes.known);
        },
        unload_unchanged_parts,
        [&](PartMap& parts, RepairReport& report, const LogCallback& log) {
            rebuild_scaffolding(parts, report.kind, recovered.source_names, recovered.cut, report, log);
        },
        unload_unchanged_parts,
        [&](PartMap& parts, RepairReport& report, const LogCallback& log) {
            if (report.kind == "EXCEL") {
                // The plans of the first pass serve both repairs; the worksheet repair leaves its
                // count results for sheets it parsed to the count repair, which reads no sheet again.
                // Formats past the styles' list are left to the salvage's own step, which runs later.
                repair_excel_parts(parts, report, log, &passes.plans, PastFormats::leave);
                repair_count_attributes(parts, report, log, &passes.plans);
            }
        },
        unload_unchanged_parts,
        [](PartMap& parts, RepairReport& report, const LogCallback& log) {
            if (report.kind == "EXCEL") drop_pivot_tables_without_cache(parts, report, log);
        },
        [](PartMap& parts, RepairReport& report, const LogCallback& log) {
            _repair_relationships(parts, report, log);
        },
        [](PartMap& parts, RepairReport& report, const LogCallback& log) {
            use_exact_relationship_targets(parts, report, log);
        },
        unload_unchanged_parts,
        [&](PartMap& parts, RepairReport& report, const LogCallback& log) {
            drop_references_to_missing_parts(parts, report.kind, report, log, &passes.known);
        },
        unload_unchanged_parts,
        [&](PartMap& parts, RepairReport& report, const LogCallback& log) {
            settle_content_types(parts, report.kind, ascii_lower(split_stem_suffix(file_name_of(source)).suffix),
                                 report, log);
        },
    };
    // The copy's analysis takes the source analysis' passes over the parts copied as they were.
    run.known_scans = [&](const PartMap& parts, const KnownStreams& copied) {
        return passes.heard.known_scans(parts, copied);
    };
    run.release = [&] {
        recovered = Recovered();
        passes.heard.forget_scans();
    };
    // Said only of a copy whose analysis found no error; the driver says what a copy with errors is.
    run.saved_line = [](const std::string& name, const RepairReport&) {
        return "Zapisano ocalony plik: " + name + "; analiza kopii nie wykryła błędów.";
    };
    return run_repair(source, output, log, run);
}

}  // namespace ostrevo
