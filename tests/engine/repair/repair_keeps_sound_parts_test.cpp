// The repair never makes a sound part worse: small packages that open, whose relationships
// reach their parts only the way package readers resolve targets, whose parts declare and use
// their own entities, or whose merges all go. Each source is read by the project's own reader,
// its analysis stays what it is, and the repaired copy keeps what was sound, with the exact
// actions; every XML part of every copy passes the strict parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/repair_engine.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

const std::string NS_S = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string NS_PR = "http://schemas.openxmlformats.org/package/2006/relationships";
// Ends in a slash, so that a case can append the last word of a type, such as hyperlink or theme.
const std::string REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const std::string SHEET = "xl/worksheets/sheet1.xml";
const std::string WB_RELS = "xl/_rels/workbook.xml.rels";

// Keeps the directory's order and any repeated name, which a map would lose, so that comparing two
// results checks names, order and bytes at once.
Parts entries_of(const std::string& path)
{
    ZipArchive zip(path);
    Parts out;
    for (size_t i = 0; i < zip.entries().size(); ++i) out.emplace_back(zip.entries()[i].name, zip.read(i));
    return out;
}

// Returns a pointer into parts, valid only until parts is changed, or null when no entry has the
// name. Of several entries with one name the first is taken.
const std::string* find_part(const Parts& parts, const std::string& name)
{
    for (const auto& [n, d] : parts)
        if (n == name) return &d;
    return nullptr;
}

// A missing part records a failure but does not stop the test, and reads as empty text. A check
// that some text is absent would pass on that empty string, yet the case still fails through the
// recorded failure.
std::string part_of(const Parts& parts, const std::string& name)
{
    const std::string* data = find_part(parts, name);
    if (!data) ADD_FAILURE() << "no part " << name;
    return data ? *data : "";
}

// Replaces the first `from` in part `name` by `to`.
void edit(Parts& parts, const std::string& name, const std::string& from, const std::string& to)
{
    std::string data = part_of(parts, name);
    const size_t at = data.find(from);
    // Without this check a changed fixture would leave the source undamaged and the case would
    // test nothing. The assertion leaves only this function: the calling lambda and the test go
    // on, with the failure recorded.
    ASSERT_NE(at, std::string::npos) << from << " not in " << name;
    put_part(parts, name, data.replace(at, from.size(), to));
}

std::string relationships(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"" + NS_PR +
           "\">" + body + "</Relationships>";
}

// The doctype goes between the XML declaration and the root element, the only place where XML
// allows it.
std::string worksheet(const std::string& doctype, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" + doctype +
           "<worksheet xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R + "\">" + body + "</worksheet>";
}

// The &amp; stays unexpanded inside the declared value, so a reference to the entity yields a
// plain ampersand, which has to be written as &amp; again when the sheet is saved.
const std::string COMPANY = "<!DOCTYPE worksheet [<!ENTITY company 'Firma &amp; Syn Sp. z o.o.'>]>";
// A1 holds text that exists only through the entity and B2 holds a number, so the used range is
// A1:B2. That is the value the repair writes over the declared A1:Z99.
const std::string CELLS =
    "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&company;</t></is></c></row>"
    "<row r=\"2\"><c r=\"B2\"><v>1</v></c></row></sheetData>";

// The cases fill these fields by position, so a new field belongs at the end or every case must be
// adjusted.
struct Case
{
    const char* label;
    std::function<void(Parts&)> damage;                      // turns the sound workbook into the source
    std::vector<std::string> findings;                       // the analysis of the source, "CODE message"
    std::vector<std::string> actions;                        // the repair's exact actions
    std::vector<std::string> kept;                           // parts the copy holds with the source's bytes
    std::vector<std::pair<std::string, std::string>> holds;  // part, text the copy's part holds
    std::vector<std::pair<std::string, std::string>> lacks;  // part, text the copy's part lacks
};

// Builds the complete expected entry, code and message, in the same form in which the test joins
// them from the report.
std::string doctype_in(const std::string& part)
{
    return "DOCTYPE_IN_PART Część zawiera deklarację typu dokumentu (DTD), której programy biurowe nie "
           "przyjmują: " +
           part;
}

}  // namespace

TEST(RepairKeepsSoundParts, CopyOpensWhereTheSourceOpened)
{
    // The first four cases share one pattern: the analysis reports ORPHAN_REL, yet the repair
    // takes no action and the named parts keep their bytes. Finding a target missing by its
    // literal spelling is therefore not enough to delete the relationship.
    const Case cases[] = {
        {"a sheet named in other letter case",
         [](Parts& p) { edit(p, WB_RELS, "worksheets/sheet1.xml", "worksheets/Sheet1.xml"); },
         {"ORPHAN_REL Relacja wskazuje na brakującą część: worksheets/Sheet1.xml"},
         {},
         {WB_RELS, SHEET},
         {},
         {}},
        {"a percent-encoded part name",
         [](Parts& p) {
             put_part(p, "xl/my data.xml", "<?xml version=\"1.0\"?><data/>");
             // The target is relative to xl/, where the workbook lies. With %20 decoded to a
             // space, it names the part added above, xl/my data.xml.
             edit(p, WB_RELS, "</Relationships>",
                  "<Relationship Id=\"rId3\" Type=\"" + REL_TYPE +
                      "customXml\" Target=\"my%20data.xml\"/></Relationships>");
         },
         {"ORPHAN_REL Relacja wskazuje na brakującą część: my%20data.xml"},
         {},
         {WB_RELS, "xl/my data.xml"},
         {},
         {}},
        {"an absolute target with dot steps to the workbook",
         [](Parts& p) {
             // The leading slash starts at the package root, and xl/.. cancels out, which leaves
             // xl/workbook.xml. Dropping this relationship would cut the package off from its
             // workbook.
             edit(p, "_rels/.rels", "Target=\"xl/workbook.xml\"", "Target=\"/xl/../xl/workbook.xml\"");
         },
         {"ORPHAN_REL Relacja wskazuje na brakującą część: /xl/../xl/workbook.xml"},
         {},
         {"_rels/.rels", "xl/workbook.xml"},
         {},
         {}},
        {"a web address whose mode is written in small letters",
         [](Parts& p) {
             // The hyperlink refers to rId1, so removing that relationship as an orphan would
             // leave the sheet with a dangling id. The element goes before pageMargins because the
             // worksheet schema fixes the order.
             edit(p, SHEET, "<pageMargins",
                  "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId1\"/></hyperlinks><pageMargins");
             put_part(p, "xl/worksheets/_rels/sheet1.xml.rels",
                      relationships("<Relationship Id=\"rId1\" Type=\"" + REL_TYPE +
                                    "hyperlink\" Target=\"https://example.invalid/raport?rok=2024\" "
                                    "TargetMode=\"external\"/>"));
         },
         {"ORPHAN_REL Relacja wskazuje na brakującą część: https://example.invalid/raport?rok=2024"},
         {},
         {"xl/worksheets/_rels/sheet1.xml.rels", SHEET},
         {},
         {}},
        {"a sheet that uses its own entity, written without its declaration",
         [](Parts& p) { put_part(p, SHEET, worksheet(COMPANY, "<dimension ref=\"A1:Z99\"/>" + CELLS)); },
         {doctype_in(SHEET)},
         {"Usunięto deklarację typu dokumentu: " + SHEET, SHEET + ": dimension -> A1:B2"},
         {},
         {{SHEET, "<t>Firma &amp; Syn Sp. z o.o.</t>"}},
         {{SHEET, "&company;"}, {SHEET, "DOCTYPE"}}},
        {"entities in the other parts that repair steps write back",
         [](Parts& p) {
             // The content types lose the chain's declaration, the styles get their count, the
             // sheet is recovered from broken markup, the relationships lose a dangling target.
             edit(p, "[Content_Types].xml", "<Types", "<!DOCTYPE Types [<!ENTITY x 'xml'>]><Types");
             // The Default for dat is there to be kept: once the declaration is gone, its type
             // must read application/xml, with the entity written out. The calcChain Override must
             // vanish in the same rewrite.
             edit(p, "[Content_Types].xml", "</Types>",
                  "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/&x;\"/>"
                  "<Default Extension=\"dat\" ContentType=\"application/&x;\"/></Types>");
             edit(p, "xl/styles.xml", "<styleSheet",
                  "<!DOCTYPE styleSheet [<!ENTITY font 'Calibri'>]><styleSheet");
             edit(p, "xl/styles.xml", "<name val=\"Calibri\"/>", "<name val=\"&font;\"/>");
             // The list holds two formats, so the count of 9 forces a correction to 2 and with it
             // a rewrite of the part that uses the font entity.
             edit(p, "xl/styles.xml", "<cellXfs count=\"2\"", "<cellXfs count=\"9\"");
             // The pageMargins element is never closed, which makes the sheet malformed. Recovery
             // has to keep the company entity's text all the same, and the declaration is removed
             // as a separate action after it.
             put_part(p, SHEET, worksheet(COMPANY, CELLS + "<pageMargins left=\"0.7\">"));
             edit(p, WB_RELS, "<Relationships",
                  "<!DOCTYPE Relationships [<!ENTITY s 'styles.xml'>]><Relationships");
             // The styles relationship reaches its part only through the entity. It must survive
             // with the target written out, while the theme relationship added below, whose part
             // does not exist, is removed.
             edit(p, WB_RELS, "Target=\"styles.xml\"", "Target=\"&s;\"");
             edit(p, WB_RELS, "</Relationships>",
                  "<Relationship Id=\"rId7\" Type=\"" + REL_TYPE +
                      "theme\" Target=\"theme/theme1.xml\"/>"
                      "</Relationships>");
         },
         {doctype_in("[Content_Types].xml"), doctype_in(WB_RELS), doctype_in("xl/styles.xml"),
          "BROKEN_XML Uszkodzony XML: " + SHEET + " (XMLSyntaxError)",
          "ORPHAN_REL Relacja wskazuje na brakującą część: theme/theme1.xml",
          "STYLE_COUNT_MISMATCH cellXfs: count=9, faktycznie=2."},
         {"Usunięto deklarację typu dokumentu: [Content_Types].xml",
          "Usunięto deklarację typu dokumentu: " + WB_RELS, "Odzyskano strukturę XML: " + SHEET,
          "Usunięto deklarację typu dokumentu: " + SHEET, "Usunięto deklarację typu dokumentu: xl/styles.xml",
          "xl/styles.xml: skorygowano cellXfs.count -> 2",
          "Usunięto osieroconą relację: " + WB_RELS + " -> theme/theme1.xml"},
         {},
         {{"[Content_Types].xml", "Extension=\"dat\" ContentType=\"application/xml\""},
          {"xl/styles.xml", "<name val=\"Calibri\"/>"},
          {SHEET, "<t>Firma &amp; Syn Sp. z o.o.</t>"},
          {WB_RELS, "Target=\"styles.xml\""}},
         {{"[Content_Types].xml", "calcChain"}, {WB_RELS, "theme1"}}},
        {"every merge removed",
         [](Parts& p) {
             // A1 is a single cell and B1:B0 names row 0, though rows start at 1, so both merges
             // go. The mergeCells element must go with them, which is why the copy is expected to
             // have pageMargins directly after sheetData.
             edit(p, SHEET, "<pageMargins",
                  "<mergeCells count=\"2\"><mergeCell ref=\"A1\"/><mergeCell ref=\"B1:B0\"/></mergeCells>"
                  "<pageMargins");
         },
         {"INVALID_MERGE Nieprawidłowy zakres scalania: A1",
          "INVALID_MERGE Nieprawidłowy zakres scalania: B1:B0"},
         {SHEET + ": usunięto błędne scalanie A1.", SHEET + ": usunięto błędne scalanie B1:B0."},
         {},
         {{SHEET, "</sheetData><pageMargins"}},
         {{SHEET, "mergeCell"}}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // A fresh set for each case, because damage edits it in place. It also serves later as the
        // reference for the parts that must keep their bytes.
        Parts source = sound_workbook_parts();
        c.damage(source);
        const auto path = dir / "Raport.xlsx";
        write_file(path, build_zip(source));

        const RepairReport analysis = OfficeRepairEngine().analyze(path.string());
        std::vector<std::string> findings;
        for (const auto& f : analysis.findings) findings.push_back(f.code + " " + f.message);
        // The vectors are compared whole, so an additional finding or another order fails the case
        // too.
        EXPECT_EQ(findings, c.findings);

        // The source opens: every entry reads back, and every XML part parses strictly but the
        // one the analysis reports as broken.
        const Parts read = entries_of(path.string());
        // Fatal, because the later comparisons use the parts in memory and mean something only if
        // the file holds the same.
        ASSERT_EQ(read, source);
        for (const auto& [name, data] : read) {
            if (!_is_xml_part(name)) continue;
            // Matches the finding's full text, so a change to that message has to be made here as
            // well.
            const bool broken =
                std::find(findings.begin(), findings.end(),
                          "BROKEN_XML Uszkodzony XML: " + name + " (XMLSyntaxError)") != findings.end();
            SCOPED_TRACE(name);
            // The check works both ways: a part reported as broken must really fail the strict
            // parse, so the analysis cannot pass by calling a sound part broken.
            if (broken)
                EXPECT_THROW(_safe_xml(data), XmlParseError);
            else
                EXPECT_NO_THROW(_safe_xml(data));
        }

        const RepairReport report = OfficeRepairEngine().repair(path.string());
        EXPECT_TRUE(report.success);
        // For the cases with no expected action this shows that nothing was changed, while success
        // is still true and a copy is still written.
        EXPECT_EQ(report.repaired_actions, c.actions);

        const Parts copy = entries_of(report.output_path);
        // Here no part is excused: the sheet that was malformed in the source must parse strictly
        // in the copy.
        for (const auto& [name, data] : copy) {
            if (!_is_xml_part(name)) continue;
            SCOPED_TRACE(name);
            EXPECT_NO_THROW(_safe_xml(data));
        }
        // Bytes are compared, not parsed content, so even a rewrite with equal meaning would fail.
        for (const auto& name : c.kept) EXPECT_EQ(part_of(copy, name), part_of(source, name)) << name;
        for (const auto& [name, text] : c.holds)
            EXPECT_NE(part_of(copy, name).find(text), std::string::npos) << name << " lacks " << text;
        for (const auto& [name, text] : c.lacks)
            EXPECT_EQ(part_of(copy, name).find(text), std::string::npos) << name << " holds " << text;
    }
}
