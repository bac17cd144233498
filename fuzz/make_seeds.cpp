// Writes the seed corpus of the fuzz targets into a folder: OUT/package, OUT/parts, OUT/quiet,
// OUT/rewrite and OUT/zip, from the packages and parts the tests build in code, the regression
// inputs included, and for fuzz_quiet sound sheets and Word stories that every rule leaves as
// they are.
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/report.h"
#include "fuzz/part_targets.h"
#include "fuzz/quiet_input.h"
#include "tests/support/package_corpus.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace ostrevo::test;
using ostrevo::fuzz::encode_quiet;
using ostrevo::fuzz::QUIET_UNKNOWN;

namespace {

// Part labels may hold slashes; a seed's file name may not.
std::string file_name_for(std::string label)
{
    for (char& c : label)
        if (c == '/') c = '_';
    return label;
}

const std::string XLSX =
    std::string(" xmlns=\"") + ostrevo::NS_MAIN_XLSX + "\" xmlns:r=\"" + ostrevo::NS_DOC_REL + "\"";
const std::string WORD =
    std::string(" xmlns:w=\"") + ostrevo::NS_MAIN_WORD + "\" xmlns:r=\"" + ostrevo::NS_DOC_REL + "\"";

// A sheet every rule leaves as it is with 3 shared strings, 4 cell formats, 2 differential formats
// and the relationships rId1 and rId2 held: every cell type, rows and columns with formats,
// merges, validations, conditional formats, hyperlinks through a relationship and selections.
std::string sound_sheet()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet" + XLSX +
           "><dimension ref=\"A1:K3\"/><sheetViews><sheetView workbookViewId=\"0\">"
           "<pane ySplit=\"1\" topLeftCell=\"A2\" state=\"frozen\"/>"
           "<selection pane=\"bottomLeft\" activeCell=\"B2\" sqref=\"B2 C3:D4\"/></sheetView></sheetViews>"
           "<cols><col min=\"1\" max=\"2\" width=\"9\" style=\"3\"/></cols><sheetData>"
           "<row r=\"1\" spans=\"1:11\" s=\"2\" customFormat=\"1\" ht=\"15.5\" customHeight=\"1\">"
           "<c r=\"A1\" s=\"1\"><v>1.5e3</v></c><c r=\"B1\" t=\"s\"><v>2</v></c>"
           "<c r=\"C1\" t=\"b\"><v>true</v></c><c r=\"D1\" t=\"e\"><v>#N/A</v></c>"
           "<c r=\"E1\" t=\"d\"><v>2024-01-02T03:04:05Z</v></c>"
           "<c r=\"F1\" t=\"inlineStr\"><is><t>x</t></is></c>"
           "<c r=\"G1\" t=\"str\"><f>A1&amp;\"y\"</f><v>text</v></c><c r=\"H1\" t=\"n\"><v> -2 </v></c>"
           "<c r=\"I1\"><v></v></c><c r=\"K1\" cm=\"1\" vm=\"2\"/><extLst><ext uri=\"u\"/></extLst></row>"
           "<row r=\"3\" hidden=\"0\" outlineLevel=\"1\"><c r=\"A3\" "
           "t=\"s\"><v>0</v></c><c><v>7</v></c></row>"
           "<row><c/></row></sheetData>"
           "<mergeCells count=\"2\"><mergeCell ref=\"A5:B6\"/><mergeCell ref=\"C5:D6\"/></mergeCells>"
           "<conditionalFormatting sqref=\"A1:B2 C3\"><cfRule type=\"expression\" dxfId=\"1\" priority=\"1\">"
           "<formula>1</formula></cfRule></conditionalFormatting>"
           "<dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"A1 B2:C3\">"
           "<formula1>\"a,b\"</formula1></dataValidation></dataValidations>"
           "<hyperlinks><hyperlink ref=\"A1:B2\" r:id=\"rId1\"/><hyperlink ref=\"C1\" location=\"X!A1\"/>"
           "</hyperlinks><drawing r:id=\"rId2\"/></worksheet>";
}

// A Word story every rule leaves as it is with comments 0 and 1, footnote 2, endnote 3 and the
// relationship rId1 held: comment ranges and references, note references, a header reference.
std::string sound_story()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document" + WORD +
           "><w:body><w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>a</w:t></w:r>"
           "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r>"
           "<w:r><w:footnoteReference w:id=\"2\"/></w:r><w:r><w:endnoteReference w:id=\"3\"/></w:r>"
           "<w:ins w:id=\"9\"><w:r><w:commentReference w:id=\"1\"/></w:r></w:ins></w:p>"
           "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId1\"/></w:sectPr></w:body></w:document>";
}

// The inputs of fuzz_quiet: the sound parts with what they need held, with less held so that
// the rules correct them, and every part of the corpus with a little of everything held.
std::vector<std::pair<std::string, std::string>> quiet_seeds()
{
    const std::array<std::vector<std::string>, 4> sheet_ids = {{{"rId1", "rId2"}, {}, {}, {}}};
    const std::array<std::vector<std::string>, 4> story_ids = {{{"rId1"}, {"0", "1"}, {"2"}, {"3"}}};
    const std::array<std::vector<std::string>, 4> some_ids = {
        {{"rId1", "rId2", "rId3"}, {"0", "!"}, {"1"}, {"1"}}};
    std::vector<std::pair<std::string, std::string>> out = {
        {"sound-sheet", encode_quiet(3, 4, 2, sheet_ids, sound_sheet())},
        {"sound-sheet-formats-unknown",
         encode_quiet(3, QUIET_UNKNOWN, QUIET_UNKNOWN, sheet_ids, sound_sheet())},
        {"sound-sheet-less-held", encode_quiet(2, 3, 1, {{{"rId1"}, {}, {}, {}}}, sound_sheet())},
        {"sound-story", encode_quiet(0, 0, 0, story_ids, sound_story())},
        {"sound-story-less-held", encode_quiet(0, 0, 0, {{{}, {"1", "!"}, {"2"}, {}}}, sound_story())},
        // A lost header reference inside another, which goes whole with the outer one.
        {"nested-lost-pointers",
         encode_quiet(0, 0, 0, {{{"rId1"}, {}, {}, {}}},
                      "<w:document" + WORD +
                          "><w:body><w:headerReference r:id=\"rId8\"><w:headerReference r:id=\"rId9\"/>"
                          "</w:headerReference></w:body></w:document>")},
    };
    for (const CorpusPart& p : part_corpus())
        out.emplace_back("corpus-" + file_name_for(p.label), encode_quiet(8, 8, 8, some_ids, p.content));
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    for (const char* sub : {"package", "parts", "quiet", "rewrite", "zip"}) fs::create_directories(out / sub);

    size_t count = 0;
    for (const CorpusPackage& p : package_corpus()) {
        write_file(out / "zip" / p.label, p.bytes);
        const char kind = p.suffix == ".docx" ? 1 : 0;
        write_file(out / "package" / p.label, std::string(1, kind) + p.bytes);
        write_file(out / "package" / (p.label + "-salvage"),
                   std::string(1, static_cast<char>(kind | 2)) + p.bytes);
        count += 3;
    }
    for (const CorpusPart& p : part_corpus()) {
        write_file(out / "parts" / file_name_for(p.label),
                   std::string(1, ostrevo::fuzz::part_selector(p.name)) + p.content);
        // fuzz_rewrite reads a worksheet (0), the styles part (1) or a table part (2); every
        // other part stands for a worksheet there.
        const char rewrite = p.name == "xl/styles.xml" ? 1 : p.name.rfind("xl/tables/", 0) == 0 ? 2 : 0;
        write_file(out / "rewrite" / file_name_for(p.label), std::string(1, rewrite) + p.content);
        count += 2;
    }
    for (const auto& [label, bytes] : quiet_seeds()) {
        write_file(out / "quiet" / label, bytes);
        ++count;
    }
    std::printf("%zu seeds written to %s\n", count, out.c_str());
    return 0;
}
