/*
 * Tests how relationship targets are resolved, which relationships the analysis reports, which
 * ones the repair prunes and which ids a relationship part offers. The check and the pruning
 * follow different rules: the check matches part names exactly and reports a target in other
 * letter case, while the pruning keeps such a relationship because package readers would still
 * find the part. The pruning tests fill a PartMap, run the step over it and compare the part's
 * bytes, the reported actions and the log. Whether a part was rewritten shows in its XML
 * declaration, which the tests write with double quotes and the repair with single ones.
 */
#include "engine/analysis/relationships.h"

#include <gtest/gtest.h>

#include "engine/repair/relationship_pruning.h"
#include "engine/repair_engine.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/part_map.h"
#include "tests/support/repair_step.h"
#include "tests/support/source_package.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

const std::string kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// The double quotes and the standalone attribute matter: a part that the pruning writes anew gets
// another declaration, so comparing with this text proves that the bytes were left alone.
std::string rels(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"" +
           kRelsNs + "\">" + body + "</Relationships>";
}

}  // namespace

// A relative target starts from the folder above _rels: from xl/worksheets/_rels/sheet1.xml.rels,
// "../drawings/drawing1.xml" climbs from xl/worksheets to xl and gives xl/drawings/drawing1.xml.
// Climbing past the root stops there, so "../../../../x.xml" gives x.xml. A relationship part
// outside a _rels folder resolves from the root, as a/b.rels does. An absolute target loses its
// empty segments but keeps its "..", and percent escapes, fragments, backslashes and blanks pass
// through unchanged.
TEST(Relationships, TargetResolution)
{
    struct Case
    {
        const char* rel_part;
        const char* target;
        const char* resolved;
    } cases[] = {
        {"_rels/.rels", "xl/workbook.xml", "xl/workbook.xml"},
        {"_rels/.rels", "/xl/workbook.xml", "xl/workbook.xml"},
        {"_rels/.rels", "./xl//workbook.xml", "xl/workbook.xml"},
        {"xl/_rels/workbook.xml.rels", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/_rels/workbook.xml.rels", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/worksheets/_rels/sheet1.xml.rels", "../drawings/drawing1.xml", "xl/drawings/drawing1.xml"},
        {"xl/worksheets/_rels/sheet1.xml.rels", "../../../../x.xml", "x.xml"},
        {"_rels/.rels", "/xl/../xl/workbook.xml", "xl/../xl/workbook.xml"},
        {"_rels/.rels", "//a///b/", "a/b"},
        {"a/b.rels", "c.xml", "c.xml"},
        {"top.rels", "c.xml", "c.xml"},
        {"xl/_rels/workbook.xml.rels", "my%20file.xml#frag", "xl/my%20file.xml#frag"},
        {"xl/_rels/workbook.xml.rels", "a\\b.xml", "xl/a\\b.xml"},
        {"xl/_rels/workbook.xml.rels", " ", "xl/ "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rel_part) + " " + c.target);
        EXPECT_EQ(_normalize_rel_target(c.rel_part, c.target), c.resolved);
    }
}

// Ten children follow the root's tag and six are reported. The comment counts as an empty
// relationship, and so does rId6 with its empty target, while rId5 is passed over as external
// although it has no target. The mode is compared exactly: "external" in small letters does not
// exempt rId4, whose address is then looked up as a part. An instruction is judged by its Target,
// so missing.xml is reported and styles.xml is not.
TEST(Relationships, CheckReportsEmptyAndOrphanInDocumentOrder)
{
    TempDir dir;
    auto parts = sound_workbook_parts();
    put_part(parts, "xl/_rels/workbook.xml.rels",
             rels("<Relationship Id=\"rId1\" Type=\"t\" Target=\"worksheets/sheet1.xml\"/>"
                  "<Relationship Id=\"rId2\" Type=\"t\" Target=\"styles.xml\"/>"
                  "<!-- komentarz -->"
                  "<Relationship Id=\"rId3\" Type=\"t\" Target=\"worksheets/Sheet1.xml\"/>"
                  "<Relationship Id=\"rId4\" Type=\"t\" Target=\"http://example.invalid/\" "
                  "TargetMode=\"external\"/>"
                  "<Relationship Id=\"rId5\" Type=\"t\" TargetMode=\"External\"/>"
                  "<Relationship Id=\"rId6\" Type=\"t\" Target=\"\"/>"
                  "<?rel Id='rId7' Target=\"missing.xml\"?>"
                  "<?rel Target='styles.xml'?>"
                  "<Relationship Id=\"rId8\" Type=\"t\" Target=\" \"/>"));
    // The extension in capitals keeps this part out of the check: its target nowhere.xml does not
    // appear among the expected findings.
    put_part(parts, "_rels/.RELS", rels("<Relationship Id=\"x\" Target=\"nowhere.xml\"/>"));
    write_file(dir / "r.xlsx", build_zip(parts));
    const auto report = OfficeRepairEngine().analyze((dir / "r.xlsx").string());
    // The order is kept while filtering, since the test is also about findings coming in document
    // order.
    std::vector<Finding> rel_findings;
    for (const auto& f : report.findings)
        if (f.code == "EMPTY_REL" || f.code == "ORPHAN_REL") rel_findings.push_back(f);
    const std::string p = "xl/_rels/workbook.xml.rels";
    // The last message ends in two blanks, one from the wording and one that is the target itself:
    // a target of a single blank is not empty, it names a missing part.
    const std::vector<Finding> expected = {
        {"WARNING", "EMPTY_REL", "Pusta relacja w " + p, p, true},
        {"WARNING", "ORPHAN_REL", "Relacja wskazuje na brakującą część: worksheets/Sheet1.xml", p, true},
        {"WARNING", "ORPHAN_REL", "Relacja wskazuje na brakującą część: http://example.invalid/", p, true},
        {"WARNING", "EMPTY_REL", "Pusta relacja w " + p, p, true},
        {"WARNING", "ORPHAN_REL", "Relacja wskazuje na brakującą część: missing.xml", p, true},
        {"WARNING", "ORPHAN_REL", "Relacja wskazuje na brakującą część:  ", p, true},
    };
    EXPECT_EQ(rel_findings, expected);
}

// A dropped child takes the text after it along. Here rId2, the comment and rId4 go with the line
// breaks that follow them, while the text after rId1 and rId3 stays, which is why two blanks
// remain before the closing tag.
TEST(Relationships, PruningRemovesDanglingAndEmptyWithTheirText)
{
    PartMap parts;
    parts.set("[Content_Types].xml", "<Types/>");
    const std::string sound_rels = rels("\n  <Relationship Id=\"rId1\" Target=\"a.xml\"/>\n");
    parts.set("_rels/.rels", sound_rels);
    parts.set("a.xml", "<a/>");
    // From the folder x, "../a.xml" reaches a.xml, "gone.xml" means x/gone.xml and "../gone2.xml"
    // means gone2.xml at the root; the last two name no part. The external rId3 stays even without
    // a target.
    parts.set("x/_rels/b.xml.rels",
              rels("\n  <Relationship Id=\"rId1\" Target=\"../a.xml\"/>\n"
                   "  <Relationship Id=\"rId2\" Target=\"gone.xml\"/>\n"
                   "  <!-- c -->\n"
                   "  <Relationship Id=\"rId3\" TargetMode=\"External\"/>\n"
                   "  <Relationship Id=\"rId4\" Target=\"../gone2.xml\" TargetMode=\"Internal\"/>\n"));
    // Does not parse, so the pruning has to pass it by without throwing and without touching its
    // bytes.
    parts.set("broken.rels", "<Relationships");

    RepairReport report;
    std::vector<std::string> log;
    _repair_relationships(parts, report, [&](const std::string& l) { log.push_back(l); });

    EXPECT_EQ(parts.get("_rels/.rels"), sound_rels);  // unchanged bytes
    EXPECT_EQ(parts.get("broken.rels"), "<Relationships");
    EXPECT_EQ(parts.get("x/_rels/b.xml.rels"),
              "<?xml version='1.0' encoding='UTF-8'?>\n<Relationships xmlns=\"" + kRelsNs +
                  "\">\n  <Relationship Id=\"rId1\" Target=\"../a.xml\"/>\n"
                  "  <Relationship Id=\"rId3\" TargetMode=\"External\"/>\n  </Relationships>");
    // Three children were removed but only two are reported: the comment has no target to name, so
    // it goes without an action.
    EXPECT_EQ(report.repaired_actions,
              (std::vector<std::string>{"Usunięto osieroconą relację: x/_rels/b.xml.rels -> gone.xml",
                                        "Usunięto osieroconą relację: x/_rels/b.xml.rels -> ../gone2.xml"}));
    // One line for the rewritten part, however many relationships it lost; the sound part and the
    // broken one get none.
    EXPECT_EQ(log, std::vector<std::string>{"Oczyszczono relacje: x/_rels/b.xml.rels"});
    // The same five parts as were set above: the pruning edits relationship parts and neither adds
    // nor removes any.
    EXPECT_EQ(parts.names().size(), 5u);
}

// An id counts whatever its relationship points to, so the external rId3 is included. The empty id
// and the text inside the comment are not. Where an instruction gives Id twice the later one
// holds, so rId5 is in and rId4 is not, and the name has to match as a whole, so xId gives
// nothing.
TEST(Relationships, IdsIncludeExternalAndProcessingInstructions)
{
    auto parsed =
        _safe_xml(rels("<Relationship Id=\"rId1\" Target=\"a\"/><Relationship Id=\"rId2\" Target=\"b\"/>"
                       "<Relationship Id=\"rId3\" Target=\"http://x\" TargetMode=\"External\"/>"
                       "<Relationship Id=\"\" Target=\"c\"/><!-- Id=\"rId9\" -->"
                       "<?r Id='rId4' Id=\"rId5\"?><?r xId='rId6'?>"
                       // White space beyond ASCII separates pairs and surrounds "=" too.
                       "<?r a='1'\xC2\xA0Id='rId7'?><?r Id\xE3\x80\x80=\xE3\x80\x80'rId8'?>"));
    EXPECT_EQ(_relationship_ids(parsed.root),
              (std::set<std::string>{"rId1", "rId2", "rId3", "rId5", "rId7", "rId8"}));
}

// Package readers decode percent escapes, resolve ".." in absolute targets, ignore letter case
// in part names and take any URI with a scheme for an outside address. A relationship that
// reaches a part (or the outside) so is kept by the pruning; one that reaches nothing still goes.
TEST(Relationships, PruningKeepsTargetsThatPackageReadersResolve)
{
    // A target with a scheme is kept whatever its mode says, as the file address marked Internal
    // shows, but a slash before the scheme makes it a path again. In "/xl/../../gone.xml" the
    // second ".." stops at the root, and the gone.xml left over names no part.
    struct Case
    {
        const char* target;
        const char* mode;  // nullptr: no TargetMode
        bool kept;
    } cases[] = {
        {"my%20file.xml", nullptr, true},
        {"za%C5%BC%C3%B3%C5%82%C4%87.xml", nullptr, true},
        {"worksheets/Sheet1.xml", nullptr, true},
        {"My%20File.XML", "Internal", true},
        {"/xl/../xl/workbook.xml", nullptr, true},
        {"//XL/./worksheets/../worksheets/SHEET1.xml", nullptr, true},
        {"http://example.invalid/a", "external", true},
        {"HTTPS://example.invalid/", nullptr, true},
        {"mailto:biuro@example.invalid", nullptr, true},
        {"file:///C:/dane/a.xlsx", "Internal", true},
        {"missing.xml", nullptr, false},
        {"my%2file.xml", nullptr, false},  // no escape: the "%" stays and names no part
        {"my+file.xml", nullptr, false},   // "+" is no blank in a target
        {"/xl/../../gone.xml", nullptr, false},
        {"1http://example.invalid/", nullptr, false},  // a scheme opens with a letter
        {"/http://example.invalid/", nullptr, false},
    };
    const std::string rel_part = "xl/_rels/workbook.xml.rels";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string mode = c.mode ? std::string(" TargetMode=\"") + c.mode + "\"" : "";
        const std::string content =
            rels("\n  <Relationship Id=\"rId1\" Target=\"" + std::string(c.target) + "\"" + mode + "/>\n");
        PartMap parts;
        // The names are stored decoded and the targets escape them: %20 is the blank in "my
        // file.xml", and %C5%BC%C3%B3%C5%82%C4%87 are the UTF-8 bytes of "żółć".
        for (const char* name :
             {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/my file.xml", "xl/zażółć.xml"})
            parts.set(name, "<a/>");
        parts.set(rel_part, content);

        RepairReport report;
        std::vector<std::string> log;
        _repair_relationships(parts, report, [&](const std::string& l) { log.push_back(l); });
        if (c.kept) {
            // Equality with the original text, declaration included, shows that the part was not
            // written anew.
            EXPECT_EQ(parts.get(rel_part), content);
            EXPECT_TRUE(report.repaired_actions.empty());
            EXPECT_TRUE(log.empty());
        } else {
            // The part itself stays in the map with an empty root. Of the white space only the
            // line break and blanks before the relationship are left, as the break after it went
            // with it.
            EXPECT_EQ(parts.get(rel_part), "<?xml version='1.0' encoding='UTF-8'?>\n<Relationships xmlns=\"" +
                                               kRelsNs + "\">\n  </Relationships>");
            EXPECT_EQ(
                report.repaired_actions,
                std::vector<std::string>{"Usunięto osieroconą relację: " + rel_part + " -> " + c.target});
        }
    }
}

namespace {

// Runs the pruning over `parts` and gives its actions and log.
StepTrace prune(PartMap& parts) { return trace_step(parts, _repair_relationships); }

// The declaration at the head of a part that the pruning has rewritten. It differs from the one
// rels() writes, so a comparison tells a rewritten part from an untouched one.
const std::string kDecl = "<?xml version='1.0' encoding='UTF-8'?>\n";

}  // namespace

// Comments and processing instructions among the root's children are relationships too: a
// comment is an empty one, an instruction carries its pseudo-attributes. Those inside a kept
// relationship stay, and those inside a dropped one do not shift which of the others go.
TEST(Relationships, PruningTakesCommentsAndInstructionsForRelationships)
{
    PartMap parts;
    parts.set("a.xml", "<a/>");
    const std::string part = "x/_rels/b.xml.rels";
    // Of the eight children of the root, rId1 and rId4 stay. The two inner nodes are not children
    // of the root: one stays inside rId1, the other goes with rId2. Were they counted as well, the
    // choice of what to drop would slip onto the wrong neighbours.
    parts.set(part, rels("\n  <Relationship Id=\"rId1\" Target=\"../a.xml\"><!-- inner --></Relationship>\n"
                         "  <Relationship Id=\"rId2\" Target=\"gone.xml\"><?inner?></Relationship>\n"
                         "  <!-- c -->\n"
                         "  <?rel Id='rId3' Target='gone2.xml'?>\n"
                         "  <?rel Id='rId4' Target='../a.xml'?>\n"
                         "  <?rel?>\n"
                         "  <Relationship Id=\"rId5\" Target=\"\"/>\n"
                         "  <!-- last -->"));
    const StepTrace got = prune(parts);
    EXPECT_EQ(parts.get(part),
              kDecl + "<Relationships xmlns=\"" + kRelsNs +
                  "\">\n  <Relationship Id=\"rId1\" Target=\"../a.xml\"><!-- inner --></Relationship>\n"
                  "  <?rel Id='rId4' Target='../a.xml'?>\n  </Relationships>");
    // Six children go and two are named, the ones whose target leads to no part. The comments, the
    // bare instruction and rId5 have no target to report.
    EXPECT_EQ(got.actions,
              (std::vector<std::string>{"Usunięto osieroconą relację: " + part + " -> gone.xml",
                                        "Usunięto osieroconą relację: " + part + " -> gone2.xml"}));
    EXPECT_EQ(got.log, std::vector<std::string>{"Oczyszczono relacje: " + part});
}

// A part that a pass cannot take as it is goes through its tree: the pruning reads the bytes the
// tree writes, and a part it leaves as it is keeps its own bytes.
TEST(Relationships, PruningReadsThroughTheTreeWhatAPassCannot)
{
    // Puts the little-endian byte order mark first and a zero byte after each character, which is
    // right for ASCII only. The braces in std::string{c, '\0'} make a string of these two
    // characters; with parentheses, c would be taken as a count.
    auto utf16 = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    const std::string root = "<Relationships xmlns=\"" + kRelsNs + "\">";
    const std::string kept = "<Relationship Id=\"rId1\" Target=\"a.xml\"/>";
    // Each rewritten part comes out in UTF-8 under the usual declaration and without its document
    // type. The entity is expanded before the target is judged, so the action names gone.xml and
    // not "&g;". A document type or UTF-16 alone is no reason to rewrite: with nothing to prune,
    // the part stays as it came.
    struct Case
    {
        const char* what;
        std::string content;
        std::string expected;  // empty: the part keeps its bytes
        std::vector<std::string> actions;
    } cases[] = {
        {"an entity from the document type",
         "<?xml version=\"1.0\"?><!DOCTYPE Relationships [<!ENTITY g \"gone.xml\">]>" + root + kept +
             "<Relationship Id=\"rId2\" Target=\"&g;\"/> </Relationships>",
         kDecl + root + kept + "</Relationships>",
         {"Usunięto osieroconą relację: r.rels -> gone.xml"}},
        {"a document type, nothing to prune",
         "<?xml version=\"1.0\"?><!DOCTYPE Relationships>" + root + kept + "</Relationships>",
         "",
         {}},
        {"a declaration's opening inside a comment",
         rels("<!-- <!DOCTYPE x> -->" + kept + "<Relationship Id=\"rId2\"/>"),
         kDecl + root + kept + "</Relationships>",
         {}},
        {"UTF-16",
         utf16(root + "<!--c-->" + kept + "</Relationships>"),
         kDecl + root + kept + "</Relationships>",
         {}},
        {"UTF-16, nothing to prune", utf16(root + kept + "</Relationships>"), "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PartMap parts;
        parts.set("a.xml", "<a/>");
        parts.set("r.rels", c.content);
        const StepTrace got = prune(parts);
        EXPECT_EQ(parts.get("r.rels"), c.expected.empty() ? c.content : c.expected);
        EXPECT_EQ(got.actions, c.actions);
        // The log tells of a rewrite even where no action does: dropping a comment or a
        // relationship without a target yields one log line and no action.
        EXPECT_EQ(got.log.size(), c.expected.empty() ? 0u : 1u);
    }
}

// A relationship part in the source that the pruning leaves as it is stays unread; one it
// corrects there comes out as it does from memory.
TEST(Relationships, PruningLeavesSoundPartsInTheSource)
{
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"a.xml", "<a/>"},
        {"_rels/.rels", rels("<Relationship Id=\"rId1\" Target=\"a.xml\"/>")},
        {"x/_rels/b.xml.rels", rels("<Relationship Id=\"rId1\" Target=\"../a.xml\"/><Relationship "
                                    "Id=\"rId2\" Target=\"gone.xml\"/>")},
    };
    // The same parts pruned in memory give the expected result, so the two ways are compared with
    // each other and not with a text written out here.
    PartMap memory;
    for (const auto& [name, content] : contents) memory.set(name, content);
    const StepTrace expected = prune(memory);
    // Makes sure that the pruning had something to correct; otherwise the comparisons below could
    // agree on two empty results.
    ASSERT_EQ(expected.actions.size(), 1u);

    SourcePackage source(contents);
    const StepTrace got = prune(source.map);
    // Asked before the loop below calls get on this part, so that the answer speaks of the pruning
    // alone.
    EXPECT_FALSE(source.map.holds_bytes("_rels/.rels"));
    EXPECT_EQ(got.actions, expected.actions);
    EXPECT_EQ(got.log, expected.log);
    // Covers the untouched parts as well as the corrected one, so a part left in the source must
    // still read the same as its copy in memory.
    for (const auto& [name, content] : contents) EXPECT_EQ(source.map.get(name), memory.get(name)) << name;
}
