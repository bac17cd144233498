// Differential target of the salvage's quiet passes: one part (a worksheet or a Word story) and
// what the package holds besides it (quiet_input.h). Each pass that proves a step leaves the part
// as it is runs on the bytes, and the step's tree path on the same bytes held in memory; a tree
// that acts on them (changes the part or reports an action) where the pass proved them quiet
// stops the run as a finding. A pass that answers false decides nothing; where the tree then
// wrote the part anew, its bytes are checked the same way once more, and so are those the
// recovery makes of a part that does not parse.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/analysis/relationships.h"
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

[[noreturn]] void acted(const char* pass, const fuzz::QuietInput& in, const std::string& tree)
{
    std::fprintf(stderr,
                 "%s proved the part quiet, but the tree acts\n-- held:\n%s\n-- part:\n%s\n-- tree:\n%s\n",
                 pass, describe(in).c_str(), in.part.c_str(), tree.c_str());
    std::abort();
}

// What a step's tree path did to the part: a description for a finding, and the part's new
// bytes when it wrote them.
struct TreeAct
{
    std::string description;
    std::optional<std::string> written;
};

// Runs a step of the salvage over `parts`, which hold `name` in memory, so that the step takes
// its tree path; nullopt when it did nothing to `name`.
template <typename Step>
std::optional<TreeAct> tree_acts(PartMap& parts, const std::string& name, const Step& step)
{
    const std::string before = parts.get(name);
    RepairReport report;
    step(parts, report, LogCallback{});
    const bool removed = !parts.contains(name);
    std::optional<std::string> after;
    if (!removed && parts.get(name) != before) after = parts.get(name);
    if (report.repaired_actions.empty() && !after && !removed) return std::nullopt;
    std::string out;
    for (const std::string& a : report.repaired_actions) out += a + "\n";
    return TreeAct{out + "--\n" + (removed ? "(removed)" : after.value_or("(unchanged)")), after};
}

// One pass against the tree path of its step on `in`. Where the pass cannot prove the part
// quiet and the tree writes it anew, the check runs once more on what the tree wrote: mostly
// sound bytes, which the pass proves far more often than mutated ones.
template <typename Pass, typename Tree>
void check(const char* name, const fuzz::QuietInput& in, const Pass& pass, const Tree& tree,
           bool again = true)
{
    XmlMemorySource bytes(in.part);
    const bool quiet = pass(in, bytes);
    std::optional<TreeAct> act;
    try {
        act = tree(in);
    } catch (const XmlParseError& e) {
        // A tree written out with entities beyond the budget: the step fails, which a quiet
        // part must not make it do.
        if (quiet) acted(name, in, std::string("(throws) ") + e.what());
        return;
    }
    if (quiet && act) acted(name, in, act->description);
    if (!quiet && act && act->written && again) {
        fuzz::QuietInput written = in;
        written.part = *act->written;
        check(name, written, pass, tree, false);
    }
}

void check_sheet(const fuzz::QuietInput& in)
{
    const auto pass = [](const fuzz::QuietInput&, XmlByteSource& bytes) { return sheet_check_quiet(bytes); };
    const auto tree = [](const fuzz::QuietInput& in) {
        PartMap parts;
        parts.set(SHEET, in.part);
        return tree_acts(parts, SHEET, [](PartMap& p, RepairReport& r, const LogCallback& log) {
            validate_worksheets(p, {}, r, log);
        });
    };
    check("sheet_check_quiet", in, pass, tree);
}

void check_cell_references(const fuzz::QuietInput& in)
{
    const auto pass = [](const fuzz::QuietInput& in, XmlByteSource& bytes) {
        return keeps_cell_references(bytes, in.held);
    };
    const auto tree = [](const fuzz::QuietInput& in) -> std::optional<TreeAct> {
        // The step leaves a sheet that does not parse as it is, as it does every other part here.
        ParsedXml parsed;
        try {
            parsed = _safe_xml(in.part);
        } catch (const XmlParseError&) {
            return std::nullopt;
        }
        const Lost lost = drop_lost_in_sheet(parsed.root, in.held);
        if (!lost.strings && !lost.formats && !lost.links) return std::nullopt;
        std::string written = serialize_part(parsed);
        return TreeAct{"strings " + std::to_string(lost.strings) + ", formats " +
                           std::to_string(lost.formats) + ", links " + std::to_string(lost.links) + "\n--\n" +
                           written,
                       written};
    };
    check("keeps_cell_references", in, pass, tree);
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
    // The ids as the step reads them: from the relationship part, none when there is none.
    const std::optional<std::string> rels = relationships_of(in.ids[0]);
    const std::set<std::string> ids =
        rels ? _relationship_ids(_safe_xml(*rels).root) : std::set<std::string>{};
    const auto pass = [&](const fuzz::QuietInput&, XmlByteSource& bytes) {
        return references_held(bytes, [&]() -> const std::set<std::string>& { return ids; });
    };
    const auto tree = [&](const fuzz::QuietInput& in) {
        PartMap parts;
        parts.set(SHEET, in.part);
        if (rels) parts.set(rels_part_of(SHEET), *rels);
        return tree_acts(parts, SHEET, [](PartMap& p, RepairReport& r, const LogCallback& log) {
            drop_dangling_references(p, r, log);
        });
    };
    check("references_held", in, pass, tree);
}

void check_note_references(const fuzz::QuietInput& in)
{
    struct Kind
    {
        const char* part;
        const char* root;
        const char* member;
        std::vector<const char*> references;
    };
    const Kind kinds[] = {
        {"word/comments.xml",
         "comments",
         "comment",
         {"commentRangeStart", "commentRangeEnd", "commentReference"}},
        {"word/footnotes.xml", "footnotes", "footnote", {"footnoteReference"}},
        {"word/endnotes.xml", "endnotes", "endnote", {"endnoteReference"}},
    };
    // The notes held, as the pass is given them and as the parts the step reads hold them.
    std::vector<NoteReferences> held;
    std::vector<std::pair<std::string, std::string>> notes;
    for (size_t k = 0; k < 3; ++k) {
        const std::vector<std::string>& ids = in.ids[k + 1];
        held.push_back({kinds[k].references, {}});
        if (ids.empty()) continue;
        std::string part = std::string("<w:") + kinds[k].root + " xmlns:w=\"" + NS_MAIN_WORD + "\">";
        for (const std::string& id : ids) {
            const bool none = id == fuzz::QUIET_NO_ID;
            held.back().ids.insert(none ? "" : id);
            part += std::string("<w:") + kinds[k].member + (none ? "" : " w:id=\"" + escape_attr(id) + "\"") +
                    "/>";
        }
        notes.emplace_back(kinds[k].part, part + "</w:" + kinds[k].root + ">");
    }
    const auto pass = [&](const fuzz::QuietInput&, XmlByteSource& bytes) {
        return note_references_held(bytes, held);
    };
    const auto tree = [&](const fuzz::QuietInput& in) {
        PartMap parts;
        parts.set(DOCUMENT, in.part);
        for (const auto& [name, bytes] : notes) parts.set(name, bytes);
        return tree_acts(parts, DOCUMENT, drop_lost_note_references);
    };
    check("note_references_held", in, pass, tree);
}

// The pass the salvage shares among its steps that read every sheet judges and plans as the
// passes of those steps alone do; any difference is a finding.
void check_shared_sheet_pass(const fuzz::QuietInput& in)
{
    XmlMemorySource shared_bytes(in.part);
    XmlMemorySource check_bytes(in.part);
    XmlMemorySource plan_bytes(in.part);
    const SheetPass shared = sheet_pass(SHEET, shared_bytes);
    const bool quiet = sheet_check_quiet(check_bytes);
    const std::optional<SheetPlans> alone = plan_sheet(SHEET, plan_bytes);
    const bool same_plans =
        shared.plans.has_value() == alone.has_value() &&
        (!alone || (shared.plans->sheet.actions == alone->sheet.actions &&
                    shared.plans->counts.actions(SHEET) == alone->counts.actions(SHEET)));
    if ((shared.passed && shared.quiet) == quiet && same_plans) return;
    std::fprintf(stderr, "the shared sheet pass differs from the passes alone\n-- part:\n%s\n", in.part.c_str());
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
    // of them parses, and puts the passes to the test on whatever structure the mutations reached.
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
