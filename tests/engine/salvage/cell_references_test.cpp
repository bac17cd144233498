// The removal of cell references to lost shared strings and formats: what the rule takes from a
// sheet, and that a sheet still in the source that it leaves as it is is neither read whole nor
// changed.
#include "engine/salvage/cell_references.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/repair/sheet_rewrite.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/salvage/scaffolding.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/repair_step.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::scaffolding_detail;
using namespace ostrevo::test;

namespace {

// The namespace whose elements the rule judges. OTHER is bound to the prefix o in sheet(), so that
// a case can put the same element and attribute names where the rule has to pass them over.
const std::string NS = NS_MAIN_XLSX;
const std::string OTHER = "urn:other";

// Wraps `body` in a root that declares both namespaces. An unprefixed element in the body is
// therefore in NS, while an unprefixed attribute is in no namespace at all: s="9" is a format,
// o:s="9" is not.
std::string sheet(const std::string& body)
{
    return "<worksheet xmlns=\"" + NS + "\" xmlns:o=\"" + OTHER + "\">" + body + "</worksheet>";
}

// The value goes in unescaped, so a case can pass markup as well as digits: CDATA, comments,
// character references, even a whole nested cell.
std::string string_cell(const std::string& value) { return "<c r=\"A1\" t=\"s\"><v>" + value + "</v></c>"; }

// Whether the rule takes anything from the bytes, or nullopt when the pass cannot read them.
std::optional<bool> rule_takes(const std::string& bytes, const Held& held)
{
    XmlMemorySource source(bytes);
    const std::optional<SheetReferences> found = lost_cell_references(source, held);
    // Kept apart from false, so that a sheet the pass gave up on cannot be mistaken for one that
    // loses nothing.
    if (!found) return std::nullopt;
    // Differential formats have no flag of their own here. The cfRule cases expect Lost, so they
    // hold only while lost.formats covers dxfId as well.
    return found->lost.strings || found->lost.formats;
}

// The same told by the reach of the sheet's references that a pass of its own takes.
std::optional<bool> reach_takes(const std::string& bytes, const Held& held)
{
    XmlMemorySource source(bytes);
    CellReachTaker taker;
    if (!passes_whole(source, taker)) return std::nullopt;
    // loses_nothing answers the opposite question, hence the negation: true means a loss here, as
    // in rule_takes, and the two results can be held against the same verdict.
    return !loses_nothing(taker.reach(), held);
}

}  // namespace

// Every case states whether the rule takes anything from the sheet.
TEST(CellReferences, TakesWhatIsNotHeld)
{
    // Kept and Lost stand for false and true from the two helpers above, Unsure for nullopt.
    enum Verdict { Kept, Lost, Unsure };  // Unsure: the pass cannot read the bytes
    // These are counts, while the references are indexes from 0. Strings 0 to 2, formats 0 and 1
    // and differential format 0 are held; the "at the bound" cases use the first index past each,
    // 3, 2 and 1.
    const Held held{.strings = 3, .formats = 2, .differential = 1};
    // An absent count means the number is not known, and nothing is then judged against it: s="9"
    // and dxfId="9" both stay.
    const Held no_styles{.strings = 3, .formats = std::nullopt, .differential = std::nullopt};
    // Zero is a known count, unlike nullopt. Cell format 0 is still kept with an empty list, but
    // format 1 goes, and so does dxfId="0", which has no such exception.
    const Held no_formats{.strings = 3, .formats = 0, .differential = 0};
    // The two style counts are judged apart: dxfId="0" is within the one differential format held,
    // while the formats of 9 stay because their count is unknown.
    const Held formats_unknown{.strings = 3, .formats = std::nullopt, .differential = 1};
    // Uses the highest index held of each kind: string 2, format 1, differential format 0. Around
    // them stand things that must not count as a loss: " +1\n", which reads as 1; the 99 of a
    // numeric cell; the text of a str cell; a string cell without a value; and a cfRule without
    // dxfId.
    const std::string sound =
        "<cols><col min=\"1\" max=\"1\" style=\"1\"/></cols><sheetData>"
        "<row r=\"1\" s=\"0\"><c r=\"A1\" s=\"1\" t=\"s\"><v>2</v></c><c r=\"B1\" t=\"n\"><v>99</v></c>"
        "<c r=\"C1\" t=\"s\"><v> +1\n</v></c><c r=\"D1\" t=\"str\"><v>abc</v></c><c r=\"E1\" t=\"s\"/></row>"
        "</sheetData><conditionalFormatting sqref=\"A1\"><cfRule type=\"expression\" dxfId=\"0\"/>"
        "<cfRule type=\"expression\"/></conditionalFormatting>";
    struct Case
    {
        const char* label;
        // Owns its text, since most cases build it from temporaries that are gone once the table
        // is made.
        std::string bytes;
        Held held;
        Verdict verdict;
    };
    // In the string cases a value is the text up to the first comment, instruction or element,
    // with CDATA joined to what precedes it. So "1<![CDATA[0]]>" is 10 and lost against 3 strings,
    // "1<!--x-->9" is 1 and kept, and "<!--x-->1" is empty, which is no index, and lost. A cell
    // nested in a value is judged on its own as well, so either of the two can make the sheet
    // Lost.
    const std::vector<Case> cases = {
        {"a sound sheet", sheet(sound), held, Kept},
        {"a sound sheet with a declaration and blanks",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + sheet("\n " + sound + "\n"), held, Kept},
        {"row format at the bound", sheet("<sheetData><row r=\"1\" s=\"2\"/></sheetData>"), held, Lost},
        {"row format beyond", sheet("<sheetData><row r=\"1\" s=\"70\"/></sheetData>"), held, Lost},
        {"column format at the bound", sheet("<cols><col min=\"1\" max=\"1\" style=\"2\"/></cols>"), held,
         Lost},
        {"cell format at the bound", sheet("<sheetData><row><c s=\"2\"/></row></sheetData>"), held, Lost},
        {"cell format not a number", sheet("<sheetData><row><c s=\"1x\"/></row></sheetData>"), held, Lost},
        {"cell format negative", sheet("<sheetData><row><c s=\"-1\"/></row></sheetData>"), held, Lost},
        {"cell format with white space", sheet("<sheetData><row><c s=\" 1 \"/></row></sheetData>"), held,
         Kept},
        {"format 0 with no formats listed", sheet("<sheetData><row s=\"0\"><c s=\"0\"/></row></sheetData>"),
         no_formats, Kept},
        {"format 1 with no formats listed", sheet("<sheetData><row><c s=\"1\"/></row></sheetData>"),
         no_formats, Lost},
        {"formats unknown",
         sheet("<cols><col style=\"9\"/></cols><sheetData><row s=\"9\"><c s=\"9\"/></row>"
               "</sheetData><conditionalFormatting><cfRule dxfId=\"0\"/></conditionalFormatting>"),
         formats_unknown, Kept},
        {"no styles part", sheet("<sheetData><row s=\"9\"/></sheetData><cfRule dxfId=\"9\"/>"), no_styles,
         Kept},
        {"format of a cell at any depth", sheet("<extLst><ext><o:x><c s=\"5\"/></o:x></ext></extLst>"), held,
         Lost},
        {"format of the root itself", "<c xmlns=\"" + NS + "\" s=\"9\" t=\"s\"><v>99</v></c>", held, Kept},
        {"format in a namespaced attribute",
         sheet("<sheetData><row o:s=\"9\"><c o:s=\"9\"/></row></sheetData>"), held, Kept},

        {"differential format at the bound",
         sheet("<conditionalFormatting><cfRule dxfId=\"1\"/>"
               "</conditionalFormatting>"),
         held, Lost},
        {"differential format not a number", sheet("<cfRule dxfId=\"one\"/>"), held, Lost},
        {"differential format with none listed", sheet("<cfRule dxfId=\"0\"/>"), no_formats, Lost},
        {"differential format of another namespace", sheet("<o:cfRule dxfId=\"7\"/>"), held, Kept},

        {"string index at the bound", sheet("<sheetData><row>" + string_cell("3") + "</row></sheetData>"),
         held, Lost},
        {"string index not a number", sheet(string_cell("x1")), held, Lost},
        {"string value empty", sheet("<c t=\"s\"><v/></c>"), held, Lost},
        {"string value from a character reference", sheet(string_cell("&#49;")), held, Kept},
        {"string value from a character reference beyond", sheet(string_cell("&#55;")), held, Lost},
        {"string value in CDATA", sheet(string_cell(" <![CDATA[1]]> ")), held, Kept},
        {"string value in CDATA beyond", sheet(string_cell("<![CDATA[7]]>")), held, Lost},
        {"string value split by CDATA", sheet(string_cell("1<![CDATA[0]]>")), held, Lost},
        {"string value after a comment", sheet(string_cell("<!--x-->1")), held, Lost},
        {"string value before a comment", sheet(string_cell("1<!--x-->9")), held, Kept},
        {"string value before an instruction", sheet(string_cell("2<?pi 9?>9")), held, Kept},
        {"string value before an element", sheet(string_cell("0<o:x>9</o:x>9")), held, Kept},
        {"only the first value counts", sheet("<c t=\"s\"><v>1</v><v>99</v></c>"), held, Kept},
        {"a value of another namespace is passed over", sheet("<c t=\"s\"><o:v>99</o:v><v>1</v></c>"), held,
         Kept},
        {"a value below a child is no value of the cell", sheet("<c t=\"s\"><o:x><v>99</v></o:x></c>"), held,
         Kept},
        {"a non-string cell", sheet("<c t=\"n\"><v>99</v></c><c><v>99</v></c>"), held, Kept},
        {"a string type in a namespaced attribute", sheet("<c o:t=\"s\"><v>99</v></c>"), held, Kept},
        {"a cell of another namespace", sheet("<o:c t=\"s\" s=\"9\"><v>99</v></o:c>"), held, Kept},
        {"a cell of another default namespace",
         sheet("<c xmlns=\"" + OTHER + "\" t=\"s\" s=\"9\"><v>99</v></c>"), held, Kept},
        {"a sound cell inside a value", sheet(string_cell("1<c t=\"s\"><v>2</v></c>")), held, Kept},
        {"a lost cell inside a value", sheet(string_cell("1<c t=\"s\"><v>7</v></c>")), held, Lost},
        {"a value lost before a cell inside it", sheet(string_cell("7<c t=\"s\"><v>1</v></c>")), held, Lost},
        {"a string value padded with blanks",
         sheet(string_cell(std::string(1500, ' ') + "2\n" + std::string(1500, ' '))), held, Kept},
        {"a long string value", sheet(string_cell(std::string(5000, ' ') + "1")), held, Kept},

        {"a document type declaration", "<!DOCTYPE worksheet>" + sheet(sound), held, Unsure},
        {"an entity reference in a value",
         "<!DOCTYPE worksheet [<!ENTITY one \"1\">]>" + sheet(string_cell("&one;")), held, Unsure},
        {"a sheet cut short", sheet(sound).substr(0, 200), held, Unsure},
    };
    for (const Case& c : cases) {
        // All cases fail at the same two checks below, so only this label tells which one it was.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(rule_takes(c.bytes, c.held),
                  c.verdict == Unsure ? std::nullopt : std::optional<bool>(c.verdict == Lost));
        // The reach foretells the rule's verdict wherever the pass reads the sheet.
        if (c.verdict != Unsure) {
            // A pass that fails gives nullopt, which equals neither true nor false, so this also
            // requires the reach's own pass to read the sheet.
            EXPECT_EQ(reach_takes(c.bytes, c.held), c.verdict == Lost);
        }
    }
}

// A sheet the pass cannot read is read through the tree, and the rule judges the bytes the tree
// writes: an entity's text stands in a value as the text it declares.
TEST(CellReferences, ASheetWithADocumentTypeIsJudgedInTheBytesOfItsTree)
{
    PartMap parts;
    // Two empty items are enough to hold strings 0 and 1. The value &one; then points to the last
    // one held and &two; to the first one lost.
    parts.set("xl/sharedStrings.xml", "<sst xmlns=\"" + NS + "\"><si/><si/></sst>");
    parts.set("xl/worksheets/sheet1.xml",
              "<!DOCTYPE worksheet [<!ENTITY one \"1\"><!ENTITY two \"2\">]>" +
                  sheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>&one;</v></c>"
                        "<c r=\"B1\" t=\"s\"><v>&two;</v></c></row></sheetData>"));
    RepairReport report;
    drop_lost_cell_references(parts, report, [](const std::string&) {});
    // One action for the sheet; the number in brackets counts the cells that lost their value,
    // here B1 alone.
    EXPECT_EQ(report.repaired_actions,
              std::vector<std::string>{"Usunięto wartości komórek wskazujące utracone teksty: "
                                       "xl/worksheets/sheet1.xml (1)"});
    // B1 loses its type along with its value but stays as a cell. The entity of A1 is written out
    // as 1, and the document type declaration is gone with the entities it declared.
    EXPECT_EQ(
        parts.get("xl/worksheets/sheet1.xml"),
        "<?xml version='1.0' encoding='UTF-8'?>\n" +
            sheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\"/></row></sheetData>"));
}

namespace {

// An archive on disk as the source of parts, which counts the entries read whole.
class CountingSource : public PartSource
{
  public:
    // Opens the archive at once, so the file has to be written before the source is made.
    explicit CountingSource(const std::string& path) : archive_(path) {}
    std::string read(size_t index) override
    {
        // The key appears with the first read, so an entry missing from the map was never read
        // whole. The tests rely on this when they compare the map or call count().
        ++whole_reads[index];
        return archive_.read(index);
    }
    // Counted apart from whole reads: a pass may stream a sheet to judge it without ever holding
    // all its bytes.
    std::unique_ptr<PartStream> stream(size_t index) override
    {
        ++streams[index];
        return archive_.open(index);
    }
    // Neither step under test should copy raw data, so a call fails the test instead of passing
    // unseen.
    void copy_bytes(uint64_t, uint64_t, const Sink&) override { ADD_FAILURE() << "no step copies bytes"; }

    // Both maps are keyed by the entry's place in the archive, which is its place in the
    // `contents` the test passed in.
    std::map<size_t, int> whole_reads;
    std::map<size_t, int> streams;

  private:
    ZipArchive archive_;
};

// Calls the removal directly, with no facts from a shared pass, so each sheet has to be judged by
// the step itself.
StepTrace run_step(PartMap& parts)
{
    return trace_step(parts, [](PartMap& p, RepairReport& report, const LogCallback& log) {
        drop_lost_cell_references(p, report, log);
    });
}

// Follows the order of names() and leaves the names out. A part still in the source has to be
// fetched for this, so the tests call it only after they have checked the counters.
std::vector<std::string> bytes_of(const PartMap& parts)
{
    std::vector<std::string> out;
    for (const std::string& name : parts.names()) out.push_back(parts.get(name));
    return out;
}

// The same parts twice: all in memory, and with the worksheets left in a file written in `dir`,
// read through a CountingSource.
struct SourceAndMemory
{
    // Shared with each part left in the source, which reads through it; the test keeps this handle
    // to look at the counters.
    std::shared_ptr<CountingSource> source;
    PartMap in_memory;
    PartMap in_source;
};

SourceAndMemory source_and_memory(const test::TempDir& dir,
                                  const std::vector<std::pair<std::string, std::string>>& contents)
{
    // The order matters: the archive is written first, then opened by the CountingSource below.
    const std::string path = (dir / "book.xlsx").string();
    test::write_file(path, test::build_zip(contents));
    SourceAndMemory out{std::make_shared<CountingSource>(path), {}, {}};
    for (size_t i = 0; i < contents.size(); ++i) {
        const auto& [name, content] = contents[i];
        out.in_memory.set(name, content);
        // The prefix takes in the sheets but not their relationship parts under
        // xl/worksheets/_rels/, which are set in memory. The index given to a sheet must be its
        // place in the zip, so the loop counts every entry, not just the sheets.
        if (name.rfind("xl/worksheets/sheet", 0) == 0)
            out.in_source.set_source(
                name, SourcePart{.from = out.source, .index = i, .size = content.size(), .deflated = std::nullopt});
        else
            out.in_source.set(name, content);
    }
    return out;
}

}  // namespace

// Sheets still in the source: the sound one is neither read whole nor changed, the one that
// loses a reference is read; the outcome is that of the same parts in memory.
TEST(CellReferences, SoundSheetsInTheSourceStayThere)
{
    // Two strings and two formats are held. The first sheet uses index 1 of both and is sound; the
    // second uses string 2 and loses it. They are entries 2 and 3 of the archive.
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"xl/sharedStrings.xml", "<sst xmlns=\"" + NS + "\"><si><t>a</t></si><si><t>b</t></si></sst>"},
        {"xl/styles.xml", "<styleSheet xmlns=\"" + NS + "\"><cellXfs><xf/><xf/></cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml", sheet("<sheetData><row r=\"1\" s=\"1\">" + string_cell("1") +
                                           "</row>"
                                           "</sheetData>")},
        {"xl/worksheets/sheet2.xml",
         sheet("<sheetData><row r=\"1\">" + string_cell("2") + "</row></sheetData>")},
    };
    // Declared ahead of the parts, so that it is destroyed after the archive that reads from it.
    test::TempDir dir;
    auto [source, in_memory, in_source] = source_and_memory(dir, contents);
    const StepTrace expected = run_step(in_memory);
    // Makes sure the run in memory really corrects something; otherwise the comparisons below
    // could hold between two runs that did nothing.
    ASSERT_EQ(expected.actions,
              std::vector<std::string>{"Usunięto wartości komórek wskazujące utracone teksty: "
                                       "xl/worksheets/sheet2.xml (1)"});

    const StepTrace got = run_step(in_source);
    // Entry 3, the second sheet, is read whole exactly once, and entry 2 not at all. Streams are
    // left out of this check, as the sound sheet may be streamed to be judged.
    EXPECT_EQ(source->whole_reads, (std::map<size_t, int>{{3, 1}}));
    EXPECT_FALSE(in_source.holds_bytes("xl/worksheets/sheet1.xml"));
    EXPECT_EQ(got.actions, expected.actions);
    EXPECT_EQ(got.log, expected.log);
    EXPECT_EQ(bytes_of(in_source), bytes_of(in_memory));
}

// What the shared pass over the sheets still in the source found spares the removal of
// references reading them again: a sheet it shows refers only to held relationships, strings
// and formats is not read at all, one it does not is read and corrected as without it, and so
// is one that changed since.
TEST(CellReferences, SheetsTheSharedPassClearedAreNotReadAgain)
{
    const std::string r = " xmlns:r=\"" + std::string(NS_DOC_REL) + "\"";
    // A sheet with one cell and a hyperlink on A1. The two arguments break it independently: the
    // cell through its string index, the link through its relationship id.
    const auto with_link = [&](const std::string& cell, const char* id) {
        return "<worksheet xmlns=\"" + NS + "\"" + r + "><sheetData><row r=\"1\">" + cell +
               "</row></sheetData><hyperlinks><hyperlink ref=\"A1\" r:id=\"" + id +
               "\"/></hyperlinks></worksheet>";
    };
    // Only rId1 exists, so a link to rId7 is dangling. The target is external and needs no part in
    // the package.
    const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
        "relationships\"><Relationship Id=\"rId1\" Type=\"t\" Target=\"http://x\" "
        "TargetMode=\"External\"/></Relationships>";
    // Against two strings, sheet1 is sound, sheet2 uses the lost string 2, sheet3 has a held
    // string but the missing rId7, and sheet4 is sound until it is changed below.
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"xl/sharedStrings.xml", "<sst xmlns=\"" + NS + "\"><si><t>a</t></si><si><t>b</t></si></sst>"},
        {"xl/styles.xml", "<styleSheet xmlns=\"" + NS + "\"><cellXfs><xf/><xf/></cellXfs></styleSheet>"},
        {"xl/worksheets/_rels/sheet1.xml.rels", rels},
        {"xl/worksheets/_rels/sheet2.xml.rels", rels},
        {"xl/worksheets/_rels/sheet3.xml.rels", rels},
        {"xl/worksheets/_rels/sheet4.xml.rels", rels},
        {"xl/worksheets/sheet1.xml", with_link(string_cell("1"), "rId1")},
        {"xl/worksheets/sheet2.xml", with_link(string_cell("2"), "rId1")},
        {"xl/worksheets/sheet3.xml", with_link(string_cell("0"), "rId7")},
        {"xl/worksheets/sheet4.xml", with_link(string_cell("1"), "rId1")},
    };
    const size_t first_sheet = 6;  // the place of sheet1.xml among the entries
    test::TempDir dir;
    auto [source, in_memory, in_source] = source_and_memory(dir, contents);
    KnownSheets known;
    for (const auto& [name, content] : contents) {
        // Passes over the parts set in memory, which leaves the four sheets.
        if (!in_source.source_of(name)) continue;
        // The pass reads the test's own copy of the bytes, not the source, so the counters are
        // still at zero when the step starts.
        XmlMemorySource bytes(content);
        SheetPass pass = sheet_pass(name, bytes);
        ASSERT_TRUE(pass.passed);
        // The revision ties the findings to the content they were made from; a later set() of the
        // part makes them stale.
        known[name] = {in_source.revision(name), pass.quiet, pass.cells, pass.relationship_ids};
    }
    // The fourth sheet changes after the pass: what it found holds no more.
    const std::string changed = with_link(string_cell("5"), "rId1");
    in_memory.set("xl/worksheets/sheet4.xml", changed);
    // Comes after the pass on purpose: the facts still call sheet4 sound, though string 5 is not
    // held. Trusting them without comparing revisions would leave the lost reference in place.
    in_source.set("xl/worksheets/sheet4.xml", changed);

    // Makes the same step with or without the facts, so the two runs differ only in that and in
    // where the sheets are.
    const auto step = [](const KnownSheets* facts) {
        return [facts](PartMap& p, RepairReport& report, const LogCallback& log) {
            drop_references_to_missing_parts(p, "EXCEL", report, log, facts);
        };
    };
    const StepTrace expected = trace_step(in_memory, step(nullptr));
    // Missing relationships are dealt with before lost strings, so sheet3 comes ahead of sheet2.
    // Where the value of A1 goes, the hyperlink on that cell goes too, even though its rId1 is
    // held.
    ASSERT_EQ(expected.actions,
              (std::vector<std::string>{
                  "Usunięto odwołanie do brakującej części: xl/worksheets/sheet3.xml (hyperlink rId7)",
                  "Usunięto wartości komórek wskazujące utracone teksty: xl/worksheets/sheet2.xml (1)",
                  "Usunięto hiperłącza komórek, których wartości utracono: xl/worksheets/sheet2.xml (1)",
                  "Usunięto wartości komórek wskazujące utracone teksty: xl/worksheets/sheet4.xml (1)",
                  "Usunięto hiperłącza komórek, których wartości utracono: xl/worksheets/sheet4.xml (1)",
              }));

    const StepTrace got = trace_step(in_source, step(&known));
    // count() is used because operator[] would add the key. Not even a stream is allowed here: the
    // facts alone have to clear sheet1.
    EXPECT_EQ(source->streams.count(first_sheet), 0u);
    EXPECT_EQ(source->whole_reads.count(first_sheet), 0u);
    // The next two entries, sheet2 and sheet3, were not cleared and so must be streamed. Sheet4 is
    // not checked, since set() has taken it out of the source.
    EXPECT_GT(source->streams[first_sheet + 1], 0);
    EXPECT_GT(source->streams[first_sheet + 2], 0);
    EXPECT_EQ(got.actions, expected.actions);
    EXPECT_EQ(got.log, expected.log);
    EXPECT_EQ(bytes_of(in_source), bytes_of(in_memory));
}
