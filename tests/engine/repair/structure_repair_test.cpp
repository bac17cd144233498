// Parts that are not what their name says, elements the package's structure parts may not hold,
// the package relationship to the main part without its type or target, and repeated entries of
// which only one is sound: what the analysis finds, and what the standard repair and the salvage
// make of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/actions.h"
#include "engine/analysis/analysis.h"
#include "engine/repair_engine.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace ostrevo::test {
namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

const std::string HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Must equal the default namespace the builder's workbook parts declare: the Strict test finds it
// there by text and swaps it.
const std::string NS_SML = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Used both to write relationship parts by hand and to find the namespace that the "another
// namespace" case swaps for urn:other.
const std::string NS_RELS = "http://schemas.openxmlformats.org/package/2006/relationships";
const std::string OFFICE_DOCUMENT =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

// Gives a copy of the first entry with the name, so in a list holding a name twice the earlier
// content comes back. An absent name gives an empty string, which a later search in replaced()
// then reports.
std::string part_of(const Parts& parts, const std::string& name)
{
    for (const auto& [n, d] : parts)
        if (n == name) return d;
    return "";
}

// Swaps the first occurrence alone. Where `from` is absent it records a failure and hands the text
// back unchanged, so a case whose starting text no longer fits the builder's parts is reported by
// the text it missed.
std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // The expectation above does not stop the function, and std::string::replace throws for a
    // position of npos.
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// `attributes` is joined straight onto Id="rId1", so it has to begin with a blank. Leaving out
// Type or Target here is what makes the main relationship incomplete.
std::string package_rels(const std::string& attributes)
{
    return HEAD + "<Relationships xmlns=\"" + NS_RELS + "\"><Relationship Id=\"rId1\"" + attributes +
           "/></Relationships>";
}

// One inline string in A1, so the sheet needs no shared strings part. The text goes in unescaped.
// It serves as foreign content for a relationship part and, in the last case, as a sound later
// copy of the sheet.
std::string sheet_with(const std::string& text)
{
    return HEAD + "<worksheet xmlns=\"" + NS_SML +
           "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + text +
           "</t></is></c></row></sheetData></worksheet>";
}

// One defect, run through the repair and the salvage with the same expectations for both.
struct Case
{
    const char* label;
    // Extension of both the source and the output, as in p.docx and out.docx.
    const char* suffix;
    // A function rather than a ready list, so that the parts are built inside the running test and
    // a failed expectation in a builder is reported under the case's label. It is called once for
    // each of the two runs.
    std::function<Parts()> parts;
    const char* finding;            // in the source's analysis
    ActionType action;              // in both repairs' reports
    const char* part;               // the part the action names, checked in the copy
    const char* copy_holds;         // text the copy's part must hold
};

Parts workbook() { return sound_workbook_parts(); }

// Takes the list by value, so the caller's own list stays as it was and can still be read while
// the other arguments are worked out.
Parts with(Parts parts, const std::string& name, const std::string& content)
{
    put_part(parts, name, content);
    return parts;
}

// Adds an entry even where the name is already there. Appending xl/worksheets/sheet1.xml to the
// workbook gives an archive with two entries of that name, the new one last, which is what the
// DUPLICATE_ENTRY cases need.
Parts appended(Parts parts, const std::string& name, const std::string& content)
{
    parts.emplace_back(name, content);
    return parts;
}

// Built on the first call and shared after that. The last four cases differ in which copy must
// survive: a later copy that is empty or broken is passed over and the earlier text ("Kwota")
// stays, while a later sound one wins ("Późniejszy").
const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"content types holding shared strings", ".xlsx",
         [] {
             // The shared strings hold no PartName, so the text looked for in the copy can come
             // only from a rebuilt list of content types.
             return with(workbook(), "[Content_Types].xml",
                         HEAD + "<sst xmlns=\"" + NS_SML + "\" count=\"1\"><si><t>x</t></si></sst>");
         },
         "WRONG_ROOT_ELEMENT", ActionType::wrong_kind_part_rebuilt, "[Content_Types].xml",
         "PartName=\"/xl/worksheets/sheet1.xml\""},
        {"package relationships holding a worksheet", ".xlsx",
         [] { return with(workbook(), "_rels/.rels", sheet_with("obcy")); }, "WRONG_ROOT_ELEMENT",
         ActionType::wrong_kind_part_rebuilt, "_rels/.rels", "Target=\"xl/workbook.xml\""},
        {"workbook relationships holding a worksheet", ".xlsx",
         [] { return with(workbook(), "xl/_rels/workbook.xml.rels", sheet_with("obcy")); },
         "WRONG_ROOT_ELEMENT", ActionType::wrong_kind_part_rebuilt, "xl/_rels/workbook.xml.rels",
         "Target=\"worksheets/sheet1.xml\""},
        {"workbook relationships in another namespace", ".xlsx",
         [] {
             // The root is still called Relationships and its entries are whole, so the finding is
             // that of a wrong root but the action expected is a corrected namespace, not a
             // rebuilt part.
             Parts parts = workbook();
             // The list is copied into with(), not moved: the order in which arguments are
             // evaluated is not fixed, and part_of could otherwise read a list already emptied.
             return with(parts, "xl/_rels/workbook.xml.rels",
                         replaced(part_of(parts, "xl/_rels/workbook.xml.rels"), NS_RELS, "urn:other"));
         },
         "WRONG_ROOT_ELEMENT", ActionType::relationships_namespace_corrected, "xl/_rels/workbook.xml.rels",
         "Target=\"worksheets/sheet1.xml\""},
        {"nested unknown elements in the content types", ".xlsx",
         [] {
             // All 5000 elements are opened before the first is closed, so the part is 5000 levels
             // deep, and code that calls itself once per level would go as deep.
             std::string nested;
             for (int i = 0; i < 5000; ++i) nested += "<a>";
             for (int i = 0; i < 5000; ++i) nested += "</a>";
             Parts parts = workbook();
             // Placed just before the closing tag, after the sound entries. The copy must still
             // hold an Override, so removing the nest may not take the real entries with it.
             return with(parts, "[Content_Types].xml",
                         replaced(part_of(parts, "[Content_Types].xml"), "</Types>", nested + "</Types>"));
         },
         "UNKNOWN_ELEMENTS", ActionType::unknown_elements_removed, "[Content_Types].xml", "<Override"},
        {"an element of another namespace in the relationships", ".xlsx",
         [] {
             // Here the unknown element has a namespace and a child of its own. Both must go,
             // while the relationship beside them keeps its target.
             Parts parts = workbook();
             return with(parts, "_rels/.rels",
                         replaced(part_of(parts, "_rels/.rels"), "</Relationships>",
                                  "<x:Extra xmlns:x=\"urn:x\"><x:deep/></x:Extra></Relationships>"));
         },
         "UNKNOWN_ELEMENTS", ActionType::unknown_elements_removed, "_rels/.rels", "Target=\"xl/workbook.xml\""},
        {"a relationship inside an unknown element", ".xlsx",
         [] {
             Parts parts = workbook();
             // Has to match the builder's workbook byte for byte, attribute order included,
             // because the wrapping below is done by text search.
             const std::string styles =
                 "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                 "relationships/styles\" Target=\"styles.xml\"/>";
             const std::string rels = part_of(parts, "xl/_rels/workbook.xml.rels");
             EXPECT_NE(rels.find(styles), std::string::npos);
             // The wrapper is unknown but what it holds is a real relationship, so the action
             // expected is that the entry was restored. Its target would be found even in an
             // untouched part; that the wrapper is gone shows in the second analysis, which may no
             // longer report UNKNOWN_ELEMENTS.
             return with(parts, "xl/_rels/workbook.xml.rels", replaced(rels, styles, "<x>" + styles + "</x>"));
         },
         "UNKNOWN_ELEMENTS", ActionType::stray_entries_restored, "xl/_rels/workbook.xml.rels",
         "Target=\"styles.xml\""},
        {"main relationship without its type", ".xlsx",
         [] { return with(workbook(), "_rels/.rels", package_rels(" Target=\"xl/workbook.xml\"")); },
         "MAIN_RELATIONSHIP_INCOMPLETE", ActionType::main_relationship_completed, "_rels/.rels",
         "officeDocument/2006/relationships/officeDocument"},
        {"main relationship without its target", ".xlsx",
         [] { return with(workbook(), "_rels/.rels", package_rels(" Type=\"" + OFFICE_DOCUMENT + "\"")); },
         "MAIN_RELATIONSHIP_INCOMPLETE", ActionType::main_relationship_completed, "_rels/.rels",
         "Target=\"xl/workbook.xml\""},
        {"document's main relationship with an empty target", ".docx",
         [] {
             // The attribute is present but empty, unlike the case above where it is missing, and
             // the main part to be found is that of a document, not a workbook.
             return with(sound_document_parts(), "_rels/.rels",
                         package_rels(" Type=\"" + OFFICE_DOCUMENT + "\" Target=\"\""));
         },
         "MAIN_RELATIONSHIP_INCOMPLETE", ActionType::main_relationship_completed, "_rels/.rels",
         "Target=\"word/document.xml\""},
        {"worksheet repeated empty", ".xlsx", [] { return appended(workbook(), "xl/worksheets/sheet1.xml", ""); },
         "DUPLICATE_ENTRY", ActionType::broken_duplicate_skipped, "xl/worksheets/sheet1.xml", "Kwota"},
        {"worksheet repeated broken", ".xlsx",
         [] { return appended(workbook(), "xl/worksheets/sheet1.xml", "<worksheet><sheetData>"); },
         "DUPLICATE_ENTRY", ActionType::broken_duplicate_skipped, "xl/worksheets/sheet1.xml", "Kwota"},
        {"package relationships repeated empty", ".xlsx", [] { return appended(workbook(), "_rels/.rels", ""); },
         "DUPLICATE_ENTRY", ActionType::broken_duplicate_skipped, "_rels/.rels", "Target=\"xl/workbook.xml\""},
        {"worksheet repeated sound", ".xlsx",
         [] { return appended(workbook(), "xl/worksheets/sheet1.xml", sheet_with("Późniejszy")); },
         "DUPLICATE_ENTRY", ActionType::duplicate_entry_skipped, "xl/worksheets/sheet1.xml", "Późniejszy"},
    };
    return all;
}

bool has_code(const RepairReport& report, const std::string& code)
{
    return std::any_of(report.findings.begin(), report.findings.end(),
                       [&](const Finding& f) { return f.code == code; });
}

// Leaves out findings of lower severity, so a copy may carry warnings or notes and still count as
// free of errors.
std::vector<std::string> errors_of(const RepairReport& report)
{
    std::vector<std::string> out;
    for (const Finding& f : report.findings)
        if (f.severity == "ERROR") out.push_back(f.code + " " + f.message);
    return out;
}

// The last entry of the name in the archive.
std::string entry_of(const std::string& path, const std::string& name)
{
    // For an absent entry the result is empty, and the search for `copy_holds` then fails.
    ZipArchive zip(path);
    const size_t at = zip.last_index_of(name);
    return at == std::string::npos ? "" : zip.read(at);
}

TEST(StructureRepair, BothRepairsSetRightWhatTheAnalysisFinds)
{
    for (const Case& c : cases()) {
        for (const bool salvage : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (salvage ? " (salvage)" : " (repair)"));
            // A new folder for each run, so the salvage cannot meet files the repair left behind.
            TempDir dir;
            const std::string source = write_zip(dir, build_zip(c.parts()), std::string("p") + c.suffix);
            const RepairReport analysed = analyze_document(source);
            EXPECT_TRUE(has_code(analysed, c.finding));

            const std::string output = (dir / (std::string("out") + c.suffix)).string();
            OfficeRepairEngine engine;
            const RepairReport report = salvage ? engine.salvage(source, output) : engine.repair(source, output);
            // Fatal, since the checks below read the output file. It ends the whole test, so the
            // cases after a failed one do not run.
            ASSERT_TRUE(report.success) << ::testing::PrintToString(errors_of(report));
            // Matched by type and part; the action's arguments are not compared, and other actions
            // may stand beside it.
            const auto acted = std::find_if(report.actions.begin(), report.actions.end(), [&](const Action& a) {
                return a.type == c.action && a.part == c.part;
            });
            EXPECT_NE(acted, report.actions.end()) << ::testing::PrintToString(action_texts(report.actions));

            const std::string copied = entry_of(report.output_path, c.part);
            // A text search alone would also pass on a part that is not well formed.
            EXPECT_NO_THROW(_safe_xml(copied));
            EXPECT_NE(copied.find(c.copy_holds), std::string::npos) << copied;
            const RepairReport check = analyze_document(report.output_path);
            EXPECT_TRUE(errors_of(check).empty()) << ::testing::PrintToString(errors_of(check));
            // Looks at the case's finding whatever its severity, which the check for errors would
            // let through below ERROR. DUPLICATE_ENTRY is exempt: the copy may still report it.
            EXPECT_FALSE(has_code(check, c.finding) && std::string(c.finding) != "DUPLICATE_ENTRY");
        }
    }
}

// A rebuilt part says which root it held in place of its own; the other part's data do not
// reach the copy anywhere.
TEST(StructureRepair, RebuiltPartNamesTheRootItHeldAndKeepsNoneOfItsData)
{
    TempDir dir;
    const std::string source = write_zip(
        dir, build_zip(with(workbook(), "[Content_Types].xml",
                            HEAD + "<sst xmlns=\"" + NS_SML + "\" count=\"1\"><si><t>obce dane</t></si></sst>")));
    const RepairReport analysed = analyze_document(source);
    const auto wrong = std::find_if(analysed.findings.begin(), analysed.findings.end(),
                                    [](const Finding& f) { return f.code == "WRONG_ROOT_ELEMENT"; });
    // Fatal because `wrong` is dereferenced next.
    ASSERT_NE(wrong, analysed.findings.end());
    EXPECT_EQ(wrong->message, "Część [Content_Types].xml zawiera inny rodzaj danych (sst) niż powinna");
    EXPECT_EQ(wrong->severity, "ERROR");

    const RepairReport report = OfficeRepairEngine().repair(source);
    ASSERT_TRUE(report.success);
    // Checks the wording on an action made by hand; the search after it checks that the repair
    // recorded an equal action, with the root's name among its arguments.
    EXPECT_EQ(action_text({ActionType::wrong_kind_part_rebuilt, "[Content_Types].xml", {"sst"}}),
              "Odbudowano część [Content_Types].xml, która zawierała inny rodzaj danych (sst); tych danych nie "
              "dało się bezpiecznie zachować");
    EXPECT_NE(std::find(report.actions.begin(), report.actions.end(),
                        Action{ActionType::wrong_kind_part_rebuilt, "[Content_Types].xml", {"sst"}}),
              report.actions.end());
    // Goes through the entries by index, not by name, so that two entries sharing a name would
    // both be read.
    ZipArchive zip(report.output_path);
    for (size_t i = 0; i < zip.entries().size(); ++i)
        EXPECT_EQ(zip.read(i).find("obce dane"), std::string::npos) << zip.entries()[i].name;
}

// Roots of the right kind are left alone, Strict ones too; a sound package keeps its verdict.
TEST(StructureRepair, RootsOfTheirKindAreNotReported)
{
    const std::string strict_sml = "http://purl.oclc.org/ooxml/spreadsheetml/main";
    Parts strict = workbook();
    // The search includes xmlns=" so that the namespace is swapped where it is declared. The
    // relationship and content type parts keep theirs.
    for (const char* name : {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/styles.xml"})
        put_part(strict, name, replaced(part_of(strict, name), "xmlns=\"" + NS_SML + "\"",
                                        "xmlns=\"" + strict_sml + "\""));
    // The same package relationships written another way: the namespace bound to a prefix and the
    // target given from the package root with a leading slash. A check that compared raw tag names
    // or target texts would report it wrongly.
    Parts prefixed = workbook();
    put_part(prefixed, "_rels/.rels",
             HEAD + "<p:Relationships xmlns:p=\"" + NS_RELS + "\"><p:Relationship Id=\"rId1\" Type=\"" +
                 OFFICE_DOCUMENT + "\" Target=\"/xl/workbook.xml\"/></p:Relationships>");
    for (const auto& [label, parts] : std::vector<std::pair<std::string, Parts>>{
             {"sound", workbook()}, {"strict", strict}, {"prefixed", prefixed}}) {
        SCOPED_TRACE(label);
        TempDir dir;
        const RepairReport report = analyze_document(write_zip(dir, build_zip(parts)));
        // Only these three codes are ruled out; other findings would not fail the test.
        for (const char* code : {"WRONG_ROOT_ELEMENT", "UNKNOWN_ELEMENTS", "MAIN_RELATIONSHIP_INCOMPLETE"})
            EXPECT_FALSE(has_code(report, code)) << code;
    }
}

}  // namespace
}  // namespace ostrevo::test
