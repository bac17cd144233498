/*
 * Checks the findings that the analysis gives for Word packages. A table of cases each takes a
 * fresh copy of the sound document's parts, edits it, zips it to a file and runs the whole engine
 * analysis, so an expected list also holds findings that come from outside the Word checks. Lists
 * are compared in full and in order, which makes an extra, missing or moved finding fail the case.
 * A second test calls the Word scan directly on an opened package, with no analysis run before it.
 */
#include "engine/analysis/word_checks.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/analysis/part_checks.h"
#include "engine/repair_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace ostrevo {
namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;
using test::drop_part;
using test::put_part;

// Holds no relationships, so a case that drops parts can put it in place of a relationship part
// and leave no target pointing to something dropped.
const std::string EMPTY_RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";

// Binds the prefix `w` to whichever namespace is passed, so the same inner text can be tried as
// transitional or Strict. The inner text goes in as it is, without escaping or checking, which
// lets a case build XML that does not parse.
std::string word_xml(const std::string& root, const std::string& ns, const std::string& inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:" + root + " xmlns:w=\"" + ns + "\">" + inner +
           "</w:" + root + ">";
}

std::string body(const std::string& inner)
{
    return word_xml("document", NS_MAIN_WORD, "<w:body>" + inner + "</w:body>");
}

// For findings marked as not repairable; a case that expects a repairable finding writes out all
// five fields instead.
Finding info(const std::string& code, const std::string& message, const std::string& part)
{
    return {"INFO", code, message, part, false};
}

Finding no_problems() { return info("NO_PROBLEMS", "Nie wykryto typowych uszkodzeń struktury OOXML.", ""); }

// A message of "*" stands for a text that another check words (an error kind).
void expect_findings(const std::vector<Finding>& actual, const std::vector<Finding>& expected)
{
    // Gathered before the size check, because a mismatch there ends the function and the codes are
    // then the only hint at what was found.
    std::string codes;
    for (const Finding& f : actual) codes += f.code + " ";
    // Guards the indexing of `expected` below. ASSERT leaves only this helper, so the caller's
    // loop goes on with its next case.
    ASSERT_EQ(actual.size(), expected.size()) << "found: " << codes;
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("finding " + std::to_string(i));
        EXPECT_EQ(actual[i].severity, expected[i].severity);
        EXPECT_EQ(actual[i].code, expected[i].code);
        // Only the message is let off; severity, code, part and the repairable flag must still
        // match. The BROKEN_XML case uses this, so it does not depend on the parser's wording.
        if (expected[i].message != "*") {
            EXPECT_EQ(actual[i].message, expected[i].message);
        }
        EXPECT_EQ(actual[i].part, expected[i].part);
        EXPECT_EQ(actual[i].repairable, expected[i].repairable);
    }
}

// One row of the table: `edit` changes the sound parts in place, and `expected` is the complete
// list of findings in report order, not a selection.
struct Case
{
    const char* name;
    std::function<void(Parts&)> edit;
    std::vector<Finding> expected;
};

TEST(WordChecks, AnalysisReportsWordFindings)
{
    // Ids 1, 2 and 4 are the insertions and 3 and 5 the deletions, which gives the 3 and 2 in the
    // expected message. The Strict and header cases reuse this text to show that it yields no
    // count there.
    const std::string tracked =
        // Three insertions (a run, a paragraph mark, a table row) and two deletions, one nested
        // deep inside an insertion; an `ins` of another namespace does not count.
        "<w:p><w:pPr><w:rPr><w:ins w:id=\"1\" w:author=\"A\"/></w:rPr></w:pPr>"
        "<w:ins w:id=\"2\" w:author=\"A\"><w:r><w:t>nowy</w:t></w:r></w:ins>"
        "<w:del w:id=\"3\" w:author=\"A\"><w:r><w:delText>stary</w:delText></w:r></w:del></w:p>"
        "<w:tbl><w:tr><w:trPr><w:ins w:id=\"4\" w:author=\"A\"/></w:trPr><w:tc><w:p><w:r>"
        "<w:t>x</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
        "<w:p><w:r><w:rPr><w:del w:id=\"5\" w:author=\"A\"/></w:rPr></w:r>"
        "<x:ins xmlns:x=\"urn:example:other\"/></w:p>";

    const Case cases[] = {
        {"sound document", [](Parts&) {}, {no_problems()}},
        {"styles and settings missing, styles first",
         [](Parts& p) {
             drop_part(p, "word/styles.xml");
             drop_part(p, "word/settings.xml");
             // The relationships go along with the two parts, so that the list holds just the two
             // warnings.
             put_part(p, "word/_rels/document.xml.rels", EMPTY_RELS);
         },
         {{"WARNING", "WORD_OPTIONAL_CORE_MISSING",
           "Brak typowej części Word: word/styles.xml. Dokument może się otworzyć, ale warto ją "
           "zweryfikować.",
           "word/styles.xml", false},
          {"WARNING", "WORD_OPTIONAL_CORE_MISSING",
           "Brak typowej części Word: word/settings.xml. Dokument może się otworzyć, ale warto ją "
           "zweryfikować.",
           "word/settings.xml", false}}},
        {"no main part: no optional-part warnings, the scan still reports",
         [](Parts& p) {
             for (const char* n : {"word/document.xml", "word/styles.xml", "word/settings.xml",
                                   "word/_rels/document.xml.rels"})
                 drop_part(p, n);
             put_part(p, "_rels/.rels", EMPTY_RELS);
             put_part(p, "word/comments.xml", word_xml("comments", NS_MAIN_WORD, ""));
             // The last case gets the same finding from the plain text "vba", so the expectation
             // does not rest on these bytes.
             put_part(p, "word/vbaProject.bin", std::string("\xD0\xCF\x11\xE0", 4));
             put_part(p, "word/media/image1.png", "png");
         },
         {{"ERROR", "MISSING_CORE_PART", "Brak kluczowej części: word/document.xml", "word/document.xml",
           false},
          info("WORD_COMMENTS", "Dokument zawiera komentarze.", "word/comments.xml"),
          info("VBA_PROJECT", "Dokument Word zawiera makra VBA.", "word/vbaProject.bin"),
          info("WORD_MEDIA", "Dokument zawiera media=1, wykresy=0.", "word")}},
        {"tracked changes at any depth, transitional namespace only",
         [&](Parts& p) { put_part(p, "word/document.xml", body(tracked)); },
         {info("TRACK_CHANGES", "Wykryto śledzenie zmian: wstawienia=3, usunięcia=2.", "word/document.xml")}},
        {"a Strict document's insertions are not counted, and it says the checks did not apply",
         [&](Parts& p) {
             // The prefix and elements are those of the case before the last two lines of
             // difference: only the namespace URI changes, and with it the TRACK_CHANGES finding
             // gives way to STRICT_CONFORMANCE.
             put_part(p, "word/document.xml",
                      word_xml("document", "http://purl.oclc.org/ooxml/wordprocessingml/main",
                               "<w:body>" + tracked + "</w:body>"));
         },
         {info("STRICT_CONFORMANCE",
               "Dokument zapisano w wariancie Strict formatu OOXML. Program nie sprawdza w nim struktury "
               "treści, więc jej uszkodzenia mogą pozostać niewykryte.",
               "word/document.xml")}},
        {"tracked changes only in a header",
         [&](Parts& p) { put_part(p, "word/header1.xml", word_xml("hdr", NS_MAIN_WORD, tracked)); },
         {info("WORD_HEADERS_FOOTERS", "Nagłówki=1, stopki=0.", "word")}},
        {"unparsable main part: no tracked changes, later findings still come",
         [](Parts& p) {
             // The `w:ins` is never closed, so the end tag of the body does not match. The
             // insertion stands before the break, yet no partial count is expected.
             put_part(p, "word/document.xml", body("<w:ins w:id=\"1\">"));
             put_part(p, "word/footer1.xml", word_xml("ftr", NS_MAIN_WORD, ""));
         },
         {{"ERROR", "BROKEN_XML", "*", "word/document.xml", true},
          info("WORD_HEADERS_FOOTERS", "Nagłówki=0, stopki=1.", "word")}},
        {"header and footer name patterns",
         [](Parts& p) {
             // All the names get this same header content, the footers too, so the name decides
             // the count. Headers 1, 2 and 10 make three and footer1 makes one; a missing number,
             // a letter before it, a capital, a subfolder or another ending keeps a name out.
             const std::string hdr = word_xml("hdr", NS_MAIN_WORD, "");
             for (const char* n :
                  {"word/header1.xml", "word/header2.xml", "word/header10.xml", "word/footer1.xml",
                   "word/header.xml", "word/Header3.xml", "word/headerA1.xml", "word/header1.XML",
                   "word/sub/header4.xml", "word/footer.xml", "word/header1.xml.bak", "word/Comments.xml"})
                 put_part(p, n, hdr);
             // Begins with neither "word/header" nor "word/footer", so it adds nothing to the
             // counts.
             put_part(p, "word/_rels/header1.xml.rels", EMPTY_RELS);
         },
         // Two names that differ only in letter case fold into one file where a program
         // unpacks the package onto a file system without letter case.
         {{"WARNING", "UNSAFE_ENTRY_PATH", "Niebezpieczna nazwa wpisu ZIP: word/header1.XML",
           "word/header1.XML", true},
          info("WORD_HEADERS_FOOTERS", "Nagłówki=3, stopki=1.", "word")}},
        {"a header name without digits alone yields nothing",
         [](Parts& p) { put_part(p, "word/header.xml", word_xml("hdr", NS_MAIN_WORD, "")); },
         {no_problems()}},
        {"media and chart prefixes count every entry below them, duplicates once",
         [](Parts& p) {
             // Appended directly, so that both entries named image1.png stay in the list. Media
             // comes to 3: the folder entry itself, image1.png once and deep/image2.emf;
             // mediaX.png and the capitalised Media fall outside the prefix. Charts come to 2, as
             // the relationship part below the folder counts too.
             p.emplace_back("word/media/", "");
             p.emplace_back("word/media/image1.png", "a");
             p.emplace_back("word/media/image1.png", "b");
             p.emplace_back("word/media/deep/image2.emf", "c");
             p.emplace_back("word/mediaX.png", "d");
             p.emplace_back("word/Media/image3.png", "e");
             p.emplace_back(
                 "word/charts/chart1.xml",
                 "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"/>");
             p.emplace_back("word/charts/_rels/chart1.xml.rels", EMPTY_RELS);
         },
         {{"WARNING", "DUPLICATE_ENTRY", "Zduplikowana część ZIP: word/media/image1.png",
           "word/media/image1.png", true},
          info("WORD_MEDIA", "Dokument zawiera media=3, wykresy=2.", "word")}},
        {"all scan findings in their order",
         [&](Parts& p) {
             // A single deletion is enough for the finding, with insertions given as 0; the chart
             // without media below works the same way.
             put_part(p, "word/document.xml", body("<w:p><w:del w:id=\"1\" w:author=\"A\"/></w:p>"));
             put_part(p, "word/comments.xml", word_xml("comments", NS_MAIN_WORD, ""));
             put_part(p, "word/vbaProject.bin", "vba");
             put_part(p, "word/charts/chart1.xml",
                      "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"/>");
             put_part(p, "word/footer1.xml", word_xml("ftr", NS_MAIN_WORD, ""));
             drop_part(p, "word/settings.xml");
             put_part(p, "word/_rels/document.xml.rels", EMPTY_RELS);
         },
         {{"WARNING", "WORD_OPTIONAL_CORE_MISSING",
           "Brak typowej części Word: word/settings.xml. Dokument może się otworzyć, ale warto ją "
           "zweryfikować.",
           "word/settings.xml", false},
          info("WORD_COMMENTS", "Dokument zawiera komentarze.", "word/comments.xml"),
          info("TRACK_CHANGES", "Wykryto śledzenie zmian: wstawienia=0, usunięcia=1.", "word/document.xml"),
          info("VBA_PROJECT", "Dokument Word zawiera makra VBA.", "word/vbaProject.bin"),
          info("WORD_MEDIA", "Dokument zawiera media=0, wykresy=1.", "word"),
          info("WORD_HEADERS_FOOTERS", "Nagłówki=0, stopki=1.", "word")}},
    };

    test::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, so one edit cannot leak into the next.
        Parts parts = test::sound_document_parts();
        c.edit(parts);
        // The cases share one directory, and the counter keeps their files apart.
        const auto path = dir / ("case" + std::to_string(n++) + ".docx");
        test::write_file(path, test::build_zip(parts));
        const RepairReport report = OfficeRepairEngine().analyze(path.string());
        expect_findings(report.findings, c.expected);
    }
}

// Without an analysis in front, the scan parses the main part itself.
TEST(WordChecks, ScanParsesMainPartWhenNothingIsRemembered)
{
    Parts parts = test::sound_document_parts();
    // Two insertions and one deletion placed straight in the body, without ids or authors, are
    // still counted as 2 and 1.
    put_part(parts, "word/document.xml", body("<w:ins/><w:ins/><w:del/>"));
    test::TempDir dir;
    const auto path = dir / "direct.docx";
    test::write_file(path, test::build_zip(parts));

    Package zf(path.string(), collectors_for);
    const std::vector<std::string> listed = zf.entry_names();
    // The scan takes the entry names as a set beside the package, so the test builds it from the
    // package's own listing.
    const NameSet names(listed.begin(), listed.end());
    // Starts empty, so what it holds afterwards comes from the scan alone.
    RepairReport report;
    _scan_word_extended(zf, names, report);
    expect_findings(
        report.findings,
        {info("TRACK_CHANGES", "Wykryto śledzenie zmian: wstawienia=2, usunięcia=1.", "word/document.xml")});
}

}  // namespace
}  // namespace ostrevo
