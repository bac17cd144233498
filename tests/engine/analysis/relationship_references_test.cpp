// The reference check: ids in the relationships namespace that name no relationship of their
// part's relationship part.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/repair_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

const std::string kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
const std::string kMcNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";
const std::string DRAWING = "xl/drawings/drawing1.xml";
const std::string DRAWING_RELS = "xl/drawings/_rels/drawing1.xml.rels";

// Wraps the given elements in a relationship part's root. An empty body gives a well-formed part
// that holds no relationship, which is not the same case as having no such part.
std::string rels(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + kRelsNs + "\">" + body +
           "</Relationships>";
}

// The default target leads from the drawing's folder to xl/media/image1.png. Whether that part
// exists does not matter here, because dangling_findings keeps only the codes about ids.
std::string rel(const std::string& id, const std::string& target = "../media/image1.png")
{
    return "<Relationship Id=\"" + id + "\" Type=\"t\" Target=\"" + target + "\"/>";
}

// Analyses the parts as a whole package and keeps, in the report's order, the two codes about
// missing ids. Both pass the filter so that a test also notices when the wrong one of them is
// raised, or both for the same id.
std::vector<Finding> dangling_findings(const std::vector<std::pair<std::string, std::string>>& parts)
{
    TempDir dir;
    write_file(dir / "a.xlsx", build_zip(parts));
    std::vector<Finding> out;
    for (const Finding& f : OfficeRepairEngine().analyze((dir / "a.xlsx").string()).findings)
        if (f.code == "DANGLING_RELATIONSHIP_ID" || f.code == "MISSING_SHEET_REL_ID") out.push_back(f);
    return out;
}

// The expected finding spells out the engine's Polish message, so a new wording there has to be
// carried over here.
Finding dangling(const std::string& id, const std::string& part)
{
    return {"ERROR", "DANGLING_RELATIONSHIP_ID",
            "Odwołanie " + id + " w części " + part + " nie wskazuje żadnej relacji.", part, true};
}

}  // namespace

// A part beside a sound workbook refers through the ids of its body; its relationship part is
// given, absent (nullopt) or broken.
TEST(RelationshipReferences, DanglingIdsOfAPart)
{
    // Cut off inside a tag that is never closed, so the parser has to refuse it.
    const std::string broken = "<Relationships xmlns=\"" + kRelsNs + "\"><Relationship";
    struct Case
    {
        const char* label;
        std::string body;
        std::optional<std::string> rels_part;
        // One id is enough, since a part gets a single finding however many of its ids are
        // missing: with rId1 held and the body asking for rId1, rId3 and rId2 in turn, only rId3
        // is expected.
        std::string first_dangling;  // empty for none
    } cases[] = {
        {"an id the part holds", "<a r:embed=\"rId1\"/>", rels(rel("rId1")), ""},
        {"an external relationship",
         "<a r:id=\"rId1\"/>",
         rels("<Relationship Id=\"rId1\" Type=\"t\" Target=\"http://example.invalid/\" TargetMode=\"External\"/>"),
         ""},
        {"no relationship part", "<a r:embed=\"rId1\"/>", std::nullopt, "rId1"},
        {"the first that is missing, in document order",
         "<a r:embed=\"rId1\"/><b><c r:link=\"rId3\"/></b><d r:pict=\"rId2\"/>",
         rels(rel("rId1")),
         "rId3"},
        {"an id on the root", "", rels(rel("rId1")), ""},
        {"an empty value names none", "<a r:id=\"\"/>", std::nullopt, ""},
        {"the namespace under another prefix",
         "<a xmlns:q=\"" + std::string(NS_DOC_REL) + "\" q:id=\"rId5\"/>",
         rels(rel("rId1")),
         "rId5"},
        {"ids without that namespace", "<a id=\"rId9\" xmlns:w=\"urn:w\" w:id=\"rId9\"/>", std::nullopt, ""},
        {"ids in both branches of alternate content, held",
         "<mc:AlternateContent xmlns:mc=\"" + kMcNs +
             "\"><mc:Choice Requires=\"r\"><a r:embed=\"rId1\"/></mc:Choice>"
             "<mc:Fallback><a r:embed=\"rId2\"/></mc:Fallback></mc:AlternateContent>",
         rels(rel("rId1") + rel("rId2")),
         ""},
        {"an id of the fallback that is missing",
         "<mc:AlternateContent xmlns:mc=\"" + kMcNs +
             "\"><mc:Choice Requires=\"r\"><a r:embed=\"rId1\"/></mc:Choice>"
             "<mc:Fallback><a r:embed=\"rId2\"/></mc:Fallback></mc:AlternateContent>",
         rels(rel("rId1")),
         "rId2"},
        {"a relationship part that does not parse is not judged", "<a r:embed=\"rId7\"/>", broken, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new list for each case, so that no drawing or relationship part is carried over from
        // the case before.
        auto parts = sound_workbook_parts();
        // The root's attribute is chosen by the label's text, so the two have to be changed
        // together. Without the attribute this case would hold no reference and would still pass.
        const std::string root_id = std::string(c.label) == "an id on the root" ? " r:id=\"rId1\"" : "";
        // The root binds the prefix r for all bodies. The case with the prefix q binds the same
        // namespace again inside its body, which shows that the namespace decides and not the
        // prefix.
        put_part(parts, DRAWING,
                 "<?xml version=\"1.0\"?><wsDr xmlns=\"urn:d\" xmlns:r=\"" + std::string(NS_DOC_REL) + "\"" +
                     root_id + ">" + c.body + "</wsDr>");
        // With nullopt the package has no relationship part for the drawing and each non-empty id
        // dangles; with the broken text the part is there but gives no list to judge by.
        if (c.rels_part) put_part(parts, DRAWING_RELS, *c.rels_part);
        std::vector<Finding> expected;
        if (!c.first_dangling.empty()) expected.push_back(dangling(c.first_dangling, DRAWING));
        EXPECT_EQ(dangling_findings(parts), expected);
    }
}

// The workbook's sheet list, and a worksheet whose ids the sheet content scan reports already.
TEST(RelationshipReferences, WorkbookAndWorksheets)
{
    const std::string SHEET = "xl/worksheets/sheet1.xml";
    const std::string link = "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId9\"/></hyperlinks>";
    // Takes the parts by value, so the caller's list stays as it was. The sound sheet must contain
    // "<pageMargins": were it not found, insert would throw for a position past the end.
    auto with_link = [&](auto parts) {
        std::string sheet;
        for (const auto& [name, data] : parts)
            if (name == SHEET) sheet = data;
        sheet.insert(sheet.find("<pageMargins"), link);
        put_part(parts, SHEET, sheet);
        return parts;
    };

    auto parts = sound_workbook_parts();
    // The unchanged workbook gives neither code, so what is found below comes from the edits.
    EXPECT_EQ(dangling_findings(parts), std::vector<Finding>{});
    // The 11 characters are the whole of r:id="rId1", five up to the equals sign and six for the
    // quoted id. The workbook's relationship part is left alone and has no rId7.
    for (auto& [name, data] : parts)
        if (name == "xl/workbook.xml") data.replace(data.find("r:id=\"rId1\""), 11, "r:id=\"rId7\"");
    EXPECT_EQ(dangling_findings(parts), std::vector<Finding>{dangling("rId7", "xl/workbook.xml")});

    // With the sheet's relationship part, the scan's warning stands alone; without one, the
    // sheet has no relationship at all.
    auto linked = with_link(sound_workbook_parts());
    // The sheet now has a relationship part, but it holds rId1 while the link asks for rId9.
    put_part(linked, "xl/worksheets/_rels/sheet1.xml.rels", rels(rel("rId1")));
    const Finding warning{"WARNING", "MISSING_SHEET_REL_ID", "Arkusz używa brakującej relacji rId9.", SHEET, true};
    EXPECT_EQ(dangling_findings(linked), std::vector<Finding>{warning});
    EXPECT_EQ(dangling_findings(with_link(sound_workbook_parts())), std::vector<Finding>{dangling("rId9", SHEET)});
}

// Documents written by real programs refer only through relationships they hold.
TEST(RelationshipReferences, NoneInTheSamples)
{
    const std::filesystem::path samples = OSTREVO_SAMPLES_DIR;
    if (!std::filesystem::exists(samples)) GTEST_SKIP() << "no samples at " << samples;
    int seen = 0;
    // Looks only at the files directly in the directory, not in its subdirectories.
    for (const auto& entry : std::filesystem::directory_iterator(samples)) {
        const std::string path = entry.path().string();
        if (_kind_for(path) == "UNKNOWN") continue;
        SCOPED_TRACE(path);
        ++seen;
        for (const Finding& f : OfficeRepairEngine().analyze(path).findings)
            EXPECT_NE(f.code, "DANGLING_RELATIONSHIP_ID") << f.message;
    }
    // Keeps the test from passing on a directory that exists but holds no document of a known
    // kind.
    EXPECT_GT(seen, 0);
}
