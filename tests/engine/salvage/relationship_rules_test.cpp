// The salvage's corrections of relationship parts: targets that only a lenient reader follows
// get the exact names of their parts, and the kept parts that strict readers reach only through
// a relationship get one. Each runs over its parts in memory and left unread in a source
// archive: both give the same outcome, and a part the step leaves as it is stays unread.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/repair/part_correction.h"
#include "engine/salvage/scaffolding.h"
#include "engine/salvage/scaffolding_internal.h"
#include "tests/engine/salvage/salvage_support.h"
#include "tests/support/source_package.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

// Common start of the relationship type URIs; the cases below append `officeDocument`, `styles` or
// `sharedStrings` to it.
const std::string REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Wraps `body` in a root that declares the relationships namespace as its default. It starts with
// XML_HEAD, while the expected texts of changed parts start with OUT_HEAD, so a part that was
// rewritten can be told from one left alone even by its first bytes.
std::string rels(const std::string& body)
{
    return XML_HEAD + "<Relationships xmlns=\"" + NS_PR + "\">" + body + "</Relationships>";
}

// Runs `step` over `map`; `unread` gets the names of the parts still unread after it.
StepResult run(const Step& step, PartMap& map, std::set<std::string>& unread)
{
    // The callback looks at the map through in_source, which tells the parts not yet read. It only
    // inserts into `unread`, so names from an earlier run with the same set stay in it.
    return run_keeping(step, map, [&] {
        for (const std::string& n : map.names())
            if (in_source(map, n)) unread.insert(n);
    });
}

// Runs `step` over `parts` in memory, and in a source archive, where it must give the same
// outcome and leave unread every part that parses and that it does not change.
StepResult run_both(const Step& step, const Parts& parts)
{
    PartMap memory;
    // These parts are set as bytes, so the first run has no source archive behind it and is
    // expected to add nothing to `unread`.
    for (const auto& [name, bytes] : parts) memory.set(name, bytes);
    std::set<std::string> unread;
    const StepResult in_memory = run(step, memory, unread);

    SourcePackage source(parts);
    // The same set goes through both runs. A name that the memory run reported by mistake would
    // therefore also show up in the comparison at the end.
    const StepResult in_source = run(step, source.map, unread);
    // Compares the whole outcome, so callers need to check only the one result that is returned.
    EXPECT_EQ(in_source, in_memory);
    // A part that does not parse is read in the attempt.
    auto parses = [](const std::string& bytes) {
        // Only the exception matters here; the parsed tree is dropped. An exception of another
        // type is not caught and fails the test.
        try {
            _safe_xml(bytes);
            return true;
        } catch (const XmlParseError&) {
            return false;
        }
    };
    // A part belongs here only if its bytes came out the same and it parses. In the "broken" case
    // below the text `<Relationships` is unchanged but does not parse, so only word/document.xml
    // is expected to stay unread.
    std::set<std::string> unchanged;
    for (const auto& [name, bytes] : parts)
        if (part_of(in_memory.parts, name) == bytes && parses(bytes)) unchanged.insert(name);
    // Equality checks both directions: a sound part that was read without being changed fails, and
    // so does a changed part still counted as unread.
    EXPECT_EQ(unread, unchanged);
    return in_memory;
}

}  // namespace

TEST(ExactRelationshipTargets, NameThePartsExactly)
{
    const std::string workbook_rels = "xl/_rels/workbook.xml.rels";
    const std::string sheet_rels = "xl/worksheets/_rels/sheet1.xml.rels";
    // Builds the same markup in two states: false gives the input, true the expected output.
    // Whatever does not go through `t` has to come out of the step exactly as it went in.
    auto body = [](bool corrected) {
        auto t = [&](const char* before, const char* after) { return corrected ? after : before; };
        // rId2 and rId9 differ from their parts in case, rId3 also starts at the package root and
        // keeps its slash, and rId4 is percent-encoded. rId5 fits both xl/Ab.xml and xl/aB.xml,
        // and neither exactly, so it stays. rId6 repeats the text of rId2 but is external, and the
        // instruction and the comment hold that text outside any relationship. rId8 names no part.
        // rId9 has Target ahead of Id, an order that must survive.
        return std::string("<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>") +
               "<Relationship Id=\"rId2\" Target=\"" + t("Worksheets/SHEET1.xml", "worksheets/sheet1.xml") +
               "\"/>"
               "<Relationship Id=\"rId3\" Target=\"" +
               t("/XL/Worksheets/Sheet1.xml", "/xl/worksheets/sheet1.xml") +
               "\"/>"
               "<Relationship Id=\"rId4\" Target=\"" +
               t("my%20file.xml", "my file.xml") +
               "\"/>"
               "<Relationship Id=\"rId5\" Target=\"ab.xml\"/>"  // two parts answer to it
               "<Relationship Id=\"rId6\" Target=\"Worksheets/SHEET1.xml\" TargetMode=\"External\"/>"
               "<Relationship Id=\"rId7\" Target=\"https://example.invalid/\"/>"
               "<?rel Target='Worksheets/SHEET1.xml'?><!-- Target=\"Worksheets/SHEET1.xml\" -->"
               "<Relationship Id=\"rId8\" Target=\"gone.xml\"/>"
               "<Relationship Target=\"" +
               t("Drawings/Drawing1.xml", "drawings/drawing1.xml") + "\" Id=\"rId9\"/>";
    };
    const Parts parts = {
        {"_rels/.rels", rels("<Relationship Id=\"rId1\" Target=\"xl/workbook.xml\"/>")},
        {"xl/workbook.xml", "<workbook/>"},
        {"xl/worksheets/sheet1.xml", "<worksheet/>"},
        {"xl/my file.xml", "<a/>"},
        {"xl/Ab.xml", "<a/>"},
        {"xl/aB.xml", "<a/>"},
        {"xl/drawings/drawing1.xml", "<a/>"},
        {workbook_rels, rels(body(false))},
        {sheet_rels, rels("<Relationship Id=\"rId1\" Target=\"../DRAWINGS/drawing1.xml\"/>")},
    };
    const StepResult got = run_both(use_exact_relationship_targets, parts);
    // Apart from the head, only the target values may differ from the input, so the instruction,
    // the comment and the order of attributes are compared too.
    EXPECT_EQ(part_of(got.parts, workbook_rels),
              OUT_HEAD + "<Relationships xmlns=\"" + NS_PR + "\">" + body(true) + "</Relationships>");
    // The target is resolved from xl/worksheets/, so `../DRAWINGS/drawing1.xml` leads to
    // xl/drawings/drawing1.xml. The corrected value stays relative and keeps its `../`.
    EXPECT_EQ(part_of(got.parts, sheet_rels),
              OUT_HEAD + "<Relationships xmlns=\"" + NS_PR +
                  "\"><Relationship Id=\"rId1\" Target=\"../drawings/drawing1.xml\"/>"
                  "</Relationships>");
    const std::string exact = "Poprawiono cel relacji na dokładną nazwę części: ";
    // One action for each corrected target, in the order they stand in the part, with the old and
    // the new value as written there.
    EXPECT_EQ(got.actions,
              (std::vector<std::string>{
                  exact + workbook_rels + " (Worksheets/SHEET1.xml -> worksheets/sheet1.xml)",
                  exact + workbook_rels + " (/XL/Worksheets/Sheet1.xml -> /xl/worksheets/sheet1.xml)",
                  exact + workbook_rels + " (my%20file.xml -> my file.xml)",
                  exact + workbook_rels + " (Drawings/Drawing1.xml -> drawings/drawing1.xml)",
                  exact + sheet_rels + " (../DRAWINGS/drawing1.xml -> ../drawings/drawing1.xml)",
              }));
    // The log has one line for each changed part, however many of its targets were corrected: four
    // in the workbook's relationships give a single line.
    EXPECT_EQ(got.log, (std::vector<std::string>{"Poprawiono cele relacji: " + workbook_rels,
                                                 "Poprawiono cele relacji: " + sheet_rels}));
}

TEST(BindKeptParts, AddsTheMissingRelationshipInTheRootsNamespace)
{
    const std::string office = REL + "officeDocument";
    const std::string package = "_rels/.rels";
    const std::string workbook_rels = "xl/_rels/workbook.xml.rels";
    // Counts as bound although its type is just `t` and its target starts with a slash: the case
    // that uses it expects no change.
    const std::string bound = "<Relationship Id=\"rId1\" Type=\"t\" Target=\"/word/document.xml\"/>";
    // New ids take the lowest free number. With rId1 in an instruction and rId2 on a relationship
    // the new one is rId3; with only rId2 taken, two additions get rId1 and then rId3. An added
    // element takes the root's prefix and goes in as the root's last child, behind comments and
    // white space. A document type ahead of the root is absent from the rewritten part.
    struct Case
    {
        const char* what;
        const char* kind;
        std::string rels_part;
        std::string content;
        std::string expected;  // empty: left as it is
        // The parts that get a relationship, in the order they are added; empty when nothing is to
        // be reported.
        std::vector<std::string> added;
    } cases[] = {
        {"prefixed root, ids of instructions taken",
         "WORD",
         package,
         XML_HEAD + "<pr:Relationships xmlns:pr=\"" + NS_PR +
             "\"><?r Id='rId1'?><pr:Relationship Id=\"rId2\" Type=\"t\" Target=\"docProps/core.xml\"/>"
             "<!-- c --></pr:Relationships>",
         OUT_HEAD + "<pr:Relationships xmlns:pr=\"" + NS_PR +
             "\"><?r Id='rId1'?><pr:Relationship Id=\"rId2\" Type=\"t\" Target=\"docProps/core.xml\"/>"
             "<!-- c --><pr:Relationship Id=\"rId3\" Type=\"" +
             office + "\" Target=\"word/document.xml\"/></pr:Relationships>",
         {"word/document.xml"}},
        {"empty root",
         "WORD",
         package,
         XML_HEAD + "<Relationships xmlns=\"" + NS_PR + "\"/>",
         OUT_HEAD + "<Relationships xmlns=\"" + NS_PR + "\"><Relationship Id=\"rId1\" Type=\"" + office +
             "\" Target=\"word/document.xml\"/></Relationships>",
         {"word/document.xml"}},
        {"bound", "WORD", package, rels(bound), "", {}},
        {"bound only outside the package",
         "WORD",
         package,
         rels("<Relationship Id=\"rId1\" Target=\"word/document.xml\" TargetMode=\"External\"/>"),
         OUT_HEAD + "<Relationships xmlns=\"" + NS_PR +
             "\"><Relationship Id=\"rId1\" Target=\"word/document.xml\" TargetMode=\"External\"/>"
             "<Relationship Id=\"rId2\" Type=\"" +
             office + "\" Target=\"word/document.xml\"/></Relationships>",
         {"word/document.xml"}},
        {"a document type",
         "WORD",
         package,
         "<?xml version=\"1.0\"?>\n<!DOCTYPE Relationships>\n<Relationships xmlns=\"" + NS_PR +
             "\"> </Relationships>",
         OUT_HEAD + "<Relationships xmlns=\"" + NS_PR + "\"> <Relationship Id=\"rId1\" Type=\"" + office +
             "\" Target=\"word/document.xml\"/></Relationships>",
         {"word/document.xml"}},
        {"broken", "WORD", package, "<Relationships", "", {}},
        {"the workbook's styles and shared strings, one after the other",
         "EXCEL",
         workbook_rels,
         rels("<Relationship Id=\"rId2\" Type=\"t\" Target=\"worksheets/sheet1.xml\"/>"),
         OUT_HEAD + "<Relationships xmlns=\"" + NS_PR +
             "\"><Relationship Id=\"rId2\" Type=\"t\" Target=\"worksheets/sheet1.xml\"/>"
             "<Relationship Id=\"rId1\" Type=\"" +
             REL + "styles\" Target=\"styles.xml\"/><Relationship Id=\"rId3\" Type=\"" + REL +
             "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>",
         {"xl/styles.xml", "xl/sharedStrings.xml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `kind` is a plain character pointer, so it is made a string to compare the text and not
        // the address.
        const bool excel = std::string(c.kind) == "EXCEL";
        const std::string main = excel ? "xl/workbook.xml" : "word/document.xml";
        Parts parts = {{main, "<a/>"}, {c.rels_part, c.content}};
        if (excel) {
            // The package already leads to the workbook here, so the relationships missing are
            // those to the styles and the shared strings.
            parts.emplace_back(package, rels("<Relationship Id=\"rId1\" Target=\"xl/workbook.xml\"/>"));
            parts.emplace_back("xl/styles.xml", "<a/>");
            parts.emplace_back("xl/sharedStrings.xml", "<a/>");
        }
        // bind_kept_parts also needs the kind and the main part, so the lambda supplies them and
        // leaves the signature of a Step. It captures by reference, which holds because both runs
        // end within this pass of the loop.
        const Step step = [&](PartMap& map, RepairReport& report, const LogCallback& log) {
            scaffolding_detail::bind_kept_parts(map, c.kind, main, report, log);
        };
        const StepResult got = run_both(step, parts);
        // An empty `expected` stands for the untouched input, head included.
        EXPECT_EQ(part_of(got.parts, c.rels_part), c.expected.empty() ? c.content : c.expected);
        std::vector<std::string> actions, log;
        // Each added relationship gives an action and a log line of its own, so the workbook case
        // expects the same log line twice, unlike the target corrections above, which log once for
        // a part.
        for (const std::string& part : c.added) {
            actions.push_back("Dodano brakującą relację do części: " + c.rels_part + " -> " + part);
            log.push_back("Odbudowano relacje: " + c.rels_part);
        }
        EXPECT_EQ(got.actions, actions);
        EXPECT_EQ(got.log, log);
    }
}
