// The collection count repair on a package in memory.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/package.h"
#include "engine/repair/count_repair.h"
#include "engine/repair/part_plan_cache.h"
#include "engine/repair/worksheet_repairs.h"
#include "engine/zip/part_map.h"
#include "tests/support/repair_step.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

const std::string NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// What the repair puts in front of a part it writes back. The inputs here carry no declaration, so
// its presence alone marks a part as rewritten.
const std::string DECL = "<?xml version='1.0' encoding='UTF-8'?>\n";

using Outcome = StepOutcome;

// Runs the count step by itself on a package built from the items. The null stands for the plan
// cache, so the step has no plans from an earlier one to draw on.
Outcome run(const std::vector<std::pair<std::string, std::string>>& items)
{
    return run_step(items, [](PartMap& parts, RepairReport& report, const LogCallback& log) {
        repair_count_attributes(parts, report, log, nullptr);
    });
}

std::string styles(const std::string& body)
{
    return "<styleSheet xmlns=\"" + NS + "\">" + body + "</styleSheet>";
}

// Gives n empty formats, to set a true number of children against a count that is wrong.
std::string xfs(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += "<xf/>";
    return out;
}

}  // namespace

TEST(RepairCount, EachCountWithItsActionAndBytes)
{
    // Five merges, for counts written as " 5 " and "+05": both read as 5, equal the true number
    // and so keep their spelling.
    const std::string merges5 =
        "<mergeCell ref=\"A1:B1\"/><mergeCell ref=\"A2:B2\"/><mergeCell ref=\"A3:B3\"/>"
        "<mergeCell ref=\"A4:B4\"/><mergeCell ref=\"A5:B5\"/>";
    // The verb of an action tells the two kinds of correction apart: "skorygowano" where the old
    // count could be read but was wrong, as 3 for four formats or -1 for none, and "odbudowano"
    // where it could not, as "abc", an empty value or "1e0". Comments count as children and white
    // space does not: one mergeCell and one comment make 2. Children count whatever their name, so
    // the outer dataValidations holding only extLst gets 1.
    struct Case
    {
        const char* label;
        std::string part;
        std::string content;
        // In document order, one for each collection corrected, even when two collections share a
        // name.
        std::vector<std::string> actions;    // without the part prefix
        std::optional<std::string> written;  // nullopt: bytes unchanged
    } cases[] = {
        {"cell formats",
         "xl/styles.xml",
         styles("<cellXfs count=\"3\">" + xfs(4) + "</cellXfs>"),
         {"skorygowano cellXfs.count -> 4"},
         styles("<cellXfs count=\"4\">" + xfs(4) + "</cellXfs>")},
        {"unreadable count",
         "xl/tables/table1.xml",
         "<table xmlns=\"" + NS +
             "\"><tableColumns count=\"abc\"><tableColumn id=\"1\"/><tableColumn id=\"2\"/>"
             "</tableColumns></table>",
         {"odbudowano tableColumns.count -> 2"},
         "<table xmlns=\"" + NS +
             "\"><tableColumns count=\"2\"><tableColumn id=\"1\"/><tableColumn id=\"2\"/>"
             "</tableColumns></table>"},
        {"empty count",
         "xl/tables/table1.xml",
         "<table><tableColumns count=\"\"/></table>",
         {"odbudowano tableColumns.count -> 0"},
         "<table><tableColumns count=\"0\"/></table>"},
        {"exponent cannot be read",
         "xl/styles.xml",
         styles("<cellStyleXfs count=\"1e0\"><xf/></cellStyleXfs>"),
         {"odbudowano cellStyleXfs.count -> 1"},
         styles("<cellStyleXfs count=\"1\"><xf/></cellStyleXfs>")},
        {"negative count is read",
         "xl/styles.xml",
         styles("<cellXfs count=\"-1\"/>"),
         {"skorygowano cellXfs.count -> 0"},
         styles("<cellXfs count=\"0\"/>")},
        {"equal counts written loosely stay",
         "xl/worksheets/sheet1.xml",
         "<worksheet xmlns=\"" + NS + "\"><mergeCells count=\" 5 \">" + merges5 +
             "</mergeCells><mergeCells count=\"+05\">" + merges5 + "</mergeCells></worksheet>",
         {},
         std::nullopt},
        {"no count, no change",
         "xl/worksheets/sheet1.xml",
         "<worksheet xmlns=\"" + NS + "\"><dataValidations><dataValidation/></dataValidations></worksheet>",
         {},
         std::nullopt},
        {"every collection, comments and instructions counted",
         "xl/worksheets/sheet1.xml",
         "<worksheet xmlns=\"" + NS +
             "\"><!-- a --><?pi x?>\n<mergeCells count=\"1\">\n <mergeCell ref=\"A1:B1\"/>\n"
             " <!-- b -->\n</mergeCells><mergeCells count=\"9\"/></worksheet>",
         {"skorygowano mergeCells.count -> 2", "skorygowano mergeCells.count -> 0"},
         "<worksheet xmlns=\"" + NS +
             "\"><!-- a --><?pi x?>\n<mergeCells count=\"2\">\n <mergeCell ref=\"A1:B1\"/>\n"
             " <!-- b -->\n</mergeCells><mergeCells count=\"0\"/></worksheet>"},
        {"any namespace and depth, root included",
         "xl/worksheets/sheet1.xml",
         "<dataValidations count=\"0\"><extLst><ext><x:dataValidations xmlns:x=\"urn:x\" "
         "count=\"3\"><x:dataValidation/>"
         "</x:dataValidations></ext></extLst></dataValidations>",
         {"skorygowano dataValidations.count -> 1", "skorygowano dataValidations.count -> 1"},
         "<dataValidations count=\"1\"><extLst><ext><x:dataValidations xmlns:x=\"urn:x\" "
         "count=\"1\"><x:dataValidation/>"
         "</x:dataValidations></ext></extLst></dataValidations>"},
        {"a namespaced count attribute is not the count",
         "xl/styles.xml",
         "<styleSheet xmlns:x=\"urn:x\"><cellXfs x:count=\"5\"/></styleSheet>",
         {},
         std::nullopt},
        {"broken part", "xl/styles.xml", styles("<cellXfs count=\"3\">"), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome out = run({{c.part, c.content}});
        std::vector<std::string> actions;
        // The report puts the part's path in front of each action; it is added here so that the
        // cases need not repeat it.
        for (const auto& a : c.actions) actions.push_back(c.part + ": " + a);
        EXPECT_EQ(out.report.repaired_actions, actions);
        if (c.written) {
            // The whole part is compared, so white space, comments, instructions and prefixes
            // around the count must come through the rewriting unchanged.
            EXPECT_EQ(out.parts.get(c.part), DECL + *c.written);
            // The log gets one line for each part written, not for each count: the case with two
            // corrected collections still expects a single line.
            EXPECT_EQ(out.log, std::vector<std::string>{"Naprawiono liczniki kolekcji: " + c.part});
        } else {
            // A part with no wrong count, or one that does not parse, must keep its very bytes and
            // leave no trace in the log.
            EXPECT_EQ(out.parts.get(c.part), c.content);
            EXPECT_TRUE(out.log.empty());
        }
    }
}

TEST(RepairCount, PartsInTargetOrderAndOthersLeftAlone)
{
    // An empty collection that claims four entries. The same text goes into parts that are no
    // targets, so only their names can be what spares them.
    const std::string wrong = "<worksheet xmlns=\"" + NS + "\"><mergeCells count=\"4\"/></worksheet>";
    const Outcome out = run({
        {"xl/tables/table1.xml", "<table><tableColumns count=\"4\"/></table>"},
        {"xl/worksheets/sheet2.xml", wrong},
        {"xl/styles.xml", styles("<cellXfs count=\"4\"/>")},
        {"xl/workbook.xml", wrong},
        {"xl/worksheets/Sheet3.xml", wrong},
        {"xl/tables/table.xml", wrong},
        {"xl/worksheets/sheet10.xml", wrong},
    });
    // Sheets come first, then tables, then styles, although the table is given first. Among the
    // sheets, sheet2 stands before sheet10, which a plain sort by text would turn round.
    EXPECT_EQ(out.report.repaired_actions, (std::vector<std::string>{
                                               "xl/worksheets/sheet2.xml: skorygowano mergeCells.count -> 0",
                                               "xl/worksheets/sheet10.xml: skorygowano mergeCells.count -> 0",
                                               "xl/tables/table1.xml: skorygowano tableColumns.count -> 0",
                                               "xl/styles.xml: skorygowano cellXfs.count -> 0",
                                           }));
    // The log follows the same order as the actions, with one line for each part.
    EXPECT_EQ(out.log, (std::vector<std::string>{
                           "Naprawiono liczniki kolekcji: xl/worksheets/sheet2.xml",
                           "Naprawiono liczniki kolekcji: xl/worksheets/sheet10.xml",
                           "Naprawiono liczniki kolekcji: xl/tables/table1.xml",
                           "Naprawiono liczniki kolekcji: xl/styles.xml",
                       }));
    // Spared are the workbook, a sheet name with a capital letter and a table name without a
    // number: matching is by case and needs the digits.
    for (const char* name : {"xl/workbook.xml", "xl/worksheets/Sheet3.xml", "xl/tables/table.xml"})
        EXPECT_EQ(out.parts.get(name), wrong) << name;
}

// Depth comes from the input; the walk must not recurse.
TEST(RepairCount, DeepNestingIsWalkedWithoutRecursion)
{
    // Deep enough that a walk taking a call frame for each level would be likely to run out of
    // stack.
    constexpr int depth = 200000;
    std::string open, close;
    // Each opening tag needs its closing one: a part that is not well formed is left alone, and
    // the test would then find no action.
    for (int i = 0; i < depth; ++i) {
        open += "<g>";
        close += "</g>";
    }
    // The wrong count sits at the innermost level, so its correction shows that the walk got all
    // the way down.
    const Outcome out = run({{"xl/styles.xml", styles(open + "<cellXfs count=\"2\"/>" + close)}});
    EXPECT_EQ(out.report.repaired_actions,
              std::vector<std::string>{"xl/styles.xml: skorygowano cellXfs.count -> 0"});
}

// The repair hands plans and count results from step to step; the outcome must be exactly that
// of steps that each read the parts anew.
TEST(RepairCount, SharedPlansGiveTheSameResultAsFreshOnes)
{
    const std::string ws = "<worksheet xmlns=\"" + NS + "\">";
    // The names are out of order on purpose of the comparison: sheet3 comes first, so the order of
    // results has something to prove. Counts are wrong in sheet3, sheet1, the table and the
    // styles, sheet1 also has a merge of a single cell, and sheet4 is never closed and so does not
    // parse.
    const std::vector<std::pair<std::string, std::string>> items = {
        {"xl/worksheets/sheet3.xml",
         ws + "<mergeCells count=\"5\"><mergeCell ref=\"A1:B2\"/></mergeCells></worksheet>"},
        {"xl/worksheets/sheet1.xml", ws + "<dimension ref=\"A1:C3\"/><mergeCells count=\"5\"><mergeCell "
                                          "ref=\"A1\"/><mergeCell ref=\"A2:B2\"/>"
                                          "</mergeCells><mergeCells count=\"4\"/></worksheet>"},
        {"xl/worksheets/sheet2.xml", ws + "<dimension ref=\"A1\"/></worksheet>"},
        {"xl/worksheets/sheet4.xml", ws + "<mergeCells count=\"2\">"},
        {"xl/tables/table1.xml", "<table><tableColumns count=\"x\"><tableColumn/></tableColumns></table>"},
        {"xl/styles.xml", styles("<cellXfs count=\"1\"/>")},
    };
    // The returned callback holds a reference to the outcome, which must outlive each repair call
    // it is passed to.
    auto logger = [](Outcome& out) { return [&out](const std::string& line) { out.log.push_back(line); }; };
    Outcome fresh;
    for (const auto& [name, content] : items) fresh.parts.set(name, content);
    // The reference run: the worksheet step goes first, so the count step counts what that step
    // left behind. Neither is given a cache.
    repair_excel_parts(fresh.parts, fresh.report, logger(fresh), nullptr);
    repair_count_attributes(fresh.parts, fresh.report, logger(fresh), nullptr);
    // A fixed number keeps the comparisons below from passing merely because both runs did
    // nothing.
    EXPECT_EQ(fresh.report.repaired_actions.size(), 6u);

    // With the plans shared, the sheets repaired as jobs on one thread or on several (whatever
    // their size), and the corrected parts deflated as soon as they are final or not: the parts
    // deflated are the same on any number of threads.
    std::map<bool, std::vector<std::string>> packed_on_one;
    // One thread must come first: its list of deflated parts is what the run on three threads is
    // measured against.
    for (const unsigned threads : {1u, 3u}) {
        for (const bool pack : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) + (pack ? " packed" : ""));
            // A named object, so that it lives to the end of this pass and covers both repair
            // calls; an unnamed one would be destroyed at once.
            const PartThreadsScope scope({threads, 0});
            Outcome shared;
            for (const auto& [name, content] : items) shared.parts.set(name, content);
            // New for each pass, as plans describe one particular set of parts, and handed to both
            // steps so that the second can use what the first left in it.
            PartPlanCache cache;
            // Set before the first step, so that it holds for both of them.
            cache.pack_when_final = pack;
            repair_excel_parts(shared.parts, shared.report, logger(shared), &cache);
            repair_count_attributes(shared.parts, shared.report, logger(shared), &cache);
            // Actions and log lines are compared in order, so jobs that finish out of turn on
            // several threads must still report in sequence.
            EXPECT_EQ(shared.report.repaired_actions, fresh.report.repaired_actions);
            EXPECT_EQ(shared.log, fresh.log);
            // Ends the test on a difference, since the loops below look up the reference run's
            // names in the shared parts.
            ASSERT_EQ(shared.parts.names(), fresh.parts.names());
            std::vector<std::string> packed;
            for (const std::string& name : fresh.parts.names())
                if (shared.parts.is_packed(name)) packed.push_back(name);
            // Checks both directions: with packing on at least one part was deflated, and with it
            // off none was.
            EXPECT_EQ(packed.empty(), !pack);
            // On one thread the comparison that follows is of the list with itself; it says
            // something only on the pass with three threads.
            if (threads == 1) packed_on_one[pack] = packed;
            EXPECT_EQ(packed, packed_on_one[pack]);
            // Contents must agree whether a part is held deflated or plain, the broken sheet and
            // the untouched ones included.
            for (const std::string& name : fresh.parts.names())
                EXPECT_EQ(shared.parts.get(name), fresh.parts.get(name)) << name;
        }
    }
}
