// Documents saved in the Strict namespaces, which the structure checks do not read: the analysis
// says so instead of finding no problems, and the standard repair leaves them as they are.
#include <gtest/gtest.h>

#include <optional>

#include "engine/repair_engine.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

const std::string SHEET1 = "xl/worksheets/sheet1.xml";
const std::string STRICT_XLSX = "http://purl.oclc.org/ooxml/spreadsheetml/main";
const std::string STRICT_WORD = "http://purl.oclc.org/ooxml/wordprocessingml/main";
const std::string STRICT_REL = "http://purl.oclc.org/ooxml/officeDocument/relationships";

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The parts with the transitional main and relationship namespaces (and so the relationship
// types) put in their Strict forms.
Parts strict(Parts parts)
{
    for (auto& [name, data] : parts) {
        replace_all(data, NS_MAIN_XLSX, STRICT_XLSX);
        replace_all(data, NS_MAIN_WORD, STRICT_WORD);
        replace_all(data, NS_DOC_REL, STRICT_REL);
    }
    return parts;
}

// The sound workbook with a merge that is no range and a dimension that is no reference.
Parts damaged_workbook()
{
    Parts parts = sound_workbook_parts();
    for (auto& [name, data] : parts) {
        if (name != SHEET1) continue;
        replace_all(data, "<dimension ref=\"A1:B2\"/>", "<dimension ref=\"A1:B2:C3\"/>");
        replace_all(data, "</sheetData>",
                    "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1\"/></mergeCells>");
    }
    return parts;
}

std::vector<std::string> codes(const RepairReport& report)
{
    std::vector<std::string> out;
    for (const Finding& f : report.findings) out.push_back(f.code);
    return out;
}

Parts entries_of(const std::string& path)
{
    ZipArchive zip(path);
    Parts out;
    for (size_t i = 0; i < zip.entries().size(); ++i) out.emplace_back(zip.entries()[i].name, zip.read(i));
    return out;
}

}  // namespace

TEST(StrictConformance, SaidInsteadOfNoProblemsAndLeftAsItIs)
{
    const Finding workbook{"INFO", "STRICT_CONFORMANCE",
                           "Skoroszyt zapisano w wariancie Strict formatu OOXML. Program nie sprawdza w nim "
                           "struktury arkuszy, więc ich uszkodzenia mogą pozostać niewykryte.",
                           "xl/workbook.xml", false};
    const Finding document{"INFO", "STRICT_CONFORMANCE",
                           "Dokument zapisano w wariancie Strict formatu OOXML. Program nie sprawdza w nim "
                           "struktury treści, więc jej uszkodzenia mogą pozostać niewykryte.",
                           "word/document.xml", false};
    struct Case
    {
        const char* label;
        Parts parts;
        const char* suffix;
        std::vector<std::string> codes;
        std::optional<Finding> strict;  // the finding, when the document is Strict
    } cases[] = {
        {"transitional workbook with a bad merge and dimension",
         damaged_workbook(),
         ".xlsx",
         {"INVALID_MERGE", "BAD_DIMENSION"},
         std::nullopt},
        {"Strict workbook with the same damage",
         strict(damaged_workbook()),
         ".xlsx",
         {"STRICT_CONFORMANCE"},
         workbook},
        {"sound Strict workbook", strict(sound_workbook_parts()), ".xlsx", {"STRICT_CONFORMANCE"}, workbook},
        {"sound Strict document", strict(sound_document_parts()), ".docx", {"STRICT_CONFORMANCE"}, document},
        {"a Strict sheet in a transitional workbook says nothing",
         [] {
             Parts parts = sound_workbook_parts();
             for (auto& [name, data] : parts)
                 if (name == SHEET1) replace_all(data, NS_MAIN_XLSX, STRICT_XLSX);
             return parts;
         }(),
         ".xlsx",
         {"NO_PROBLEMS"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const auto path = dir / (std::string("d") + c.suffix);
        write_file(path, build_zip(c.parts));
        const RepairReport analysis = OfficeRepairEngine().analyze(path.string());
        EXPECT_EQ(codes(analysis), c.codes);
        if (!c.strict) continue;
        EXPECT_EQ(analysis.findings.back(), *c.strict);

        // The repair corrects nothing in a Strict package: every part comes out as it went in,
        // and the copy is analysed as the source was.
        const RepairReport repair = OfficeRepairEngine().repair(path.string());
        ASSERT_TRUE(repair.success);
        EXPECT_TRUE(repair.repaired_actions.empty());
        EXPECT_EQ(entries_of(repair.output_path), c.parts);
        EXPECT_EQ(OfficeRepairEngine().analyze(repair.output_path).findings, analysis.findings);
    }
}
