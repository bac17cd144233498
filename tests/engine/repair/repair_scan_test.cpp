// The worksheet and count repairs decide by their rules over a pass which sheets they leave
// alone. Each sheet below sits where that pass could misread the sheet; both steps must come out
// as stated, and the same whether they share their plans through a cache or not.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/repair/count_repair.h"
#include "engine/repair/part_plan_cache.h"
#include "engine/repair/worksheet_repairs.h"
#include "engine/zip/part_map.h"

using namespace ostrevo;

namespace {

// The worksheet step passes over a dimension bound to urn:x, while the count step corrects
// x:dataValidations in that same namespace.
const std::string NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// A sheet the worksheet step writes back starts with a declaration in single quotes and without
// standalone. This one differs from it, so even a rewrite that corrects nothing would fail the
// byte comparison below.
const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// Cells up to J100.
const std::string DATA =
    "<sheetData><row r=\"1\"><c r=\"A1\"/></row><row r=\"100\"><c r=\"J100\"/></row></sheetData>";
// This is the exact text the repair would write for DATA, so a case with both needs no dimension
// correction. The comparison is by text: a1:j100 names the same range and is still rewritten.
const std::string DIM = "<dimension ref=\"A1:J100\"/>";
const std::string SHEET = "xl/worksheets/sheet1.xml";

// The body goes in as it is, and its unprefixed elements take NS from the root. Cases that need
// another root, a document type or another encoding build their bytes by hand.
std::string sheet(const std::string& body)
{
    return DECL + "<worksheet xmlns=\"" + NS + "\">" + body + "</worksheet>";
}

struct Outcome
{
    PartMap parts;
    RepairReport report;
    std::vector<std::string> log;
};

// Both steps on a map holding `bytes` as the only sheet; with `shared`, the steps hand plans and
// count results on through a cache, as the repair runs them.
Outcome repair(const std::string& bytes, bool shared)
{
    // Everything a run can change or say is kept here, so that two runs can be compared in full.
    Outcome out;
    out.parts.set(SHEET, bytes);
    auto log = [&out](const std::string& line) { out.log.push_back(line); };
    // A new cache for each call keeps plans of one case from reaching the next. Both steps must
    // get the same one, or there is nothing to hand on.
    PartPlanCache cache;
    repair_excel_parts(out.parts, out.report, log, shared ? &cache : nullptr);
    // The count step works on the map the worksheet step has already changed. When that step drops
    // a merge it writes the new count itself, so no second action follows for the collection.
    repair_count_attributes(out.parts, out.report, log, shared ? &cache : nullptr);
    return out;
}

}  // namespace

TEST(RepairScan, CorrectsWhatTheRuleFinds)
{
    // Cell bounds run from A1 to the largest column and the largest row, which may come from
    // different cells. With $A$12, ab3x and AAAA99, the first gives row 12, the second column AB,
    // and the third is passed over, so A1:AB12 is right. With cells down to row 100, a filter
    // ending in row 1100 stays and one ending in row 1101 is cut to the data. Z900 below a merge
    // member still counts towards the dimension, although that member is removed in the same pass.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"sound", sheet(DIM + DATA)},
        {"dimension in small letters", sheet("<dimension ref=\"a1:j100\"/>" + DATA)},
        {"second dimension wrong, first right", sheet(DIM + "<dimension ref=\"B2\"/>" + DATA)},
        {"dimension of another namespace", sheet("<x:dimension xmlns:x=\"urn:x\" ref=\"Q1\"/>" + DATA)},
        {"cells of a sheetData below a merge member",
         sheet(DIM + DATA +
               "<mergeCells count=\"1\"><sheetData><row><c r=\"Z900\"/></row></sheetData></mergeCells>")},
        {"cells of a sheetData that is the root",
         DECL + "<sheetData xmlns=\"" + NS +
             "\"><row><c r=\"Z99\"/></row><dimension ref=\"A1\"/></sheetData>"},
        {"cell references with dollars, small letters and tails",
         sheet("<dimension ref=\"A1:AB12\"/><sheetData><row><c r=\"$A$12\"/><c r=\"ab3x\"/><c r=\"AAAA99\"/>"
               "</row></sheetData>")},
        {"filter at the edge of the bounds", sheet(DIM + DATA + "<autoFilter ref=\"A1:AD1100\"/>")},
        {"filter one row past the edge", sheet(DIM + DATA + "<autoFilter ref=\"A1:B1101\"/>")},
        {"filter below another element",
         sheet(DIM + DATA + "<extLst><autoFilter ref=\"A1:ZZ9999\"/></extLst>")},
        {"filter without ref", sheet(DIM + DATA + "<autoFilter/>")},
        {"pane of a second view list", sheet(DIM +
                                             "<sheetViews><sheetView/></sheetViews><sheetViews><sheetView>"
                                             "<pane ySplit=\"99\"/></sheetView></sheetViews>" +
                                             DATA)},
        {"pane below another element", sheet(DIM +
                                             "<sheetViews><sheetView><extLst><pane ySplit=\"99\"/>"
                                             "</extLst></sheetView></sheetViews>" +
                                             DATA)},
        {"pane splits that do not read",
         sheet(DIM +
               "<sheetViews><sheetView><pane ySplit=\" INF \" xSplit=\"abc\"/>"
               "</sheetView></sheetViews>" +
               DATA)},
        {"merge member of another name", sheet(DIM + DATA +
                                               "<mergeCells count=\"2\"><mergeCell ref=\"A1:B2\"/>"
                                               "<x:m xmlns:x=\"urn:x\"/></mergeCells>")},
        {"bad merge in the second merge collection",
         sheet(DIM + DATA +
               "<mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells><mergeCells count=\"1\">"
               "<mergeCell ref=\"A1\"/></mergeCells>")},
        {"merge count written with spaces and a sign", sheet(DIM + DATA +
                                                             "<mergeCells count=\" +1 \"><mergeCell "
                                                             "ref=\"A1:B2\"/></mergeCells>")},
        {"comment and instruction among the merges",
         sheet(DIM + DATA +
               "<mergeCells count=\"2\"><!-- c --><mergeCell ref=\"A1:B2\"/><?pi x?></mergeCells>")},
        {"count of a collection in an extension namespace",
         sheet(DIM + DATA +
               "<extLst><x:dataValidations xmlns:x=\"urn:x\" count=\"2\"><x:dataValidation/>"
               "</x:dataValidations></extLst>")},
        {"count attribute in a namespace", sheet(DIM + DATA +
                                                 "<mergeCells x:count=\"9\" xmlns:x=\"urn:x\"><mergeCell "
                                                 "ref=\"A1:B2\"/></mergeCells>")},
        {"references written as character references",
         sheet("<dimension ref=\"A1&#58;J100\"/>" + DATA + "<autoFilter ref=\"A1&#x3A;B&#50;\"/>")},
        {"entity declared in a document type",
         DECL + "<!DOCTYPE worksheet [<!ENTITY m \"<mergeCell ref='A1'/>\">]><worksheet xmlns=\"" + NS +
             "\">" + DIM + DATA + "<mergeCells count=\"1\">&m;</mergeCells></worksheet>"},
        {"default attribute from a document type",
         DECL + "<!DOCTYPE worksheet [<!ATTLIST dimension ref CDATA \"Q9\">]><worksheet xmlns=\"" + NS +
             "\"><dimension/>" + DATA + "</worksheet>"},
        {"ISO-8859-2 with a wrong dimension",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n<worksheet xmlns=\"" + NS +
             "\"><dimension ref=\"A1:Z2\"/>" + DATA +
             "<mergeCells count=\"1\"><mergeCell ref=\"A1:B2\" x=\"\xB1\"/></mergeCells></worksheet>"},
        {"byte-order mark", "\xEF\xBB\xBF" + sheet("<dimension ref=\"A1:B2\"/>" + DATA)},
    };
    // The byte-order mark of little-endian UTF-16. The sheet has no cells, so its dimension B2
    // must become A1.
    std::string utf16 = "\xFF\xFE";
    // An ASCII character in this encoding is its own byte followed by a zero: '<' becomes 3C 00.
    // The braces matter: std::string(ch, '\0') would instead make a string of ch zero bytes.
    for (char ch : "<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet xmlns=\"" + NS +
                       "\"><dimension ref=\"B2\"/></worksheet>")
        if (ch) utf16 += std::string{ch, '\0'};

    auto all = cases;
    all.emplace_back("UTF-16", utf16);
    // The cases the steps correct, with their actions; they leave every other sheet as it is.
    const std::map<std::string, std::vector<std::string>> corrected = {
        {"dimension in small letters", {SHEET + ": dimension -> A1:J100"}},
        {"cells of a sheetData below a merge member",
         {SHEET + ": usunięto błędne scalanie .", SHEET + ": dimension -> A1:Z900"}},
        {"filter one row past the edge", {SHEET + ": AutoFilter A1:B1101 -> A1:J100"}},
        {"pane of a second view list", {SHEET + ": usunięto nieprawidłowy Freeze Pane."}},
        {"pane splits that do not read", {SHEET + ": usunięto nieprawidłowy Freeze Pane."}},
        {"merge member of another name", {SHEET + ": usunięto błędne scalanie ."}},
        {"comment and instruction among the merges", {SHEET + ": skorygowano mergeCells.count -> 3"}},
        {"count of a collection in an extension namespace",
         {SHEET + ": skorygowano dataValidations.count -> 1"}},
        // The tree's bytes hold the entity's content: the merge it makes is judged as any other.
        {"entity declared in a document type", {SHEET + ": usunięto błędne scalanie A1."}},
        {"default attribute from a document type", {SHEET + ": dimension -> A1:J100"}},
        {"ISO-8859-2 with a wrong dimension", {SHEET + ": dimension -> A1:J100"}},
        {"byte-order mark", {SHEET + ": dimension -> A1:J100"}},
        {"UTF-16", {SHEET + ": dimension -> A1"}},
    };
    for (const auto& [label, bytes] : all) {
        SCOPED_TRACE(label);
        const Outcome alone = repair(bytes, false);
        const Outcome shared = repair(bytes, true);
        // The lookup compares label text, so a key in the map must repeat its case's label
        // exactly. A label that is not found stands for a sheet that must stay untouched.
        const auto it = corrected.find(label);
        EXPECT_EQ(alone.report.repaired_actions,
                  it == corrected.end() ? std::vector<std::string>{} : it->second);
        // An empty action list alone would not show a silent rewrite, so the bytes are compared
        // too. For corrected sheets the bytes are not stated here, just compared between the two
        // runs.
        if (it == corrected.end()) {
            EXPECT_EQ(alone.parts.get(SHEET), bytes);
        }
        // The run without a cache is held to the stated actions and the cached run to the first
        // one, so a plan that goes stale between the steps shows up as a difference here.
        EXPECT_EQ(shared.report.repaired_actions, alone.report.repaired_actions);
        EXPECT_EQ(shared.log, alone.log);
        EXPECT_EQ(shared.parts.items(), alone.parts.items());
    }
}
