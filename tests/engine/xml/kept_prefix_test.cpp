// Where the salvage may end the prefix it keeps of a cut or damaged part, and where it finds
// the markup failing.
#include "engine/xml/kept_prefix.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrevo {
namespace {

const std::string S =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
const std::string SST = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
const std::string W =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";

TEST(KeptPrefix, EndsBehindTheLastWholeRecordNeverInsideATextOrAnAttribute)
{
    struct Case
    {
        const char* what;
        std::string data;
        std::string kept;
    };
    const std::string a1 = "<row r=\"1\"><c r=\"A1\"><v>953.5378</v></c>";
    const Case cases[] = {
        {"cut inside a number", S + a1 + "<c r=\"B1\"><v>95", S + a1},
        {"cut inside a shared-string index", S + a1 + "<c r=\"B1\" t=\"s\"><v>53", S + a1},
        {"cut inside a reference", S + a1 + "<c r=\"B", S + a1},
        {"cut between a formula and its value", S + a1 + "<c r=\"B1\"><f>A1*2</f><v>19", S + a1},
        {"cut behind a whole row", S + a1 + "</row><row r=\"2\"><c r=", S + a1 + "</row>"},
        {"cut inside a shared string", SST + "<si><t>GENE5309</t></si><si><t>GENE53",
         SST + "<si><t>GENE5309</t></si>"},
        {"cut between the runs of a shared string", SST + "<si><t>A</t></si><si><r><t>B</t></r><r><t>C",
         SST + "<si><t>A</t></si>"},
        {"cut inside a paragraph", W + "<w:p><w:r><w:t>Akapit 1</w:t></w:r></w:p><w:p><w:r><w:t>Aka",
         W + "<w:p><w:r><w:t>Akapit 1</w:t></w:r></w:p>"},
        {"cut behind a paragraph inside another one",
         W + "<w:p><w:r><w:t>Raz</w:t></w:r></w:p><w:p><w:r><w:txbxContent><w:p><w:r><w:t>W "
             "ramce</w:t></w:r></w:p>",
         W + "<w:p><w:r><w:t>Raz</w:t></w:r></w:p>"},
        {"cut inside the text of a part without records",
         "<a:theme xmlns:a=\"urn:x\"><a:clr val=\"1\"/><a:name>Moty",
         "<a:theme xmlns:a=\"urn:x\"><a:clr val=\"1\"/>"},
        {"nothing whole", S + "<row r=\"1\"><c r=\"A1\"><v>1", ""},
        {"a byte-order mark and letters beyond ASCII ahead",
         "\xEF\xBB\xBF" + S +
             "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Zażółć</t></is></c><c r=\"B1\"><v>2",
         "\xEF\xBB\xBF" + S + "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Zażółć</t></is></c>"},
        {"an encoding whose offsets the parser does not keep",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>" + S + a1 + "<c r=\"B1\"><v>2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.data.substr(0, whole_record_prefix(c.data, c.data.size())), c.kept);
    }
}

TEST(KeptPrefix, ALimitAnywhereInALargePartEndsAtTheLastCellOrRowBeforeIt)
{
    std::string data = S;
    for (int r = 1; r <= 20000; ++r)
        data += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                std::to_string(r * 7919 % 1000003) + ".25</v></c><c r=\"B" + std::to_string(r) +
                "\" t=\"inlineStr\"><is><t>Wiersz " + std::to_string(r) + "</t></is></c></row>";
    data += "</sheetData></worksheet>";
    for (size_t limit :
         {size_t(100), size_t(65536), size_t(65541), size_t(200001), data.size() / 2, data.size() - 40}) {
        SCOPED_TRACE(limit);
        const std::string head = data.substr(0, limit);
        const size_t cell = head.rfind("</c>");
        const size_t row = head.rfind("</row>");
        size_t expected = 0;
        if (cell != std::string::npos) expected = cell + 4;
        if (row != std::string::npos) expected = std::max(expected, row + 6);
        EXPECT_EQ(whole_record_prefix(data, limit), expected);
    }
}

TEST(KeptPrefix, FindsWhereTheMarkupFirstFails)
{
    const std::string sound = S + "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>";
    EXPECT_EQ(first_markup_error(sound, true), std::nullopt);
    // A prefix fails only as a whole document.
    EXPECT_EQ(first_markup_error(sound.substr(0, 80), false), std::nullopt);
    EXPECT_TRUE(first_markup_error(sound.substr(0, 80), true).has_value());

    // Damage inside the data: the failure is reported where it lies, not at the end.
    std::string mismatched = sound;
    const size_t at = mismatched.find("</v>");
    mismatched.replace(at, 4, "</w>");
    const auto error = first_markup_error(mismatched, true);
    ASSERT_TRUE(error.has_value());
    EXPECT_GE(*error, at);
    EXPECT_LE(*error, at + 4);

    std::string nul = sound;
    nul[sound.find("<row")] = '\0';
    const auto nul_error = first_markup_error(nul, false);
    ASSERT_TRUE(nul_error.has_value());
    EXPECT_LE(*nul_error, sound.find("<row") + 1);
}

}  // namespace
}  // namespace ostrevo
