// Small defects of one XML part and document type declarations, each through the analysis, the
// standard repair and the salvage: the finding, the actions of both repairs, and a copy whose
// part passes the strict parse and still holds what stood before and after the defect.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/repair_engine.h"
#include "engine/xml/xml_mend.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;
using Texts = std::vector<std::string>;

const std::string DOC = "word/document.xml";
const std::string DOC_RELS = "word/_rels/document.xml.rels";
const std::string SHEET = "xl/worksheets/sheet1.xml";
const std::string HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string NS_W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string NS_S = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Holds a two-byte character (ą), so a mend that damaged sound UTF-8 near the defect would fail
// the search for this text.
const std::string BEFORE = "Przed usterką.";
const std::string AFTER = "Po usterce.";

// The text goes in unescaped, which lets the cases pass raw bytes and entity references such as
// &l11; through to the part.
std::string paragraph(const std::string& run_text)
{
    return "<w:p><w:r><w:t>" + run_text + "</w:t></w:r></w:p>";
}

// The main part with a sound paragraph before and after `middle`, under `doctype`.
std::string document(const std::string& middle, const std::string& doctype = "")
{
    // The doctype stands between the XML declaration and the root element, the one place where XML
    // allows it.
    return HEAD + doctype + "<w:document xmlns:w=\"" + NS_W + "\"><w:body>" + paragraph(BEFORE) + middle +
           paragraph(AFTER) + "</w:body></w:document>";
}

// A worksheet with a sound row before and after the row `middle`.
std::string sheet(const std::string& middle)
{
    // The number gives both the row and its cell, so row(2, ...) fills A2 and the three rows stay
    // in ascending order.
    auto row = [](int r, const std::string& text) {
        return "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
               "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>";
    };
    return HEAD + "<worksheet xmlns=\"" + NS_S + "\"><sheetData>" + row(1, BEFORE) + row(2, middle) +
           row(3, AFTER) + "</sheetData></worksheet>";
}

// Eleven levels of entities, each naming the one below ten times: 10^11 bytes expanded.
std::string entity_bomb()
{
    // l1 stands for 10 copies of l0, l2 for 100, and l11 for 10^11, while the declaration itself
    // takes less than 1 KB. The size shows only on expansion, so a limit on the part's own length
    // would not stop it.
    std::string dtd = "<!DOCTYPE w:document [<!ENTITY l0 'lol'>";
    for (int i = 1; i <= 11; ++i) {
        dtd += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
        dtd += "'>";
    }
    return dtd + "]>";
}

std::string part_in(const std::string& path, const std::string& name) { return ZipArchive(path).read(name); }

// Code and part must match in the same finding; the right code on another part does not count.
bool has_finding(const RepairReport& report, const std::string& code, const std::string& part)
{
    for (const Finding& f : report.findings)
        if (f.code == code && f.part == part) return true;
    return false;
}

// U+FFFD, the replacement character, in UTF-8.
const std::string FFFD = "\xEF\xBF\xBD";

// The expected action text, compared byte for byte with the report. `names` is the attribute as
// written in the part, prefix included.
std::string repeated(const std::string& part, const std::string& names)
{
    return "Usunięto powtórzone atrybuty, zachowując pierwsze wystąpienie: " + part + " (" + names + ")";
}
// Builds the expected text and replaces nothing itself. `n` counts replaced sequences, not bytes:
// in "N\xC3o\xE2\x82" the lone C3 is one and the cut pair E2 82 is another, which makes 2.
std::string replaced(const std::string& part, int n)
{
    return "Zastąpiono nieczytelne znaki symbolem zastępczym \xEF\xBF\xBD: " + part +
           " (liczba: " + std::to_string(n) + ")";
}
std::string doctype_removed(const std::string& part) { return "Usunięto deklarację typu dokumentu: " + part; }

// The two repairs share one list of expected actions, so a defect they report differently does not
// fit this table.
struct Case
{
    const char* label;
    // Chooses the sound package the part is put into, and with it the extension .xlsx or .docx.
    bool workbook;
    std::string part;
    std::string bytes;  // the part in the source
    std::string finding;
    // Compared as a whole list, so the order counts and an extra action fails the case.
    Texts actions;  // of the standard repair and of the salvage alike
    Texts holds;    // what the copy's part holds, besides what stood before and after the defect
    Texts lacks;    // what it no longer holds
};

std::vector<Case> cases()
{
    // Names l11, the entity the text refers to, and not the ten others nested below it.
    const std::string refused =
        "Pominięto odwołania do encji, których tekst przekracza dopuszczalny rozmiar: " + DOC + " (l11)";
    const std::string outside =
        "Pominięto odwołania do encji spoza dokumentu, których program nie pobiera: " + DOC + " (x)";
    // In the literals a hex escape runs on over all hex digits that follow, so the character after
    // each bad byte is a blank, a quote or a letter such as z or o. In the entity case &amp; must
    // come out still escaped: the expanded text is parsed again, and a bare ampersand would break
    // the copy. References that are refused leave nothing behind, hence the empty brackets.
    return {
        {"repeated attribute",
         false,
         DOC,
         document("<w:p><w:pPr><w:bidi w:val=\"0\" w:val=\"1\"/></w:pPr><w:r><w:t>Środek</w:t></w:r></w:p>"),
         "BROKEN_XML",
         {repeated(DOC, "w:val")},
         {"<w:bidi w:val=\"0\"/>", "Środek"},
         {"w:val=\"1\""}},
        {"invalid byte in a text",
         false,
         DOC,
         document(paragraph("Zły \xFF bajt")),
         "BROKEN_XML",
         {replaced(DOC, 1)},
         {"Zły " + FFFD + " bajt"},
         {}},
        {"invalid bytes in an attribute value and a cut sequence",
         false,
         DOC,
         document("<w:p><w:pPr><w:pStyle w:val=\"N\xC3o\xE2\x82\"/></w:pPr></w:p>"),
         "BROKEN_XML",
         {replaced(DOC, 2)},
         {"w:val=\"N" + FFFD + "o" + FFFD + "\""},
         {}},
        {"lone continuation byte",
         false,
         DOC,
         document(paragraph("a\x80z")),
         "BROKEN_XML",
         {replaced(DOC, 1)},
         {"a" + FFFD + "z"},
         {}},
        {"document type with internal entities used in the text",
         false,
         DOC,
         document(paragraph("&firma; i &adres;"),
                  "<!DOCTYPE w:document [<!ENTITY firma 'Firma &amp; Syn'><!ENTITY adres 'ul. Długa 1'>]>"),
         "DOCTYPE_IN_PART",
         {doctype_removed(DOC)},
         {"Firma &amp; Syn i ul. Długa 1"},
         {"DOCTYPE", "&firma;"}},
        {"entity bomb",
         false,
         DOC,
         document(paragraph("[&l11;]"), entity_bomb()),
         "DOCTYPE_IN_PART",
         {doctype_removed(DOC), refused},
         {"<w:t>[]</w:t>"},
         {"DOCTYPE", "lol"}},
        {"external entity with a web address",
         false,
         DOC,
         document(paragraph("[&x;]"),
                  "<!DOCTYPE w:document [<!ENTITY x SYSTEM 'http://example.invalid/x'>]>"),
         "DOCTYPE_IN_PART",
         {doctype_removed(DOC), outside},
         {"<w:t>[]</w:t>"},
         {"DOCTYPE", "example.invalid"}},
        {"document type in a relationship part",
         false,
         DOC_RELS,
         HEAD + "<!DOCTYPE Relationships [<!ENTITY t 'styles.xml'>]>"
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                "relationships/styles\" Target=\"&t;\"/></Relationships>",
         "DOCTYPE_IN_PART",
         {doctype_removed(DOC_RELS)},
         {"Target=\"styles.xml\""},
         {"DOCTYPE"}},
        {"invalid byte in a cell of a sheet",
         true,
         SHEET,
         sheet("Zły \xFE"),
         "BROKEN_XML",
         {replaced(SHEET, 1)},
         {"Zły " + FFFD},
         {}},
    };
}

}  // namespace

TEST(XmlMends, EachDefectIsReportedAndMendedInBothRepairs)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // Only one part is swapped in a sound package, so the exact list of actions can be put
        // down to that defect.
        Parts parts = c.workbook ? sound_workbook_parts() : sound_document_parts();
        put_part(parts, c.part, c.bytes);
        const auto source = dir / (c.workbook ? "a.xlsx" : "a.docx");
        write_file(source, build_zip(parts));
        const OfficeRepairEngine engine;

        EXPECT_TRUE(has_finding(engine.analyze(source.string()), c.finding, c.part));
        // Both repairs start from the same source and write to different names, so that neither
        // output replaces the other before the checks.
        const RepairReport repaired = engine.repair(source.string(), (dir / "n.out").string());
        const RepairReport salvaged = engine.salvage(source.string(), (dir / "s.out").string());
        for (const RepairReport* r : {&repaired, &salvaged}) {
            // The loop goes over pointers to the two reports, so the address tells which repair is
            // being checked.
            SCOPED_TRACE(r == &repaired ? "repair" : "salvage");
            EXPECT_TRUE(r->success);
            EXPECT_EQ(r->repaired_actions, c.actions);
            const std::string written = part_in(r->output_path, c.part);
            EXPECT_NO_THROW(_safe_xml(written));
            Texts holds = c.holds;
            // The relationship part has no paragraphs or rows, so there is nothing to look for on
            // either side of its defect.
            if (c.part != DOC_RELS) holds.insert(holds.end(), {BEFORE, AFTER});
            for (const std::string& t : holds) EXPECT_NE(written.find(t), std::string::npos) << t;
            for (const std::string& t : c.lacks) EXPECT_EQ(written.find(t), std::string::npos) << t;
        }
    }
}

// A mend that needs no recovery keeps every other byte of the part as it was.
TEST(XmlMends, BytesAroundTheDefectStayAsTheyWere)
{
    // In the case of ill-formed sequences, F0 9F 98 is the start of a character and gives one
    // symbol. ED cannot be followed by A0, so ED A0 80 gives three; C0 AF and F4 90 give two each.
    struct Bytes
    {
        const char* label;
        std::string in;
        // Empty where mend_bytes is to return nothing. That covers sound input, and also the part
        // declared as windows-1250, whose repeated attribute is left alone too.
        std::string out;
    } cases[] = {
        {"later copies of an attribute, with their blanks", "<a x='1'  y=\"2\"\n x='3' y='4'><b y='5'/></a>",
         "<a x='1'  y=\"2\"><b y='5'/></a>"},
        {"attributes in comments, instructions, CDATA and a declaration are not read",
         "<!DOCTYPE a [<!ATTLIST a x CDATA 'q'>]><a><!-- <b x='1' x='1'> --><?p x='1' x='1'?>"
         "<![CDATA[<c x='1' x='1'>]]></a>",
         ""},
        {"each ill-formed sequence once", "<a>\xF0\x9F\x98 \xED\xA0\x80 \xC0\xAF \xF4\x90</a>",
         "<a>" + FFFD + " " + FFFD + FFFD + FFFD + " " + FFFD + FFFD + " " + FFFD + FFFD + "</a>"},
        {"sound characters of every length", "<a>zażółć €𝄞</a>", ""},
        {"a character cut short by the end of a cut part is the recovery's", "<a>\xFF<b>z\xC5",
         "<a>" + FFFD + "<b>z\xC5"},
        {"a part in another encoding is not read as UTF-8",
         "<?xml version='1.0' encoding='windows-1250'?><a x='1' x='1'>\xB9</a>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // New for each case, so nothing recorded for one part carries over to the next.
        XmlMends mends;
        const std::optional<std::string> out = mend_bytes(c.in, mends);
        // An absent result becomes an empty string. No case expects a mended part that is empty,
        // so the two cannot be confused.
        EXPECT_EQ(out.value_or(""), c.out);
    }
}

// A stored entry whose checksum does not match, with one byte that is no UTF-8 as its only
// damage: the salvage keeps all of it, unconfirmed, and mends that byte.
TEST(XmlMends, SalvageKeepsADamagedPartWholeWhereOnlyTheByteIsWrong)
{
    TempDir dir;
    const std::string sound = document(paragraph("Środek"));
    std::string damaged = sound;
    // Ś takes two bytes, so offset 2 is the r after it. One byte is swapped for another and the
    // length stays the same.
    damaged[damaged.find("Środek") + 2] = '\xFF';
    std::vector<ZipItem> items = items_of(sound_document_parts());
    for (ZipItem& item : items) {
        if (item.name != DOC) continue;
        item.data = damaged;
        // Method 0 is stored: the data stand in the archive as they are, so the one bad byte
        // cannot spread as it could through decompression.
        item.method = 0;
        // The checksum is that of the sound text, which the damaged data cannot match.
        item.crc_override = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(sound.data()), static_cast<uInt>(sound.size())));
    }
    write_file(dir / "a.docx", build_zip(items));

    const RepairReport r = OfficeRepairEngine().salvage((dir / "a.docx").string(), (dir / "s.docx").string());
    EXPECT_TRUE(r.success);
    // Two actions in this order: first the part kept despite its checksum, then the one byte
    // replaced in it.
    EXPECT_EQ(r.repaired_actions,
              (Texts{"Zachowano część z błędną sumą kontrolną, bez potwierdzenia danych: " + DOC,
                     replaced(DOC, 1)}));
    const std::string written = part_in(r.output_path, DOC);
    EXPECT_NO_THROW(_safe_xml(written));
    // The middle text is Ś, the symbol in place of r, and the rest of the word, so the bytes next
    // to the damaged one must have survived.
    for (const std::string& t : {BEFORE, "\xC5\x9A" + FFFD + "odek", AFTER})
        EXPECT_NE(written.find(t), std::string::npos) << t;
}
