// The worksheet and count repairs decide in a pass without a tree which sheets they leave
// alone. Each sheet below sits where that pass could read differently from the tree; both steps
// must come out exactly as they do when every sheet is parsed into a tree.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/repair/count_repair.h"
#include "engine/repair/part_tree_cache.h"
#include "engine/repair/worksheet_repairs.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/part_map.h"

using namespace ostrevo;

namespace {

// sheet() makes this the default namespace of the root, so unprefixed elements in a body belong to
// it, while the cases that bind a prefix to urn:x place theirs outside it.
const std::string NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// Cells up to J100.
const std::string DATA =
    "<sheetData><row r=\"1\"><c r=\"A1\"/></row><row r=\"100\"><c r=\"J100\"/></row></sheetData>";
// Matches DATA exactly: the outermost cells there are A1 and J100, so a sheet of DIM and DATA
// alone gives the dimension repair nothing to correct. If one changes, the other has to follow, or
// the cases built on both would gain a dimension correction as well.
const std::string DIM = "<dimension ref=\"A1:J100\"/>";

std::string sheet(const std::string& body)
{
    return DECL + "<worksheet xmlns=\"" + NS + "\">" + body + "</worksheet>";
}

// What one run leaves behind, kept whole so that two runs can be compared field by field: the map
// after both steps, the actions they reported and the lines they logged, in order.
struct Outcome
{
    PartMap parts;
    RepairReport report;
    std::vector<std::string> log;
};

// Both steps on a map holding `bytes` as the only sheet; with `tree`, the sheet's tree is at hand
// from the start, so the steps take it instead of deciding in a pass.
Outcome repair(const std::string& bytes, bool tree)
{
    Outcome out;
    const std::string name = "xl/worksheets/sheet1.xml";
    out.parts.set(name, bytes);
    auto log = [&out](const std::string& line) { out.log.push_back(line); };
    PartTreeCache cache;
    // The tree is parsed from the very bytes held in the map and filed under the same part name.
    // Without it the cache is still handed to the steps, only empty, so the two kinds of run
    // differ in nothing but whether a tree was there at the start.
    if (tree) cache.put(name, out.parts.get(name), _safe_xml(out.parts.get(name)));
    // Both steps share the map, the report and the cache. The count step therefore sees the sheet
    // as the worksheet step left it, with removed merges already gone, and its actions and log
    // lines come after those of the first step.
    repair_excel_parts(out.parts, out.report, log, &cache);
    repair_count_attributes(out.parts, out.report, log, &cache);
    return out;
}

}  // namespace

TEST(RepairScan, DecidesAsTheTreeDoes)
{
    // No case states an expected result: the run that starts from a tree supplies it for the run
    // that does not. The bodies are set against DATA's last cell, J100. A filter down to row 1100
    // ends 1000 rows below it, and the next case goes one row further. If only one reader took the
    // cell Z900 under mergeCells for sheet data, the two runs would disagree about the dimension.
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
    std::string utf16 = "\xFF\xFE";
    // Every character becomes two bytes, itself and then a zero, matching the little-endian mark
    // above: '<' is written as 3C 00. This works because the text is plain ASCII. The braces
    // matter, since they make a string of two characters, while parentheses would ask for ch
    // copies of a zero byte.
    for (char ch : "<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet xmlns=\"" + NS +
                       "\"><dimension ref=\"B2\"/></worksheet>")
        if (ch) utf16 += std::string{ch, '\0'};

    auto all = cases;
    all.emplace_back("UTF-16", utf16);
    for (const auto& [label, bytes] : all) {
        SCOPED_TRACE(label);
        const Outcome passed = repair(bytes, false);
        // Each run builds its own map, report, log and cache from the same bytes, so nothing the
        // first run repaired reaches the second.
        const Outcome parsed = repair(bytes, true);
        EXPECT_EQ(passed.report.repaired_actions, parsed.report.repaired_actions);
        EXPECT_EQ(passed.log, parsed.log);
        // Comparing names and bytes catches a sheet that one run wrote back and the other left
        // alone, even if both reported the same actions.
        EXPECT_EQ(passed.parts.items(), parsed.parts.items());
    }
}
