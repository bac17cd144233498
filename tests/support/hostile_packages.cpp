/*
 * Builds worksheet XML that strains a parser, as plain strings, and wraps such a sheet in an
 * otherwise sound workbook. The sheet functions join fixed text with a repeated or caller-given
 * middle and do no escaping. workbook_with_sheet takes the result and swaps it in for the sheet
 * part before zipping.
 */
#include "tests/support/hostile_packages.h"

#include "tests/support/zip_builder.h"

namespace ostrevo::test {

namespace {

// The root element is left open here; whoever uses OPEN must append the closing tag.
const std::string OPEN = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
const std::string CELLS = "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>";

}  // namespace

// Expansion grows tenfold per level: two levels turn one reference into 100 copies of "lol", or
// 300 characters. The top entity is referenced twice, so attribute values and text are both put to
// the test.
std::string nested_entities_sheet(int levels)
{
    std::string s = "<?xml version=\"1.0\"?>\n<!DOCTYPE worksheet [\n<!ENTITY e0 \"lol\">\n";
    for (int i = 1; i <= levels; ++i) {
        s += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) s += "&e" + std::to_string(i - 1) + ";";
        s += "\">\n";
    }
    const std::string top = "&e" + std::to_string(levels) + ";";
    return s + "]>\n" + OPEN + "<dimension ref=\"" + top + "\"/>" +
           "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + top +
           "</t></is></c></row></sheetData>" + "</worksheet>";
}

std::string external_entities_sheet(const std::string& file_url, const std::string& net_url)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE worksheet [\n<!ENTITY local SYSTEM \"" + file_url +
           "\">\n<!ENTITY net SYSTEM \"" + net_url + "\">\n]>\n" + OPEN +
           "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&local;&net;</t></is></c></row>"
           "</sheetData></worksheet>";
}

std::string parameter_entity_sheet(const std::string& file_url)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE worksheet [\n<!ENTITY % p SYSTEM \"" + file_url +
           "\">\n%p;\n]>\n" + OPEN + CELLS + "</worksheet>";
}

std::string deep_nesting_sheet(size_t levels)
{
    std::string s = OPEN + CELLS + "<extLst>";
    // One level takes 5 bytes to open and 6 to close, hence 11; the 40 covers the closing tail.
    s.reserve(s.size() + levels * 11 + 40);
    for (size_t i = 0; i < levels; ++i) s += "<ext>";
    for (size_t i = 0; i < levels; ++i) s += "</ext>";
    return s + "</extLst></worksheet>";
}

std::string huge_text_sheet(size_t bytes)
{
    std::string s = OPEN + "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>";
    s.append(bytes, 'x');
    return s + "</t></is></c></row></sheetData></worksheet>";
}

std::string many_attributes_sheet(size_t count)
{
    std::string s = OPEN + CELLS + "<pageMargins";
    // The running number keeps the names distinct, as a repeated attribute would make the XML
    // ill-formed.
    for (size_t i = 0; i < count; ++i) s += " a" + std::to_string(i) + "=\"1\"";
    return s + "/></worksheet>";
}

std::string workbook_with_sheet(const std::string& sheet, bool stored)
{
    std::vector<ZipItem> items;
    for (auto& [name, data] : sound_workbook_parts()) {
        // The match is by exact part name; if no sound part had this name, the given sheet would
        // be left out without an error.
        const bool is_sheet = name == "xl/worksheets/sheet1.xml";
        items.push_back(ZipItem{.name = name,
                                .data = is_sheet ? sheet : data,
                                .method = static_cast<uint16_t>(is_sheet && stored ? 0 : 8)});
    }
    return build_zip(items);
}

}  // namespace ostrevo::test
