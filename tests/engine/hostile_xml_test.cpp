// Hostile XML inside a package: entity declarations that fetch or expand, extreme nesting, a
// huge text node, an element with a million attributes and runs of blanks between markup. The analysis and
// the repair finish with ordinary findings, fetch nothing and read no file outside the package
// (watched with inotify and a listening socket in hostile_xml_posix_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/repair_engine.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_policy_internal.h"
#include "engine/zip/zip_reader.h"
#include "tests/engine/hostile_support.h"
#include "tests/support/hostile_packages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;
using namespace ostrevo::test::hostile;
namespace fs = std::filesystem;


// Entities nested nine levels deep, ten references each, would expand to billions of
// characters: the parse stops early and the sheet counts as broken XML. Recovery stops the
// same way, so the repair keeps the sheet's bytes, and the copy, still broken, is no success.
TEST(HostileXml, NestedEntitiesAreBrokenXmlKeptAsTheyAre)
{
    TempDir dir;
    const std::string sheet = nested_entities_sheet(9);
    const Outcome run = analyse_and_repair(dir, sheet);

    ASSERT_FALSE(run.analysis.findings.empty());
    EXPECT_EQ(run.analysis.findings[0].code, "BROKEN_XML");
    EXPECT_EQ(run.analysis.findings[0].part, SHEET1);
    EXPECT_FALSE(run.repair.success);
    EXPECT_EQ(run.repair.copy_findings[0], run.analysis.findings[0]);
    EXPECT_EQ(run.repair.repaired_actions, std::vector<std::string>{});
    EXPECT_EQ(sheet_of(run.repair.output_path), sheet);
}

// 300 000 nested elements: every walk, the serialisation of the repaired sheet and freeing the
// tree go without recursion. The wrong dimension makes the repair write the sheet back.
TEST(HostileXml, DeepNestingIsAnalysedAndRewritten)
{
    TempDir dir;
    std::string sheet = deep_nesting_sheet(300000);
    sheet.insert(sheet.find("<sheetData>"), "<dimension ref=\"A1:Z99\"/>");
    const Outcome run = analyse_and_repair(dir, sheet);

    EXPECT_EQ(codes(run.analysis), std::vector<std::string>{"NO_PROBLEMS"});
    EXPECT_TRUE(run.repair.success);
    EXPECT_EQ(run.repair.repaired_actions, std::vector<std::string>{SHEET1 + ": dimension -> A1"});
    const std::string written = sheet_of(run.repair.output_path);
    EXPECT_NE(written.find("<dimension ref=\"A1\"/>"), std::string::npos);
    EXPECT_NO_THROW(_safe_xml(written));
    size_t levels = 0;
    for (size_t at = written.find("<ext>"); at != std::string::npos; at = written.find("<ext>", at + 5))
        ++levels;
    EXPECT_EQ(levels, 299999u);  // the innermost one is written in the short form
    EXPECT_NE(written.find("<ext/></ext>"), std::string::npos);
}

// A sheet that is one text node of 32 MiB: read, parsed and written through whole.
TEST(HostileXml, HugeTextNodeGoesThroughUnchanged)
{
    TempDir dir;
    const std::string sheet = huge_text_sheet(32u << 20);
    const Outcome run = analyse_and_repair(dir, sheet);

    EXPECT_EQ(codes(run.analysis), std::vector<std::string>{"NO_PROBLEMS"});
    EXPECT_TRUE(run.repair.success);
    EXPECT_EQ(sheet_of(run.repair.output_path), sheet);
}

// One element with a million attributes would take libxml2 hours (it compares each attribute
// with every earlier one). Beyond 1000 attributes on one element the part fails to parse at
// once, with its own error kind, and the repair keeps its bytes: the copy is no success.
TEST(HostileXml, MillionAttributesFailFast)
{
    TempDir dir;
    const std::string sheet = many_attributes_sheet(1000000);
    const Outcome run = analyse_and_repair(dir, sheet);

    ASSERT_EQ(run.analysis.findings.size(), 1u);
    EXPECT_EQ(run.analysis.findings[0].code, "BROKEN_XML");
    EXPECT_EQ(run.analysis.findings[0].message, "Uszkodzony XML: " + SHEET1 + " (TooManyAttributes)");
    EXPECT_FALSE(run.repair.success);
    EXPECT_EQ(run.repair.copy_findings, run.analysis.findings);
    EXPECT_EQ(run.repair.repaired_actions, std::vector<std::string>{});
    EXPECT_EQ(sheet_of(run.repair.output_path), sheet);
}

// The limits on markup, case by case: attributes count per start tag, not '=' in values,
// comments, instructions, CDATA or declarations; blank runs count between markup (in a tag,
// before and after the root element), not in the text of an element or in a value. The scan
// finds the same whether the bytes come whole or in small pieces, as the streaming parse
// gives them.
TEST(HostileXml, MarkupLimitsCountWhereLibxml2Struggles)
{
    using xml_policy_detail::kMaxBlankRun;
    using xml_policy_detail::MarkupLimit;
    auto attrs = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += " a" + std::to_string(i) + "='1'";
        return s;
    };
    const std::string equals(5000, '=');
    const std::string run(kMaxBlankRun + 1, ' ');
    const std::string limit_run(kMaxBlankRun, '\n');
    // Children whose ends are easy to misread: a '/' or a '>' in a value, blanks before "/>".
    const std::string children = "<c a='/'/><d b=\">\" /><e f='x>'><g/></e><h i=\"'\"></h><k\n/>";
    struct Case
    {
        const char* label;
        std::string xml;
        std::string failure;  // the error kind, "" when the part parses
    } cases[] = {
        {"1000 attributes", "<r" + attrs(1000) + "/>", ""},
        {"1001 attributes", "<r" + attrs(1001) + "/>", "TooManyAttributes"},
        {"namespace declarations count too", "<r xmlns:p='u'" + attrs(1000) + "/>", "TooManyAttributes"},
        {"1001 attributes in a child", "<r><c" + attrs(1001) + "></c></r>", "TooManyAttributes"},
        {"1001 attributes after an end tag and a comment",
         "<r><c a='>'></c><!--<d " + equals + "--><d" + attrs(1001) + "/></r>", "TooManyAttributes"},
        {"equals signs in values", "<r a=\"" + equals + "\" b='" + equals + "'/>", ""},
        {"equals signs in a comment, an instruction and CDATA",
         "<r><!--" + equals + "--><?pi " + equals + "?><![CDATA[" + equals + "]]></r>", ""},
        {"equals signs in a declaration", "<!DOCTYPE r [<!ENTITY e '" + equals + "'>]><r/>", ""},
        {"many elements of 1000 attributes", "<r><c" + attrs(1000) + "/><c" + attrs(1000) + "/></r>", ""},
        {"blank run in a tag", "<r" + run + "a='1'/>", "TooManyBlanks"},
        {"blank run in the tag of a child", "<r><c/><d b='1'" + run + "/></r>", "TooManyBlanks"},
        {"blank run of the limit in a tag", "<r" + limit_run + "a='1'/>", ""},
        {"blank run before the root", "<?xml version='1.0'?>" + run + "<r/>", "TooManyBlanks"},
        {"blank run behind the root", "<r><c/></r>" + run, "TooManyBlanks"},
        {"blank run in the text of an element", "<r><c></c>" + run + "</r>", ""},
        {"blank run behind the root after tricky children", "<r>" + children + "</r>" + run, "TooManyBlanks"},
        {"blank run in the text after tricky children", "<r>" + children + run + "</r>", ""},
        {"blank run in a value", "<r a='" + run + "'/>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (int recover = 0; recover < 2; ++recover) {
            std::string kind;
            try {
                if (recover)
                    _recover_xml(c.xml);
                else
                    _safe_xml(c.xml);
            } catch (const XmlParseError& e) {
                kind = e.kind();
            }
            EXPECT_EQ(kind, c.failure) << (recover ? "recovering parse" : "strict parse");
        }
        MarkupLimit pieces;
        for (size_t at = 0, step = 1; at < c.xml.size(); at += step, step = step % 7 + 1)
            pieces.feed(c.xml.data() + at, std::min(step, c.xml.size() - at));
        EXPECT_EQ(pieces.breach() != MarkupLimit::Breach::none, !c.failure.empty());
    }
}
