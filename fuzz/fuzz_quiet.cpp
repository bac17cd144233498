// Target of the rules of the salvage's steps that correct one part: the worksheet check (of a
// sheet whose data are sound, and of one whose data may hold damage), the removal of cell
// references to lost shared strings and formats, of references through relationships that are
// gone, and of references to lost notes and comments. One part (a worksheet or a Word story) and
// what the package holds besides it (quiet_input.h) go through each step; a part the rule leaves
// without an action must keep its bytes, and one it corrects must come out parsing strictly and
// need nothing more from a second run. The same runs on what the recovery makes of a part that
// does not parse. The salvage's shared pass over a worksheet must give the verdict and plans of
// the passes alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/repair/dangling_references.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/report.h"
#include "engine/salvage/cell_references.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/salvage/scaffolding.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/salvage/sheet_cells.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_stream.h"
#include "engine/zip/part_map.h"
#include "fuzz/quiet_input.h"

using namespace ostrevo;
using namespace ostrevo::scaffolding_detail;

namespace {

const std::string SHEET = "xl/worksheets/sheet1.xml";
const std::string DOCUMENT = "word/document.xml";
const char* const NS_PACKAGE_REL = "http://schemas.openxmlformats.org/package/2006/relationships";

std::string describe(const fuzz::QuietInput& in)
{
    std::string out = "strings " + std::to_string(in.held.strings) + ", formats " +
                      (in.held.formats ? std::to_string(*in.held.formats) : "unknown") + ", differential " +
                      (in.held.differential ? std::to_string(*in.held.differential) : "unknown");
    const char* const fields[] = {"relationships", "comments", "footnotes", "endnotes"};
    for (size_t f = 0; f < in.ids.size(); ++f) {
        out += std::string("\n") + fields[f] + ":";
        for (const std::string& id : in.ids[f]) out += " " + id;
    }
    return out;
}

[[noreturn]] void finding(const char* what, const char* step, const fuzz::QuietInput& in,
                          const std::string& detail)
{
    std::fprintf(stderr, "%s: %s\n-- held:\n%s\n-- part:\n%s\n-- %s\n", step, what, describe(in).c_str(),
                 in.part.c_str(), detail.c_str());
    std::abort();
}

// What a step did to the part: its actions and the part's bytes after it.
struct StepRun
{
    std::vector<std::string> actions;
    std::string written;
};

using Step = std::function<void(PartMap&, RepairReport&, const LogCallback&)>;

// Runs `step` over `part` held in memory as `name`, with the other parts `with` beside it.
StepRun run_step(const Step& step, const std::string& name, const std::string& part,
                 const std::vector<std::pair<std::string, std::string>>& with)
{
    PartMap parts;
    parts.set(name, part);
    for (const auto& [n, bytes] : with) parts.set(n, bytes);
    RepairReport report;
    step(parts, report, LogCallback{});
    return StepRun{report.repaired_actions, parts.contains(name) ? parts.get(name) : std::string()};
}

// The invariants of a rule, through its step: a part it leaves without an action keeps its
// bytes; a part it corrects comes out parsing strictly, and the rule finds nothing more to
// correct in what it wrote.
void check(const char* step_name, const fuzz::QuietInput& in, const Step& step, const std::string& name,
           const std::vector<std::pair<std::string, std::string>>& with = {})
{
    StepRun first;
    try {
        first = run_step(step, name, in.part, with);
    } catch (const XmlParseError&) {
        // A tree written out with entities beyond the budget: the step gives up on the part.
        return;
    }
    if (first.actions.empty()) {
        if (first.written != in.part)
            finding("bytes changed without an action", step_name, in, first.written);
        return;
    }
    try {
        _safe_xml(first.written);
    } catch (const XmlParseError& e) {
        finding("the corrected part does not parse", step_name, in, first.written + "\n-- " + e.what());
    }
    const StepRun second = run_step(step, name, first.written, with);
    if (!second.actions.empty() || second.written != first.written) {
        std::string detail = first.written + "\n-- again:";
        for (const std::string& a : second.actions) detail += "\n" + a;
        finding("a second run corrects more", step_name, in, detail + "\n" + second.written);
    }
}

void check_sheet(const fuzz::QuietInput& in)
{
    check(
        "validate_worksheets", in,
        [](PartMap& p, RepairReport& r, const LogCallback& log) { validate_worksheets(p, {}, r, log); },
        SHEET);
    check(
        "validate_worksheets (suspect)", in,
        [](PartMap& p, RepairReport& r, const LogCallback& log) { validate_worksheets(p, {SHEET}, r, log); },
        SHEET);
}

void check_cell_references(const fuzz::QuietInput& in)
{
    std::vector<std::pair<std::string, std::string>> with;
    std::string strings = std::string("<sst xmlns=\"") + NS_MAIN_XLSX + "\">";
    for (long long i = 0; i < in.held.strings; ++i) strings += "<si/>";
    with.emplace_back("xl/sharedStrings.xml", strings + "</sst>");
    if (in.held.formats) {
        std::string styles = std::string("<styleSheet xmlns=\"") + NS_MAIN_XLSX + "\"><cellXfs>";
        for (long long i = 0; i < *in.held.formats; ++i) styles += "<xf/>";
        styles += "</cellXfs><dxfs>";
        for (long long i = 0; i < in.held.differential.value_or(0); ++i) styles += "<dxf/>";
        with.emplace_back("xl/styles.xml", styles + "</dxfs></styleSheet>");
    }
    const Step step = [](PartMap& parts, RepairReport& report, const LogCallback& log) {
        drop_lost_cell_references(parts, report, log);
    };
    check("drop_lost_cell_references", in, step, SHEET, with);
}

// The relationship part of the sheet that holds `ids`, when there are any.
std::optional<std::string> relationships_of(const std::vector<std::string>& ids)
{
    if (ids.empty()) return std::nullopt;
    std::string rels = std::string("<Relationships xmlns=\"") + NS_PACKAGE_REL + "\">";
    for (const std::string& id : ids)
        rels +=
            "<Relationship Id=\"" + escape_attr(id) + "\" Type=\"t\" Target=\"../drawings/drawing1.xml\"/>";
    return rels + "</Relationships>";
}

void check_references(const fuzz::QuietInput& in)
{
    std::vector<std::pair<std::string, std::string>> with;
    if (const std::optional<std::string> rels = relationships_of(in.ids[0]))
        with.emplace_back(rels_part_of(SHEET), *rels);
    check("drop_dangling_references", in, drop_dangling_references, SHEET, with);
}

void check_note_references(const fuzz::QuietInput& in)
{
    struct Kind
    {
        const char* part;
        const char* root;
        const char* member;
    };
    const Kind kinds[] = {
        {"word/comments.xml", "comments", "comment"},
        {"word/footnotes.xml", "footnotes", "footnote"},
        {"word/endnotes.xml", "endnotes", "endnote"},
    };
    // The notes held, as the parts the step reads hold them.
    std::vector<std::pair<std::string, std::string>> notes;
    for (size_t k = 0; k < 3; ++k) {
        const std::vector<std::string>& ids = in.ids[k + 1];
        if (ids.empty()) continue;
        std::string part = std::string("<w:") + kinds[k].root + " xmlns:w=\"" + NS_MAIN_WORD + "\">";
        for (const std::string& id : ids) {
            const bool none = id == fuzz::QUIET_NO_ID;
            part += std::string("<w:") + kinds[k].member + (none ? "" : " w:id=\"" + escape_attr(id) + "\"") +
                    "/>";
        }
        notes.emplace_back(kinds[k].part, part + "</w:" + kinds[k].root + ">");
    }
    check("drop_lost_note_references", in, drop_lost_note_references, DOCUMENT, notes);
}

// The pass the salvage shares among its steps that read every sheet gives the worksheet check's
// verdict and the plans that the check and the worksheet repair's pass alone give; any
// difference is a finding.
void check_shared_sheet_pass(const fuzz::QuietInput& in)
{
    XmlMemorySource shared_bytes(in.part);
    XmlMemorySource check_bytes(in.part);
    XmlMemorySource plan_bytes(in.part);
    const SheetPass shared = sheet_pass(SHEET, shared_bytes);
    SheetCheck alone_check(SHEET, false);
    const bool quiet = passes_whole(check_bytes, alone_check) && !alone_check.corrections().changes();
    const std::optional<SheetPlans> alone = plan_sheet(SHEET, plan_bytes);
    const bool same_plans = shared.plans.has_value() == alone.has_value() &&
                            (!alone || (shared.plans->sheet.actions == alone->sheet.actions &&
                                        shared.plans->counts.actions(SHEET) == alone->counts.actions(SHEET)));
    if ((shared.passed && shared.quiet) == quiet && same_plans) return;
    std::fprintf(stderr, "the shared sheet pass differs from the passes alone\n-- part:\n%s\n",
                 in.part.c_str());
    std::abort();
}

void check_all(const fuzz::QuietInput& in)
{
    check_sheet(in);
    check_shared_sheet_pass(in);
    check_cell_references(in);
    check_references(in);
    check_note_references(in);
}

bool parses(const std::string& part)
{
    try {
        _safe_xml(part);
        return true;
    } catch (const XmlParseError&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<fuzz::QuietInput> in = fuzz::decode_quiet(data, size);
    if (!in) return 0;
    check_all(*in);
    // Most mutations leave bytes that do not parse, which no step reads; what the recovery makes
    // of them parses, and puts the rules to the test on whatever structure the mutations reached.
    if (parses(in->part)) return 0;
    fuzz::QuietInput recovered = *in;
    try {
        recovered.part = _recover_xml(in->part);
    } catch (const XmlParseError&) {
        return 0;
    }
    check_all(recovered);
    return 0;
}
