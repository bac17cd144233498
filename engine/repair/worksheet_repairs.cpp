// Worksheet repairs: the calculation chain goes (the spreadsheet application rebuilds it), and
// every worksheet gets sane filter ranges, panes, merges, dimension and cell formats.
#include "engine/repair/worksheet_repairs.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/analysis/excel_checks.h"
#include "engine/analysis/package.h"
#include "engine/platform/ordered_jobs.h"
#include "engine/repair/count_repair.h"
#include "engine/repair/part_bytes.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo {

namespace {

const std::string CALC_CHAIN = "xl/calcChain.xml";
const std::string CONTENT_TYPES = "[Content_Types].xml";

// The rule that drops the content-type declarations of the calculation chain: the root's
// children whose PartName names it, each with the text after it.
class CalcChainDeclarations : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag& t) override
    {
        const size_t element = next_++;
        if (t.depth != 1) return;
        std::string scratch;
        std::string_view name;
        if (t.attr_view("PartName", scratch, name) && name == "/" + CALC_CHAIN) plan.drop(element);
    }
    void end_element(int) override {}

    EditPlan plan;

  private:
    size_t next_ = 0;
};

// The plan of the calculation chain's declarations over `source`, or nullopt when a pass
// cannot take it.
std::optional<EditPlan> plan_calc_chain_declarations(XmlByteSource& source)
{
    CalcChainDeclarations rule;
    if (!passes_whole(source, rule)) return std::nullopt;
    return std::move(rule.plan);
}

// Drops the content-type declarations of the calculation chain. A part that does not parse,
// or any other failure here, leaves the part as it was.
void drop_calc_chain_declaration(PartMap& parts, PartPlanCache* cache)
{
    if (!parts.contains(CONTENT_TYPES) || parts.get(CONTENT_TYPES).empty()) return;
    try {
        std::optional<std::string> content;
        PartBytes bytes(parts, CONTENT_TYPES);
        if (std::optional<EditPlan> plan = plan_calc_chain_declarations(bytes)) {
            if (plan->empty()) return;
            content = rewritten(parts, CONTENT_TYPES, *plan);
        }
        if (!content) {
            const std::optional<std::string> tree = tree_bytes(parts.get(CONTENT_TYPES));
            if (!tree) return;
            CalcChainDeclarations rule;
            if (!tree_passes(*tree, rule) || rule.plan.empty()) return;
            const EditPlan& plan = rule.plan;
            XmlMemorySource source(*tree);
            content = apply_plan(source, plan, tree->size());
        }
        store_part(parts, CONTENT_TYPES, std::move(*content), cache);
    } catch (const std::exception&) {
    }
}

// The number of cell formats the styles part lists, from the plans of its pass when `cache`
// holds them; nullopt, and nothing read, when the sheets' format indexes are left as they are.
std::optional<long long> listed_formats(const PartMap& parts, const PartPlanCache* cache, PastFormats formats)
{
    static const std::string STYLES = "xl/styles.xml";
    if (formats == PastFormats::leave) return std::nullopt;
    const PartPlans* known = cache ? cache->plans_of(parts, STYLES) : nullptr;
    return known && known->styles ? known->styles->listed : listed_cell_formats(parts, STYLES);
}

// One sheet as the calling thread hands it to a job: its content, the plans of a pass over
// exactly that content when one was made, and whether the count repair would deflate it once
// done (a part held in memory and no longer in the source).
struct SheetJob
{
    std::string part;
    HeldPartView view;
    const PartPlans* known = nullptr;
    bool packable = false;
};

// What the worksheet repair and then the count repair make of one sheet, computed apart from
// the map: the plans of a pass made here over the sheet as it was, the worksheet repair's
// actions and content when it corrects the sheet, and, when asked for, the count repair's
// result for the sheet as the worksheet repair leaves it, with the final content deflated.
struct SheetOutcome
{
    std::optional<SheetPlans> planned;
    std::vector<Action> actions;
    std::optional<std::string> content;
    std::optional<PartEdit> counted;
};

// True when the count repair finds nothing to set in a sheet written with the worksheet plan of
// `plans`: the plan drops only panes, which no counted collection holds, and members of the
// first merge collection, whose count it sets itself or which it drops whole; the other
// collections keep their members, so their counts stand as the pass found them, right unless the
// count plan of the same pass sets them.
bool counts_settled(const SheetPlans& plans)
{
    for (const CountFix& fix : plans.counts.fixes) {
        const ElementEdit* edit = plans.sheet.edits.of(fix.element);
        if (fix.local != "mergeCells" || !edit) return false;
        const bool count_set =
            std::any_of(edit->set.begin(), edit->set.end(), [](const auto& a) { return a.first == "count"; });
        if (!edit->drop && !count_set) return false;
    }
    return true;
}

// The worksheet repair of one sheet, `formats` the cell formats the styles part lists.
SheetOutcome correct_sheet(const SheetJob& job, std::optional<long long> formats)
{
    SheetOutcome out;
    std::optional<SheetPlans> plans;
    const PartPlans* known = job.known;
    if (known && known->sheet && (known->sheet->holds_for_any_list() || known->sheet->holds_for(formats))) {
        plans = SheetPlans{*known->sheet, known->counts};
    } else {
        plans = plan_sheet(job.part, *job.view.open(), formats);
        out.planned = plans;
    }
    if (plans) {
        if (!plans->sheet.corrects()) return out;
        out.content = rewritten(job.view, plans->sheet.edits);
        if (out.content && counts_settled(*plans)) out.counted = PartEdit{};
    }
    if (!out.content) {
        // A pass cannot take the sheet as it is: the rule reads its tree's bytes.
        const std::optional<std::string> tree = tree_bytes(job.view.bytes());
        if (!tree) return out;  // broken XML was reported by the analysis
        plans = plan_sheet_of_tree(job.part, *tree, formats);
        if (!plans) return out;
        if (!plans->sheet.corrects()) {
            // The count repair that follows takes its result for the sheet from here.
            out.counted = counted_from(job.part, *tree, plans->counts);
            return out;
        }
        XmlMemorySource source(*tree);
        out.content = apply_plan(source, plans->sheet.edits, tree->size());
    }
    out.actions = plans->sheet.actions;
    return out;
}

// The worksheet repair of one sheet and, when `count` is set, the count repair of what it
// leaves, deflated when `pack` is set and the count repair would deflate it, and then read by
// the analysis' pass when `scan` is set.
SheetOutcome repair_sheet(const SheetJob& job, std::optional<long long> formats, bool count, bool pack,
                          bool scan)
{
    SheetOutcome out = correct_sheet(job, formats);
    if (!count) return out;
    if (!out.counted) {
        if (out.content) {
            out.counted = count_part(job.part, HeldPartView(*out.content), nullptr);
        } else {
            std::optional<PartPlans> planned;
            if (out.planned) planned = PartPlans{out.planned->sheet, out.planned->counts, std::nullopt};
            out.counted = count_part(job.part, job.view, planned ? &*planned : job.known);
        }
    }
    if (!out.counted || !pack) return out;
    const std::string* final = out.counted->content ? &*out.counted->content
                               : out.content        ? &*out.content
                               : job.packable       ? &job.view.bytes()
                                                    : nullptr;
    if (!final) return out;
    out.counted->packed = pack_part(*final);
    if (scan) out.counted->scan = written_scan(job.part, *final, *out.counted->packed);
    return out;
}

// Each lane's own readers of the source archives, opened by the lane's thread when a job of it
// first reads a part still in the source.
class LaneReaders
{
  public:
    explicit LaneReaders(unsigned lanes) : lanes_(lanes) {}

    // The reader of `source` for `lane`: null for the calling thread's lane, which reads through
    // the map's own archive; nullopt when the lane cannot open the archive again.
    std::optional<PartSource*> reader(unsigned lane, PartSource& source)
    {
        if (lane == 0) return nullptr;
        auto& readers = lanes_[lane];
        auto it = readers.find(&source);
        if (it == readers.end()) it = readers.emplace(&source, source.reopen()).first;
        if (!it->second) return std::nullopt;
        return it->second.get();
    }

  private:
    std::vector<std::unordered_map<PartSource*, std::unique_ptr<PartSource>>> lanes_;
};

}  // namespace

void repair_excel_parts(PartMap& parts, RepairReport& report, const LogCallback& log, PartPlanCache* cache,
                        PastFormats past_formats)
{
    if (parts.remove(CALC_CHAIN)) {
        if (cache) cache->invalidate(CALC_CHAIN);
        add_action(report, {ActionType::calc_chain_removed, CALC_CHAIN, {}});
        _log(log, "Usunięto calcChain.xml.");
    }
    drop_calc_chain_declaration(parts, cache);

    std::vector<std::string> sheets;
    for (const auto& [name, content] : parts.items())
        if (is_worksheet_part(name)) sheets.push_back(name);
    std::sort(sheets.begin(), sheets.end());

    // The sheets are independent of each other: their repairs run as jobs on the process's pool
    // when they are large enough to share, each taken up here in the sheets' order, so that the
    // report, the log and the bytes are those of one thread. Only the jobs read the sheets;
    // nothing else touches the map meanwhile but the taking up of a job done.
    std::vector<SheetJob> jobs;
    uint64_t total = 0, largest = 0;
    for (const std::string& part : sheets) {
        if (parts.is_packed(part)) continue;  // packed because no step changes it
        SheetJob& job = jobs.emplace_back(SheetJob{part, HeldPartView(parts, part), nullptr, false});
        job.known = cache ? cache->plans_of(parts, part) : nullptr;
        job.packable = !parts.source_of(part);
        total += job.view.size();
        largest = std::max(largest, job.view.size());
    }
    if (jobs.empty()) return;
    const std::optional<long long> formats = listed_formats(parts, cache, past_formats);
    const bool count = cache != nullptr;
    const bool pack = cache && cache->pack_when_final;
    const bool scan = pack && cache->scan_when_packed;
    const unsigned threads = threads_for_parts(jobs.size(), total, largest);
    if (threads > 1) xml_library_ready();  // before any worker parses
    LaneReaders readers(threads);

    const std::function<std::optional<SheetOutcome>(size_t, unsigned)> work = [&](size_t i, unsigned lane) {
        SheetJob& job = jobs[i];
        if (const SourcePart* source = job.view.source()) {
            const std::optional<PartSource*> reader = readers.reader(lane, *source->from);
            if (!reader) return std::optional<SheetOutcome>();
            job.view.read_through(*reader);
        }
        std::optional<SheetOutcome> out = repair_sheet(job, formats, count, pack, scan);
        job.view.read_through(nullptr);
        return out;
    };
    const std::function<void(size_t, SheetOutcome)> take = [&](size_t i, SheetOutcome out) {
        const std::string& part = jobs[i].part;
        if (out.planned && cache)
            cache->put_plans(part, parts.revision(part), PartPlans{out.planned->sheet, out.planned->counts, std::nullopt});
        if (out.content) {
            add_actions(report, std::move(out.actions));
            store_part(parts, part, std::move(*out.content), cache);
            _log(log, "Naprawiono strukturę arkusza: " + part);
        }
        if (!out.counted || !cache) return;
        PartEdit& counted = *out.counted;
        if (counted.actions.empty() && !counted.content && counted.packed && parts.holds_bytes(part) &&
            !parts.source_of(part)) {
            // The count repair leaves the sheet as it is and would deflate it now: so it is.
            parts.pack(part, std::move(*counted.packed));
            if (counted.scan) cache->written.insert_or_assign(part, std::move(*counted.scan));
            return;
        }
        cache->put_counted(part, parts.revision(part), std::move(counted));
    };
    run_in_order<SheetOutcome>(shared_pool(), threads, jobs.size(), work, take);
}

}  // namespace ostrevo
