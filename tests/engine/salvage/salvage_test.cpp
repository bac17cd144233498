// The salvage from end to end over damaged packages built in code: what it reports doing,
// which entries the copy holds, and that the copy keeps the source's data and nothing else.
#include "engine/salvage/salvage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "engine/repair_engine.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;
namespace fs = std::filesystem;

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// The expected actions are compared as whole strings, so this text must match the engine's message
// byte for byte, including the Polish letters in this file's encoding.
const std::string REBUILT_LIST = "Odbudowano spis zawartości archiwum z nagłówków lokalnych wpisów";
const std::string NS_S = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string NS_W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Ends in a slash because rels_xml appends only the last word of the type: "styles" gives the full
// styles relationship type.
const std::string REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Its length matters as well as its text: one test cuts DECL.size() bytes off the front of a
// rels_xml result to compare it with a part that starts with another declaration.
const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Keeps the order of the package, since the tests compare the list as a whole and a part that
// moved counts as a difference.
std::vector<std::string> names_of(const Parts& parts)
{
    std::vector<std::string> out;
    for (const auto& p : parts) out.push_back(p.first);
    return out;
}

// Matches the name exactly, letter case included, and returns the first hit. A missing part
// records a failure but does not stop the test, so callers go on with an empty text and their own
// checks may fail after it.
std::string part_of(const Parts& parts, const std::string& name)
{
    for (const auto& [n, d] : parts)
        if (n == name) return d;
    ADD_FAILURE() << "no part " << name;
    return "";
}

// Reads an archive back through the engine's own ZipArchive, so each entry has to be readable for
// the names to come out. The result follows the order of the archive's entry list, which is what
// Case::entries is checked against.
Parts entries_of(const std::string& path)
{
    ZipArchive zip(path);
    Parts out;
    for (size_t i = 0; i < zip.entries().size(); ++i) out.emplace_back(zip.entries()[i].name, zip.read(i));
    return out;
}

// Position of the `k`-th (0-based) occurrence of a four-byte signature.
size_t nth_signature(const std::string& zip, const char* sig, size_t k)
{
    // Each match of the four bytes counts, wherever it lies, so `k` is an entry number only while
    // no entry's data hold the signature. With fewer than k + 1 matches the result is npos;
    // callers add offsets to it unchecked, so the entry they ask for must exist.
    size_t at = zip.find(std::string(sig, 4));
    while (k-- > 0 && at != std::string::npos) at = zip.find(std::string(sig, 4), at + 1);
    return at;
}
size_t local_header(const std::string& zip, size_t k) { return nth_signature(zip, "PK\x03\x04", k); }
size_t directory_start(const std::string& zip) { return nth_signature(zip, "PK\x01\x02", 0); }
// Searches from the back because the end record closes the archive; the same four bytes earlier in
// the file do not mislead it.
size_t end_record(const std::string& zip) { return zip.rfind(std::string("PK\x05\x06", 4)); }

// Overwrites a 32-bit header field in place, lowest byte first as ZIP stores numbers: 0x12345678
// becomes 78 56 34 12. The length of the archive stays the same, so offsets taken before the call
// remain valid. All four bytes must already exist in the string.
void put32_at(std::string& zip, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The sound workbook with its worksheet moved to the end of the package.
Parts workbook_sheet_last()
{
    Parts parts = sound_workbook_parts();
    // The text has to be taken before the part is dropped, or part_of would find nothing and
    // record a failure.
    const std::string sheet = part_of(parts, "xl/worksheets/sheet1.xml");
    drop_part(parts, "xl/worksheets/sheet1.xml");
    // As the last entry, the worksheet's data run right up to the directory. The tests rely on
    // this: a cut near the end of the file hits only this part, and its packed size is the
    // directory's start minus the start of its data.
    parts.emplace_back("xl/worksheets/sheet1.xml", sheet);
    return parts;
}

// Each inner list is id, type word and target, in that order, and must have all three. The values
// go in unescaped, and no target mode is written, so a caller that needs an external target
// inserts the attribute itself.
std::string rels_xml(const std::vector<std::vector<std::string>>& rels)
{
    std::string s =
        DECL + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& r : rels)
        s += "<Relationship Id=\"" + r[0] + "\" Type=\"" + REL_TYPE + r[1] + "\" Target=\"" + r[2] + "\"/>";
    return s + "</Relationships>";
}

// Returns the content types of `base` with one more override and leaves `base` untouched. `part`
// must start with a slash, as part names in content types do, and `type` is only the tail behind
// the common prefix. Inserting before the last closing tag keeps the existing entries in front.
std::string content_types_with(const Parts& base, const std::string& part, const std::string& type)
{
    std::string ct = part_of(base, "[Content_Types].xml");
    ct.insert(ct.rfind("</Types>"), "<Override PartName=\"" + part +
                                        "\" ContentType=\"application/vnd.openxmlformats-officedocument." +
                                        type + "\"/>");
    return ct;
}

// One damaged package with all that is expected of its salvage. The actions are compared as a
// complete ordered list, so an extra, missing or reordered action fails the case just as a wrong
// text does.
struct Case
{
    std::string what;
    // The extension differs between the workbook and document cases, and the salvage is given the
    // file under this name.
    std::string file;  // file name of the damaged package
    std::string bytes;
    std::vector<std::string> actions;
    std::vector<std::string> entries;  // of the copy, in order
};

// Each block starts from a sound package, breaks one thing and states the exact outcome beside it.
// The blocks work on their own copies of the parts or bytes, so a new case can be added anywhere
// without changing another. Expected numbers that depend on the builder's output, such as byte
// counts, are computed from the package instead of being written out.
std::vector<Case> damaged_packages()
{
    std::vector<Case> cases;
    const Parts wb = sound_workbook_parts();
    const std::vector<std::string> wb_names = names_of(wb);
    const std::string sound = build_zip(wb);

    {
        // A stored worksheet cut off by the end of the file just behind its sheet data.
        std::vector<ZipItem> items = items_of(workbook_sheet_last());
        // Stored without compression, the bytes in the archive are the bytes of the XML, so a
        // position found in the text is also a position in the file.
        items.back().method = 0;
        const std::string zip = build_zip(items);
        const std::string& sheet = items.back().data;
        // The local header has 30 fixed bytes, then the name, then the data, provided there is no
        // extra field.
        const size_t data = local_header(zip, items.size() - 1) + 30 + items.back().name.size();
        // Doubles as the expected count in the message: the text before the page margins is what
        // survives, out of the sheet's full size.
        const size_t kept = sheet.find("<pageMargins");
        const std::vector<std::string> actions = {
            REBUILT_LIST,
            "Zachowano początek uciętej części: xl/worksheets/sheet1.xml (" + std::to_string(kept) + " z " +
                std::to_string(sheet.size()) + " bajtów)",
            "Odzyskano strukturę XML: xl/worksheets/sheet1.xml"};
        cases.push_back({"cut inside an entry", "a.xlsx", zip.substr(0, data + kept), actions,
                         names_of(workbook_sheet_last())});
        // A tag cut in the middle goes, so that no piece of it turns into text.
        cases.push_back({"cut inside a tag", "a.xlsx", zip.substr(0, data + kept + 5), actions,
                         names_of(workbook_sheet_last())});
    }
    // A directory record has 46 fixed bytes before the name, so 60 bytes end 14 bytes into the
    // first entry's name. Not one complete record is left, while all local headers and data are
    // intact.
    cases.push_back({"cut inside the directory",
                     "a.xlsx",
                     sound.substr(0, directory_start(sound) + 60),
                     {REBUILT_LIST},
                     wb_names});
    // An end record without a comment is 22 bytes long. Losing five of them takes the comment
    // length and three bytes of the directory's offset, although the directory itself is whole.
    cases.push_back(
        {"cut inside the end record", "a.xlsx", sound.substr(0, sound.size() - 5), {REBUILT_LIST}, wb_names});
    {
        // The end record's directory size no longer leads back to the directory.
        std::string zip = sound;
        const size_t end = end_record(zip);
        // Offset 12 of the end record holds the directory's size. Counting back from the end
        // record by a size that is 10 too large lands 10 bytes before the first directory record.
        put32_at(zip, end + 12, static_cast<uint32_t>(end - directory_start(zip) + 10));
        cases.push_back({"directory misplaced", "a.xlsx", zip, {REBUILT_LIST}, wb_names});
    }
    {
        // The first bytes are gone, and with them the content types' local header.
        const size_t cut = 12;
        // The content types come first in the sound package but last in the copy, because the part
        // is rebuilt and appended after the parts that were kept.
        std::vector<std::string> entries(wb_names.begin() + 1, wb_names.end());
        entries.push_back("[Content_Types].xml");
        // Everything up to the second local header belongs to no entry that can be recognised, so
        // the reported count is that header's position less the 12 bytes already cut.
        cases.push_back({"prefix chunk removed",
                         "a.xlsx",
                         sound.substr(cut),
                         {REBUILT_LIST, "Pominięto nieczytelną część: [Content_Types].xml",
                          "Pominięto " + std::to_string(local_header(sound, 1) - cut) +
                              " bajtów, których nie dało się przypisać do żadnej części",
                          "Odbudowano brakującą część: [Content_Types].xml"},
                         entries});
    }
    {
        std::vector<ZipItem> items = items_of(wb);
        // Index 4 is the worksheet, as the expected action shows. The override goes into both
        // headers, so no stored checksum agrees with the data and the message has to say that the
        // data are unconfirmed.
        items[4].crc_override = 0x12345678u;
        cases.push_back({"CRC field wrong in both headers, data intact",
                         "a.xlsx",
                         build_zip(items),
                         {"Zachowano część z błędną sumą kontrolną, bez potwierdzenia danych: "
                          "xl/worksheets/sheet1.xml"},
                         wb_names});
        std::string zip = sound;
        // Offset 14 of a local header is the CRC. The directory keeps the right one, which the
        // data still match, so the message here lacks the words about missing confirmation.
        put32_at(zip, local_header(zip, 4) + 14, 0x12345678u);
        cases.push_back({"CRC field wrong in the local header only",
                         "a.xlsx",
                         zip,
                         {"Zachowano część z błędną sumą kontrolną: xl/worksheets/sheet1.xml"},
                         wb_names});
    }
    {
        // Every entry written with a data descriptor, one of them stored, and the directory lost.
        std::vector<ZipItem> items = items_of(wb);
        for (ZipItem& item : items) item.data_descriptor = true;
        // With a descriptor the sizes follow the data instead of standing in the local header. A
        // deflate stream marks its own end, but stored data do not, so this entry needs its end
        // found another way once the directory is gone.
        items[2].method = 0;
        const std::string zip = build_zip(items);
        cases.push_back({"data descriptors, directory lost",
                         "a.xlsx",
                         zip.substr(0, directory_start(zip)),
                         {REBUILT_LIST},
                         wb_names});
    }
    {
        // Sizes far beyond the file in a local header must not size any buffer.
        std::string zip = sound.substr(0, directory_start(sound));
        // Offsets 18 and 22 of a local header are the packed and the unpacked size. With the
        // directory cut off, these forged values are the only sizes on record for the worksheet,
        // yet it must come over whole.
        put32_at(zip, local_header(zip, 4) + 18, 0x7FFFFFF0u);
        put32_at(zip, local_header(zip, 4) + 22, 0xFFFFFFF0u);
        cases.push_back({"sizes forged, directory lost", "a.xlsx", zip, {REBUILT_LIST}, wb_names});
    }
    {
        Parts parts = wb;
        for (const char* name : {"[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels"})
            drop_part(parts, name);
        // The rebuilt parts are appended in the order of the actions, with the content types after
        // both relationship parts.
        cases.push_back({"scaffolding missing",
                         "a.xlsx",
                         build_zip(parts),
                         {"Odbudowano brakującą część: _rels/.rels",
                          "Odbudowano brakującą część: xl/_rels/workbook.xml.rels",
                          "Odbudowano brakującą część: [Content_Types].xml"},
                         {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/styles.xml", "_rels/.rels",
                          "xl/_rels/workbook.xml.rels", "[Content_Types].xml"}});
    }
    {
        Parts parts;
        // Maps each proper name to the spelling used in the package. The data are unchanged, so
        // the salvage has only names to put right, and the copy holds the renamed parts behind
        // those that kept their names.
        const std::map<std::string, std::string> shifted = {
            {"[Content_Types].xml", "[content_types].XML"},
            {"_rels/.rels", "_RELS/.rels"},
            {"xl/_rels/workbook.xml.rels", "xl/_rels/Workbook.xml.rels"}};
        for (const auto& [name, data] : wb)
            parts.emplace_back(shifted.count(name) ? shifted.at(name) : name, data);
        cases.push_back({"scaffolding in other letter case",
                         "a.xlsx",
                         build_zip(parts),
                         {"Przyjęto część [content_types].XML pod nazwą [Content_Types].xml",
                          "Przyjęto część _RELS/.rels pod nazwą _rels/.rels",
                          "Przyjęto część xl/_rels/Workbook.xml.rels pod nazwą xl/_rels/workbook.xml.rels"},
                         {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/styles.xml",
                          "[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels"}});
    }
    {
        Parts parts = wb;
        std::string sheet = part_of(parts, "xl/worksheets/sheet1.xml");
        // The ampersand is escaped twice on purpose. Reading the declaration turns the first
        // reference into "&", which leaves "&#38;" as the entity's text; using the entity then
        // gives a plain "&". Escaped once, the entity would hold a bare ampersand, which is not
        // well formed where it is used.
        sheet.insert(sheet.find("<worksheet"),
                     "<!DOCTYPE worksheet [<!ENTITY firma \"Firma &#38;#38; Syn\">]>");
        sheet.replace(sheet.find("Kwota"), 5, "&firma;");
        put_part(parts, "xl/worksheets/sheet1.xml", sheet);
        cases.push_back({"document type declaration with an entity",
                         "a.xlsx",
                         build_zip(parts),
                         {"Usunięto deklarację typu dokumentu: xl/worksheets/sheet1.xml"},
                         wb_names});
    }
    {
        // Two sheets, the second one's part gone, with a name scoped to it and one referring to it.
        Parts parts = wb;
        // Sheet positions count from 0, so localSheetId 1 and activeTab 1 both mean "Dane 2".
        // "Lokalna" goes for its scope although it refers to the remaining sheet, "Zakres" goes
        // for its reference, and "Ogólna" has neither tie and must stay.
        put_part(parts, "xl/workbook.xml",
                 DECL + "<workbook xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R +
                     "\"><bookViews><workbookView activeTab=\"1\"/></bookViews><sheets>"
                     "<sheet name=\"Arkusz1\" sheetId=\"1\" r:id=\"rId1\"/>"
                     "<sheet name=\"Dane 2\" sheetId=\"2\" r:id=\"rId3\"/></sheets><definedNames>"
                     "<definedName name=\"Lokalna\" localSheetId=\"1\">Arkusz1!$A$1</definedName>"
                     "<definedName name=\"Ogólna\">Arkusz1!$B$2</definedName>"
                     "<definedName name=\"Zakres\">'Dane 2'!$A$1:$B$2</definedName>"
                     "</definedNames><calcPr calcId=\"191029\"/></workbook>");
        put_part(parts, "xl/_rels/workbook.xml.rels",
                 rels_xml({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                           {"rId2", "styles", "styles.xml"},
                           {"rId3", "worksheet", "worksheets/sheet2.xml"}}));
        // The content types also declare the lost sheet, so a complete salvage has to clear it
        // from three places: the relationships, the workbook and this list.
        put_part(parts, "[Content_Types].xml",
                 content_types_with(wb, "/xl/worksheets/sheet2.xml", "spreadsheetml.worksheet+xml"));
        cases.push_back({"sheet part dropped",
                         "a.xlsx",
                         build_zip(parts),
                         {"Usunięto osieroconą relację: xl/_rels/workbook.xml.rels -> worksheets/sheet2.xml",
                          "Usunięto ze skoroszytu arkusz bez części: Dane 2",
                          "Usunięto nazwę zdefiniowaną usuniętego arkusza: Lokalna",
                          "Usunięto nazwę zdefiniowaną usuniętego arkusza: Zakres",
                          "Usunięto typ zawartości brakującej części: /xl/worksheets/sheet2.xml"},
                         wb_names});
    }
    {
        // A sheet pointing through relationships to a drawing and a table that are gone, and to
        // an external link that stays.
        Parts parts = wb;
        std::string sheet = part_of(parts, "xl/worksheets/sheet1.xml");
        // The schema fixes the order of a worksheet's children: hyperlinks come before the page
        // margins, the drawing and table parts after them. Both insertions follow it, so the lost
        // parts are the only thing wrong with the sheet.
        sheet.insert(sheet.find("<pageMargins"),
                     "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId2\"/></hyperlinks>");
        sheet.insert(
            sheet.find("</worksheet>"),
            "<drawing r:id=\"rId1\"/><tableParts count=\"1\"><tablePart r:id=\"rId3\"/></tableParts>");
        put_part(parts, "xl/worksheets/sheet1.xml", sheet);
        std::string rels = rels_xml({{"rId1", "drawing", "../drawings/drawing1.xml"},
                                     {"rId2", "hyperlink", "https://example.com/"},
                                     {"rId3", "table", "../tables/table1.xml"}});
        // Marks the hyperlink's target as external. Without the mark it would be read as a part
        // inside the package, and being absent there it would count as orphaned like the other
        // two.
        rels.insert(rels.find("Target=\"https"), "TargetMode=\"External\" ");
        parts.emplace_back("xl/worksheets/_rels/sheet1.xml.rels", rels);
        // Nothing in the actions mentions rId2, and the relationship part stays in the expected
        // entries, since it still carries the hyperlink.
        cases.push_back(
            {"references to parts that are gone",
             "a.xlsx",
             build_zip(parts),
             {"Usunięto osieroconą relację: xl/worksheets/_rels/sheet1.xml.rels -> ../drawings/drawing1.xml",
              "Usunięto osieroconą relację: xl/worksheets/_rels/sheet1.xml.rels -> ../tables/table1.xml",
              "Usunięto odwołanie do brakującej części: xl/worksheets/sheet1.xml (drawing rId1)",
              "Usunięto odwołanie do brakującej części: xl/worksheets/sheet1.xml (tablePart rId3)"},
             names_of(parts)});
    }
    {
        // Shared strings and formats cut short: cells beyond them keep no dangling index.
        Parts parts = wb;
        std::string sheet = part_of(parts, "xl/worksheets/sheet1.xml");
        // Only one shared string exists, so index 0 in A3 is valid and must not be reported, while
        // index 4 in B3 points past the end. Format 7 in C3 lies beyond the formats of the sound
        // styles. Each action therefore counts exactly one cell.
        sheet.replace(sheet.find("</sheetData>"), 0,
                      "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>0</v></c><c r=\"B3\" t=\"s\"><v>4</v></c>"
                      "<c r=\"C3\" s=\"7\"><v>1</v></c></row>");
        // The declared dimension is widened to cover the added row 3 and column C.
        sheet.replace(sheet.find("A1:B2"), 5, "A1:C3");
        put_part(parts, "xl/worksheets/sheet1.xml", sheet);
        parts.emplace_back("xl/sharedStrings.xml",
                           DECL + "<sst xmlns=\"" + NS_S +
                               "\" count=\"1\" uniqueCount=\"1\"><si><t>Pierwszy</t></si></sst>");
        put_part(parts, "xl/_rels/workbook.xml.rels",
                 rels_xml({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                           {"rId2", "styles", "styles.xml"},
                           {"rId3", "sharedStrings", "sharedStrings.xml"}}));
        put_part(parts, "[Content_Types].xml",
                 content_types_with(wb, "/xl/sharedStrings.xml", "spreadsheetml.sharedStrings+xml"));
        cases.push_back(
            {"shared strings and formats cut short",
             "a.xlsx",
             build_zip(parts),
             {"Usunięto wartości komórek wskazujące utracone teksty: xl/worksheets/sheet1.xml (1)",
              "Usunięto odwołania do utraconych formatów komórek: xl/worksheets/sheet1.xml (1)"},
             names_of(parts)});
    }
    {
        // A workbook cut before its sheet list: the list comes back with one entry for the sheet.
        Parts parts = wb;
        // The text stops inside a tag, so no sheet entry survives. The relationships and the
        // worksheet part are untouched, and from them the salvage has to bring back and link the
        // sheet.
        put_part(parts, "xl/workbook.xml",
                 DECL + "<workbook xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R +
                     "\"><bookViews><workbookView activeTab=\"0\"/></bookViews><sheets><she");
        cases.push_back(
            {"workbook cut before its sheets",
             "a.xlsx",
             build_zip(parts),
             {"Odzyskano strukturę XML: xl/workbook.xml", "Dodano do skoroszytu pozycję arkusza: Arkusz1",
              "Powiązano arkusz Arkusz1 z częścią xl/worksheets/sheet1.xml"},
             wb_names});
    }
    {
        Parts parts = wb;
        // An empty part has no root element, so there is nothing to recover. The styles are the
        // last of the six parts, which is why the copy's order stays that of the source after the
        // part is removed and written anew.
        put_part(parts, "xl/styles.xml", "");
        cases.push_back(
            {"styles that cannot be recovered",
             "a.xlsx",
             build_zip(parts),
             {"Usunięto część z nieodzyskiwalnym XML: xl/styles.xml",
              "Zastąpiono nieczytelne style minimalnymi: xl/styles.xml",
              "Utracono formaty komórek (xl/styles.xml): daty i wartości procentowe będą widoczne "
              "jako zwykłe liczby"},
             wb_names});
    }
    {
        // Deflate data that cannot be inflated: the analysis stops at it, the salvage skips it.
        std::vector<ZipItem> items = items_of(wb);
        // The lowest three bits of the first byte are all set: a final block of type 3, which
        // deflate reserves as an error. Inflating therefore fails at the very first block and
        // yields no data.
        items.push_back(
            ZipItem{.name = "docProps/app.xml", .data = "<Properties/>", .raw_compressed = "\xff\xff\xff"});
        cases.push_back({"entry that cannot be inflated",
                         "a.xlsx",
                         build_zip(items),
                         {"Pominięto nieczytelną część: docProps/app.xml"},
                         wb_names});
    }
    {
        // A document whose relationships are gone, with a header referenced by a lost id.
        Parts parts = sound_document_parts();
        std::string doc = part_of(parts, "word/document.xml");
        // The reference is the only use of rId9, and with the relationships dropped nothing tells
        // which part it meant. The expected result removes the reference but keeps the header part
        // and declares its type.
        doc.insert(doc.find("<w:pgSz"), "<w:headerReference w:type=\"default\" r:id=\"rId9\"/>");
        put_part(parts, "word/document.xml", doc);
        drop_part(parts, "word/_rels/document.xml.rels");
        parts.emplace_back("word/header1.xml", DECL + "<w:hdr xmlns:w=\"" + NS_W +
                                                   "\"><w:p><w:r><w:t>Nagłówek</w:t></w:r></w:p></w:hdr>");
        std::vector<std::string> entries = names_of(parts);
        entries.push_back("word/_rels/document.xml.rels");
        cases.push_back({"document relationships missing",
                         "a.docx",
                         build_zip(parts),
                         {"Odbudowano brakującą część: word/_rels/document.xml.rels",
                          "Usunięto odwołanie do brakującej części: word/document.xml (headerReference rId9)",
                          "Dodano typ zawartości części: word/header1.xml"},
                         entries});
        // A lost reference inside another that goes whole goes with it, once.
        std::string nested = doc;
        nested.replace(nested.find("r:id=\"rId9\"/>"), 14,
                       "r:id=\"rId9\"><w:headerReference w:type=\"first\" r:id=\"rId8\"/></w:headerReference>");
        put_part(parts, "word/document.xml", nested);
        cases.push_back({"lost reference inside a lost reference",
                         "a.docx",
                         build_zip(parts),
                         {"Odbudowano brakującą część: word/_rels/document.xml.rels",
                          "Usunięto odwołanie do brakującej części: word/document.xml (headerReference rId9)",
                          "Dodano typ zawartości części: word/header1.xml"},
                         entries});
    }
    return cases;
}

// Checks each package for its exact actions, the order of the copy's entries and an analysis of
// the copy without errors, and that the damaged source is left as it was.
TEST(Salvage, DamagedPackagesGiveTheirActionsAndEntries)
{
    for (const Case& c : damaged_packages()) {
        SCOPED_TRACE(c.what);
        // A fresh directory for each case: the sources share file names, and a copy or backup from
        // an earlier case would otherwise lie beside the next one.
        TempDir dir;
        const fs::path source = dir / c.file;
        write_file(source, c.bytes);
        std::vector<std::string> log;
        const RepairReport report =
            salvage(source.string(), "", [&](const std::string& line) { log.push_back(line); });
        EXPECT_EQ(report.repaired_actions, c.actions);
        // Stops the whole test here, since the checks below open the copy by this path.
        ASSERT_FALSE(report.output_path.empty());
        EXPECT_EQ(names_of(entries_of(report.output_path)), c.entries);
        EXPECT_TRUE(report.success);
        const RepairReport check = OfficeRepairEngine().analyze(report.output_path);
        // The streamed message is evaluated only when the check fails. That matters because
        // front() must not be called on an empty list, which is what a copy without findings has.
        EXPECT_EQ(check.error_count(), 0)
            << check.findings.front().code << " " << check.findings.front().message;
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "Zapisano ocalony plik: " + fs::path(report.output_path).filename().string() +
                                  "; analiza kopii nie wykryła błędów.");
        // The salvage must write to new files only: the source still holds the damaged bytes, and
        // the backup is an exact image of them.
        EXPECT_EQ(read_file(source), c.bytes);
        EXPECT_EQ(read_file(report.backup_path), c.bytes);
    }
}

// Writes `bytes` as a source file, salvages it and returns the entries of the copy. Tests that
// share a directory must pass different file names, so that each run has its own source.
Parts salvaged(const TempDir& dir, const std::string& file, const std::string& bytes,
               RepairReport* out = nullptr)
{
    const fs::path source = dir / file;
    write_file(source, bytes);
    const RepairReport report = salvage(source.string());
    // Filled before the check for a copy, so a caller sees the report even when nothing was
    // written.
    if (out) *out = report;
    if (report.output_path.empty()) {
        // A fatal assertion needs a function returning void, so this one records the failure and
        // hands back an empty package.
        ADD_FAILURE() << "no copy written";
        return {};
    }
    return entries_of(report.output_path);
}

TEST(Salvage, KeepsTheSourcesDataAndOnlyIt)
{
    TempDir dir;
    const Parts wb = sound_workbook_parts();

    // A wrong checksum alone: the worksheet comes over byte for byte.
    std::vector<ZipItem> items = items_of(wb);
    items[4].crc_override = 0x12345678u;
    EXPECT_EQ(part_of(salvaged(dir, "crc.xlsx", build_zip(items)), "xl/worksheets/sheet1.xml"),
              part_of(wb, "xl/worksheets/sheet1.xml"));

    // An entity becomes its text, escaped, and the declaration is gone.
    Parts parts = wb;
    std::string sheet = part_of(parts, "xl/worksheets/sheet1.xml");
    sheet.insert(sheet.find("<worksheet"), "<!DOCTYPE worksheet [<!ENTITY firma \"Firma &#38;#38; Syn\">]>");
    sheet.replace(sheet.find("Kwota"), 5, "&firma;");
    put_part(parts, "xl/worksheets/sheet1.xml", sheet);
    const std::string written =
        part_of(salvaged(dir, "doctype.xlsx", build_zip(parts)), "xl/worksheets/sheet1.xml");
    // The entity's ampersand must be escaped again on writing: the parsed text "Firma & Syn" has
    // to appear as "Firma &amp; Syn" in the XML.
    EXPECT_NE(written.find("<t>Firma &amp; Syn</t>"), std::string::npos) << written;
    EXPECT_EQ(written.find("DOCTYPE"), std::string::npos);
    EXPECT_EQ(written.find("&firma;"), std::string::npos);

    // Rebuilt workbook relationships keep the sheet's id and give the others fresh ones.
    parts = wb;
    drop_part(parts, "xl/_rels/workbook.xml.rels");
    // The worksheet must get rId1 because the workbook's sheet entry still refers to that id; the
    // styles are not referred to by id and take the next free one. Only the declaration differs
    // from what rels_xml writes, so it is swapped before comparing whole texts.
    EXPECT_EQ(part_of(salvaged(dir, "rels.xlsx", build_zip(parts)), "xl/_rels/workbook.xml.rels"),
              "<?xml version='1.0' encoding='UTF-8'?>\n" +
                  rels_xml({{"rId1", "worksheet", "worksheets/sheet1.xml"}, {"rId2", "styles", "styles.xml"}})
                      .substr(DECL.size()));
}

TEST(Salvage, CutDeflatedSheetKeepsTheRowsBeforeTheCut)
{
    TempDir dir;
    Parts parts = workbook_sheet_last();
    std::string rows;
    // The multiplier shares no factor with 100003, so each row gets a text of its own: row 1 gives
    // 7919, row 13 gives 102947 % 100003 = 2944. Finding a text thus proves that this very row
    // came over.
    for (int r = 1; r <= 3000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                "\" t=\"inlineStr\"><is><t>Wiersz " + std::to_string(r * 7919 % 100003) +
                "</t></is></c></row>";
    put_part(parts, "xl/worksheets/sheet1.xml",
             DECL + "<worksheet xmlns=\"" + NS_S + "\"><sheetData>" + rows + "</sheetData></worksheet>");
    const std::string zip = build_zip(parts);
    const size_t data =
        local_header(zip, parts.size() - 1) + 30 + std::string("xl/worksheets/sheet1.xml").size();
    RepairReport report;
    // The worksheet is the last entry, so half the distance from its data to the directory is half
    // its packed bytes. The cut takes the directory along, hence the rebuilt list as the first
    // action.
    const std::string sheet =
        part_of(salvaged(dir, "cut.xlsx", zip.substr(0, data + (directory_start(zip) - data) / 2), &report),
                "xl/worksheets/sheet1.xml");
    // Guards the three indexed reads below; further actions may follow them.
    ASSERT_GE(report.repaired_actions.size(), 3u);
    EXPECT_EQ(report.repaired_actions[0], REBUILT_LIST);
    // Compares only the start of the message, because the byte count behind it depends on how far
    // the deflate data could be read.
    EXPECT_EQ(
        report.repaired_actions[1].rfind("Zachowano początek uciętej części: xl/worksheets/sheet1.xml (", 0),
        0u);
    EXPECT_EQ(report.repaired_actions[2], "Odzyskano strukturę XML: xl/worksheets/sheet1.xml");
    // Every complete row before the cut is there, in order, and none that did not exist.
    int kept = 0;
    for (int r = 1; r <= 3000; ++r) {
        const std::string cell = "<t>Wiersz " + std::to_string(r * 7919 % 100003) + "</t>";
        // Stops at the first missing row, so `kept` is the length of the unbroken run from row 1,
        // not the number of rows found.
        if (sheet.find(cell) == std::string::npos) break;
        ++kept;
    }
    EXPECT_GT(kept, 100);
    EXPECT_LT(kept, 3000);
    // The row right after the last complete one may survive as a remnant without its text, so the
    // check begins one further: with 1500 rows kept, row 1501 may appear but row 1502 may not.
    EXPECT_EQ(sheet.find("<row r=\"" + std::to_string(kept + 2) + "\""), std::string::npos);
}

// A sheet whose deflate data are damaged keeps the rows before the damage and, where the data
// read on behind it hold them whole, rows from behind it: each the source's own row of that number.
TEST(Salvage, DamagedDeflateDataKeepOnlyTheSourcesOwnRows)
{
    Parts parts = workbook_sheet_last();
    std::vector<std::string> texts;
    std::string rows;
    for (int r = 1; r <= 20000; ++r) {
        // Remembered by position, with row r at index r - 1, so that each row found in the copy
        // can be compared with the source's text for the same number.
        texts.push_back("Pozycja " + std::to_string(r * 7919 % 1000003));
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                "\" t=\"inlineStr\"><is><t>" + texts.back() + "</t></is></c></row>";
    }
    put_part(parts, "xl/worksheets/sheet1.xml",
             DECL + "<worksheet xmlns=\"" + NS_S + "\"><sheetData>" + rows + "</sheetData></worksheet>");
    const std::string zip = build_zip(parts);
    const size_t data =
        local_header(zip, parts.size() - 1) + 30 + std::string("xl/worksheets/sheet1.xml").size();
    const size_t packed = directory_start(zip) - data;
    bool kept_some = false;
    for (int percent : {35, 50, 65, 80, 95}) {
        SCOPED_TRACE(percent);
        std::string damaged = zip;
        // XOR with a nonzero value is sure to change the byte. The offset comes from the intact
        // archive and stays inside the worksheet's packed data, so headers and directory remain
        // sound and only the deflate stream is hurt.
        damaged[data + packed * percent / 100] ^= 0x5A;
        TempDir dir;
        RepairReport report;
        const Parts copy = salvaged(dir, "a.xlsx", damaged, &report);
        const std::vector<std::string> names = names_of(copy);
        // Losing the worksheet altogether is accepted for a single position; the check after the
        // loop makes sure this is not the outcome everywhere.
        if (std::find(names.begin(), names.end(), "xl/worksheets/sheet1.xml") == names.end()) continue;
        // Whatever came over is the source's own rows, the first ones without a gap, in order.
        // The action of unconfirmed rows names a row close ahead of the damage, or, when none is
        // kept there, the first row behind the gap.
        const std::string sheet = part_of(copy, "xl/worksheets/sheet1.xml");
        // With rows 1 to 500 followed by 640 onwards, `kept` ends at 500 and `first_behind` at
        // 640. Without a gap `first_behind` stays 0, which no row number can be. If the first row
        // found is not row 1, `kept` stays 0.
        size_t kept = 0;
        long long last = 0;
        uint64_t first_behind = 0;
        for (size_t at = sheet.find("<row r=\""); at != std::string::npos;
             at = sheet.find("<row r=\"", at + 1)) {
            // The searched text is 8 characters long, so the number starts there, and stoll stops
            // at the closing quote.
            const long long r = std::stoll(sheet.substr(at + 8));
            SCOPED_TRACE(r);
            // Strictly rising numbers rule out repeated and reordered rows. Together with the
            // upper limit this also keeps the index r - 1 into `texts` in range.
            ASSERT_GT(r, last);
            ASSERT_LE(r, 20000);
            const std::string n = std::to_string(r);
            const std::string whole = "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>" +
                                      texts[static_cast<size_t>(r - 1)] + "</t></is></c></row>";
            // The row the kept start ends in may have lost its cell.
            if (sheet.compare(at, whole.size(), whole) != 0) {
                // The only other form allowed is an empty row element: 8 characters, the number
                // and 3 closing ones, so 14 for row 742. A row with a changed text or a broken
                // cell fails here.
                EXPECT_EQ(sheet.compare(at, n.size() + 11, "<row r=\"" + n + "\"/>"), 0)
                    << sheet.substr(at, 200);
            }
            // Must run before `last` moves on. Only the first gap is recorded, and from then on
            // rows no longer add to `kept`.
            if (r != last + 1 && first_behind == 0) first_behind = static_cast<uint64_t>(r);
            if (first_behind == 0) ++kept;
            last = r;
        }
        // 0 means that no row was reported as unconfirmed; otherwise the action's first detail is
        // a row number.
        uint64_t named = 0;
        for (const Action& a : report.actions)
            if (a.type == ActionType::unconfirmed_rows_kept) named = std::stoull(a.details.at(0));
        // Without a gap the named row must be one of those kept; with one, it may be at most the
        // first row behind it.
        if (first_behind == 0) {
            EXPECT_LE(named, kept);
        } else {
            EXPECT_LE(named, first_behind);
        }
        if (named != 0) {
            // Limits how early the warning may start: with 500 rows kept, the named row must be
            // 401 or later.
            EXPECT_GT(named + 100, kept);
        }
        if (kept > 0 && kept < texts.size()) kept_some = true;
    }
    // Keeps the test from passing on nothing: for at least one position the copy must hold a real
    // part of the rows from the start, neither none nor all of them.
    EXPECT_TRUE(kept_some);
}

TEST(Salvage, EntitiesNestedInADamagedPartDoNotExpandWithoutEnd)
{
    // Entities that double at each level, used in an attribute, ahead of rows whose deflate
    // data are then damaged: finding the sound blocks must not expand them.
    std::string doctype = "<!DOCTYPE worksheet [<!ENTITY e0 \"ha\">";
    // Each level names the one below it twice, so e40 stands for 2 to the 40th copies of "ha",
    // about 2.2 million million bytes. Any full expansion would exhaust memory or time.
    for (int i = 1; i <= 40; ++i)
        doctype += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";&e" +
                   std::to_string(i - 1) + ";\">";
    doctype += "]>";
    std::string rows;
    for (int r = 1; r <= 20000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                std::to_string(r * 7919 % 1000003) + "</v></c></row>";
    Parts parts = workbook_sheet_last();
    put_part(parts, "xl/worksheets/sheet1.xml",
             DECL + doctype + "<worksheet xmlns=\"" + NS_S + "\" x=\"&e40;\"><sheetData>" + rows +
                 "</sheetData></worksheet>");
    const std::string zip = build_zip(parts);
    const size_t data =
        local_header(zip, parts.size() - 1) + 30 + std::string("xl/worksheets/sheet1.xml").size();
    std::string damaged = zip;
    // Three quarters into the packed data lies far behind the declaration and the attribute, so
    // the entities are read intact before the damage is met.
    damaged[data + (directory_start(zip) - data) * 3 / 4] ^= 0x5A;
    TempDir dir;
    const fs::path source = dir / "a.xlsx";
    write_file(source, damaged);
    const RepairReport report = salvage(source.string());
    // Getting here at all is the main result; beyond that a copy must have been written, whatever
    // rows it holds.
    EXPECT_FALSE(report.output_path.empty());
}

TEST(Salvage, SheetDroppedLeavesASoundWorkbook)
{
    TempDir dir;
    Parts parts = sound_workbook_parts();
    // The first sheet refers to rId3, for which neither a relationship nor a part is added here.
    // The remaining sheet stands at position 1, and both the name's scope and the active tab point
    // to it.
    put_part(parts, "xl/workbook.xml",
             DECL + "<workbook xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R +
                 "\"><bookViews><workbookView activeTab=\"1\"/></bookViews><sheets>"
                 "<sheet name=\"Zniknięty\" sheetId=\"2\" r:id=\"rId3\"/>"
                 "<sheet name=\"Arkusz1\" sheetId=\"1\" r:id=\"rId1\"/></sheets><definedNames>"
                 "<definedName name=\"Lokalna\" localSheetId=\"1\">Arkusz1!$A$1</definedName>"
                 "</definedNames></workbook>");
    const std::string workbook = part_of(salvaged(dir, "a.xlsx", build_zip(parts)), "xl/workbook.xml");
    EXPECT_EQ(workbook.find("Zniknięty"), std::string::npos);
    // The remaining sheet moved to position 0, and the name scoped to it with it.
    EXPECT_NE(workbook.find("<definedName name=\"Lokalna\" localSheetId=\"0\">"), std::string::npos)
        << workbook;
    // Position 1 no longer exists once a single sheet is left, so the active tab has to move along
    // with it.
    EXPECT_NE(workbook.find("activeTab=\"0\""), std::string::npos);
}

TEST(Salvage, WritesNothingForAFileWithoutEntries)
{
    TempDir dir;
    const fs::path source = dir / "tekst.xlsx";
    write_file(source, "To nie jest archiwum, tylko zwykły tekst.\n");
    std::vector<std::string> log;
    const RepairReport report = salvage(source.string(), "", [&](const std::string& l) { log.push_back(l); });
    EXPECT_FALSE(report.success);
    EXPECT_TRUE(report.backup_path.empty());
    EXPECT_TRUE(report.output_path.empty());
    EXPECT_EQ(log.back(), "Nie można automatycznie naprawić: plik nie jest prawidłowym OOXML ZIP.");
    // Counts the files in the directory: the source must be the only one, so neither a backup nor
    // a partial copy was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
