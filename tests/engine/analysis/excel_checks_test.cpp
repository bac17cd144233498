// The Excel checks on small packages: each check called on its own, then the whole analysis.
#include "engine/analysis/excel_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "engine/analysis/part_checks.h"
#include "engine/repair_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace ostrevo {

// Readable failures: a finding printed field by field.
static void PrintTo(const Finding& f, std::ostream* os)
{
    *os << "{" << f.severity << ", " << f.code << ", \"" << f.message << "\", " << f.part << ", "
        << (f.repairable ? "true" : "false") << "}";
}

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;
using Check = std::function<void(Package&, const NameSet&, RepairReport&)>;
using Findings = std::vector<Finding>;

const std::string SHEET1 = "xl/worksheets/sheet1.xml";
const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// The main namespace is the default one and the relationship namespace is bound to r, so test
// bodies can write bare element names and r:id.
const std::string NS_ATTRS = std::string(" xmlns=\"") + NS_MAIN_XLSX + "\" xmlns:r=\"" + NS_DOC_REL + "\"";
const char* NS_PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships";

// The body goes in as it stands, without escaping, so a test must write &amp; itself and can also
// place comments or foreign namespaces.
std::string sheet(const std::string& body)
{
    return DECL + "<worksheet" + NS_ATTRS + ">" + body + "</worksheet>";
}

// A sheetData with one row per cell reference.
std::string cells(std::initializer_list<const char*> refs)
{
    // The used range comes from the references alone. For B3, J1 and A100 the furthest column is J
    // and the furthest row 100, so the checks speak of J100, a cell that is not in the sheet.
    std::string s = "<sheetData>";
    for (const char* r : refs) s += std::string("<row><c r=\"") + r + "\"><v>1</v></c></row>";
    return s + "</sheetData>";
}

// A relationship part with internal relationships of the given ids.
std::string rels(std::initializer_list<const char*> ids)
{
    // The entries differ in their Id only. Type, Target and TargetMode are the same for each and
    // just make the part complete, because these tests ask solely whether an id is listed.
    std::string s = DECL + "<Relationships xmlns=\"" + NS_PKG_REL + "\">";
    for (const char* id : ids)
        s += std::string("<Relationship Id=\"") + id + "\" Type=\"x\" Target=\"https://example.com/\" " +
             "TargetMode=\"External\"/>";
    return s + "</Relationships>";
}

// The defaults fit a repairable problem in the first sheet. Findings without a repair must pass
// false, as repairable is part of the comparison.
Finding warn(const std::string& code, const std::string& message, const std::string& part = SHEET1,
             bool repairable = true)
{
    return {"WARNING", code, message, part, repairable};
}

// Not repairable by construction. The calcChain finding is INFO and repairable at once, so
// calc_chain() spells out its fields instead of using this helper.
Finding info(const std::string& code, const std::string& message, const std::string& part)
{
    return {"INFO", code, message, part, false};
}

// last is the bottom right corner of the used range, A1 for a sheet without cells. From A1, a
// filter may reach column U (21) and row 1001; V or 1002 is reported. From J100 it may reach AX
// (50) and row 1100; AY or 1101 is reported. So rows get 1000 beyond the data, while the slack for
// columns is 20 in the first case and 40 in the second.
Finding filter(const std::string& ref, const std::string& last, const std::string& part = SHEET1)
{
    return warn("SUSPICIOUS_AUTOFILTER",
                "Podejrzany zakres AutoFilter '" + ref + "' przy danych około " + last + ".", part);
}

// Attribute texts appear as they stand in the sheet, even "abc". A missing xSplit or ySplit is
// shown as None, a missing topLeftCell as nothing. xSplit 20, ySplit 50 and topLeftCell A50
// together pass; xSplit 21 alone, ySplit 60 alone or topLeftCell B60 alone is reported.
Finding pane(const std::string& top, const std::string& x, const std::string& y)
{
    return warn("SUSPICIOUS_FREEZE_PANE",
                "Podejrzane zamrożenie widoku: topLeftCell=" + top + ", xSplit=" + x + ", ySplit=" + y + ".");
}

// A merge needs a range: A1 alone is reported, and so are A1,B2 and A1:B2:C3. Lists that contain a
// proper range, such as "A1:B2 C3:D4" or "A1:B2,C3", pass, and an element without ref is skipped.
Finding merge(const std::string& ref, const std::string& part = SHEET1)
{
    return warn("INVALID_MERGE", "Nieprawidłowy zakres scalania: " + ref, part);
}

// Never marked repairable, unlike the filter, pane and merge findings above.
Finding formula(const std::string& text, const std::string& part = SHEET1)
{
    return warn("SUSPICIOUS_FORMULA", "Podejrzana formuła: " + text, part, false);
}

Finding calc_chain()
{
    return {"INFO", "CALC_CHAIN",
            "Plik zawiera calcChain.xml; przy naprawie może zostać usunięty, aby Excel go odbudował.",
            "xl/calcChain.xml", true};
}

// The package lies inside the caller's directory object, so that object must stay alive for as
// long as the returned path is used.
std::filesystem::path write_package(const test::TempDir& dir, const Parts& parts,
                                    const std::string& name = "t.xlsx")
{
    const auto path = dir / name;
    test::write_file(path, test::build_zip(parts));
    return path;
}

// Runs one check on its own on a fresh package, without the analysis' memo.
Findings run_check(const Check& check, const Parts& parts)
{
    // Declared before the package and therefore destroyed after it, so the directory object
    // outlives whatever still reads from it. The findings are copied out before either goes.
    test::TempDir dir;
    Package zf(write_package(dir, parts).string(), collectors_for);
    const auto listed = zf.entry_names();
    // Built from the package's own listing, so a check that finds a name here can also ask the
    // package for that part.
    const NameSet names(listed.begin(), listed.end());
    RepairReport report;
    check(zf, names, report);
    return report.findings;
}

const Check ANALYZE_EXCEL = [](Package& zf, const NameSet& names, RepairReport& report) {
    _analyze_excel(zf, names, report);
};

// Every Excel check in the analysis' order, each on its own.
const Check ALL_EXCEL_CHECKS = [](Package& zf, const NameSet& names, RepairReport& report) {
    run_excel_checks(zf, names, report);
};

struct SheetCase
{
    const char* label;
    std::string xml;
    Findings expected;
    // Left out, the package has no relationship part at all, which is a case of its own: ids are
    // then not reported as missing.
    std::optional<std::string> rels = std::nullopt;  // xl/worksheets/_rels/sheet1.xml.rels
};

void run_sheet_cases(const Check& check, const std::vector<SheetCase>& cases)
{
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The package holds nothing but the sheet, without content types or workbook, so the
        // checks must cope with parts that are absent.
        Parts parts = {{SHEET1, c.xml}};
        if (c.rels) parts.emplace_back("xl/worksheets/_rels/sheet1.xml.rels", *c.rels);
        // Compares the whole list, so an extra finding, a missing one or a different order fails
        // the case; the remaining cases still run.
        EXPECT_EQ(run_check(check, parts), c.expected);
    }
}

// ---- worksheet structure ------------------------------------------------------------------

TEST(AnalyzeExcel, SheetStructureFindings)
{
    // The last case uses the same element names with faulty values in this namespace and expects
    // no finding: elements are matched by namespace and name together.
    const std::string strict_ns = "http://purl.oclc.org/ooxml/spreadsheetml/main";
    // A dimension that is a valid range passes even if it differs from the data, as A1:B2 does
    // with a cell at D10. XFE is column 16385, one past the sheet limit of 16384 (XFD), yet
    // A1:XFE5 passes when the cells themselves reach XFE5, because equality with the used range is
    // enough; A1:XFE6 equals nothing and is reported. Findings come out as filters, panes, merges,
    // then the dimension, even where the document holds them in another order.
    run_sheet_cases(
        ANALYZE_EXCEL,
        {
            {"filters on a sheet without cells",
             sheet(R"(<autoFilter ref="A1:U1001"/><autoFilter ref="A1:V1"/><autoFilter ref="A1:A1002"/>)"),
             {filter("A1:V1", "A1"), filter("A1:A1002", "A1")}},
            {"filters on a sheet reaching J100",
             sheet(cells({"B3", "J1", "A100"}) +
                   R"(<autoFilter ref="A1:AX1100"/><autoFilter ref="A1:AY1"/>)"
                   R"(<autoFilter ref="$A$1:$C$10"/><autoFilter ref="A1:A1101"/>)"),
             {filter("A1:AY1", "J100"), filter("A1:A1101", "J100")}},
            {"cells of rows and elements that are no rows, deep in the sheet",
             sheet(R"(<extLst><ext><x><sheetData><row/><y><c r="Z99"/></y><row><c r="B7"/></row>)"
                   R"(</sheetData><row><c r="Y98"/></row></x></ext></extLst><autoFilter ref="A1:ZZ9"/>)"),
             {filter("A1:ZZ9", "B7")}},
            {"invalid filter references",
             sheet(cells({"C5"}) +
                   R"(<autoFilter ref=""/><autoFilter ref="A0:B5"/><autoFilter ref="A1:XFE2"/>)"
                   R"(<autoFilter ref="a1:c5"/>)"),
             {filter("", "C5"), filter("A0:B5", "C5"), filter("A1:XFE2", "C5")}},
            {"filters that are not examined",
             sheet(R"(<autoFilter/><customSheetViews><customSheetView><autoFilter ref=""/></customSheetView>)"
                   R"(</customSheetViews><x:autoFilter xmlns:x="urn:other" ref=""/>)"),
             {}},
            {"panes in document order",
             sheet(R"(<sheetViews><sheetView><pane ySplit="60"/><pane topLeftCell="A51" xSplit="abc"/>)"
                   R"(<pane topLeftCell="A50" xSplit="20" ySplit="50"/><selection/></sheetView>)"
                   R"(<sheetView><pane xSplit="21" ySplit="" state="frozen"/></sheetView></sheetViews>)"),
             {pane("", "None", "60"), pane("A51", "abc", "None"), pane("", "21", "")}},
            {"panes outside sheetViews/sheetView",
             sheet(
                 R"(<pane ySplit="60"/><sheetView><pane ySplit="60"/></sheetView>)"
                 R"(<sheetViews><pane ySplit="60"/><sheetView><x><pane ySplit="60"/></x></sheetView></sheetViews>)"),
             {}},
            {"merges",
             sheet(R"(<mergeCells><mergeCell ref="A1"/><mergeCell ref="A1,B2"/><mergeCell ref=""/>)"
                   R"(<mergeCell ref="A1:B2"/><mergeCell ref="A1:B2 C3:D4"/><mergeCell ref="A1:B2,C3"/>)"
                   R"(<mergeCell/><!-- a comment --><mergeCell ref="A1:B2:C3"/></mergeCells>)"
                   R"(<mergeCells><mergeCell ref="Z9"/></mergeCells>)"),
             {merge("A1"), merge("A1,B2"), merge(""), merge("A1:B2:C3"), merge("Z9")}},
            {"valid dimension other than the used range",
             sheet(R"(<dimension ref="A1:B2"/>)" + cells({"D10"})),
             {}},
            {"invalid dimension",
             sheet(R"(<dimension ref="A1:ZZZZ10"/>)" + cells({"D10"})),
             {warn("BAD_DIMENSION", "Nieprawidłowy dimension: A1:ZZZZ10")}},
            {"empty and absent dimension", sheet(R"(<dimension ref=""/>)"), {}},
            {"dimension without ref", sheet(R"(<dimension/>)"), {}},
            {"only the first dimension counts", sheet(R"(<dimension ref="A1"/><dimension ref="bad"/>)"), {}},
            {"dimension equal to an expected range beyond the sheet limits",
             sheet(R"(<dimension ref="A1:XFE5"/>)" + cells({"XFE5"})),
             {}},
            {"dimension next to an expected range beyond the sheet limits",
             sheet(R"(<dimension ref="A1:XFE6"/>)" + cells({"XFE5"})),
             {warn("BAD_DIMENSION", "Nieprawidłowy dimension: A1:XFE6")}},
            {"findings grouped by kind, not by document order",
             sheet(
                 R"(<dimension ref="1:1"/><mergeCells><mergeCell ref="B2"/></mergeCells>)"
                 R"(<sheetViews><sheetView><pane xSplit="30"/></sheetView></sheetViews><autoFilter ref="A:A"/>)"),
             {filter("A:A", "A1"), pane("", "30", "None"), merge("B2"),
              warn("BAD_DIMENSION", "Nieprawidłowy dimension: 1:1")}},
            {"a sheet in another namespace",
             DECL + "<worksheet xmlns=\"" + strict_ns +
                 R"("><dimension ref="bad"/><autoFilter ref=""/><mergeCells><mergeCell ref="A1"/></mergeCells>)"
                 "</worksheet>",
             {}},
        });
}

TEST(AnalyzeExcel, CalcChainAndSheetOrder)
{
    const auto merge_sheet = [](const char* ref) {
        return sheet(std::string("<mergeCells><mergeCell ref=\"") + ref + "\"/></mergeCells>");
    };
    // Only the calculation chain.
    EXPECT_EQ(run_check(ANALYZE_EXCEL, {{"xl/calcChain.xml", "<calcChain/>"}}), Findings{calc_chain()});
    // Sheets in code-point order; a broken sheet and names that only look like sheets are
    // passed over.
    const Parts parts = {
        {"xl/worksheets/sheet2.xml", merge_sheet("A2")},
        {"xl/worksheets/sheet10.xml", merge_sheet("A10")},
        {"xl/worksheets/sheet1.xml", "<worksheet><mergeCells>"},
        {"xl/worksheets/Sheet3.xml", merge_sheet("A3")},
        {"xl/worksheets/sheet4.xml.bak", merge_sheet("A4")},
        {"xl/worksheets/data.xml", merge_sheet("A5")},
        {"xl/calcChain.xml", "<calcChain/>"},
    };
    // sheet10 comes before sheet2 because the names are compared as text and '1' sorts before '2'.
    // The broken sheet1 gives nothing here, since this check does not report parse errors; in the
    // whole analysis that is the job of BROKEN_XML. Sheet3.xml fails on its case, the .bak file on
    // its end and data.xml on its start.
    EXPECT_EQ(run_check(ANALYZE_EXCEL, parts),
              (Findings{calc_chain(), merge("A10", "xl/worksheets/sheet10.xml"),
                        merge("A2", "xl/worksheets/sheet2.xml")}));
}

// ---- worksheet content --------------------------------------------------------------------

std::string formulas(int from, int to, const std::string& pattern = "#REF!+")
{
    // Appends a running number to the pattern, so formulas(1, 2) holds #REF!+1 and #REF!+2. The
    // numbers tell which formulas were kept once the cap applies.
    std::string s = "<sheetData><row>";
    for (int i = from; i <= to; ++i) s += "<c><f>" + pattern + std::to_string(i) + "</f></c>";
    return s + "</row></sheetData>";
}

Findings formula_findings(int from, int to)
{
    // The counterpart of formulas() for its default pattern, one finding per formula with both
    // bounds included.
    Findings out;
    for (int i = from; i <= to; ++i) out.push_back(formula("#REF!+" + std::to_string(i)));
    return out;
}

// Both numbers are passed as text, because a declared count may have more digits than any integer
// type holds.
Finding validation_count(const std::string& declared, const std::string& actual)
{
    return warn("VALIDATION_COUNT_MISMATCH",
                "dataValidations count=" + declared + ", faktycznie=" + actual + ".");
}

Finding validation_range(const std::string& sqref)
{
    return warn("INVALID_VALIDATION_RANGE", "Nieprawidłowy zakres walidacji: " + sqref);
}

Finding hyperlink(const std::string& ref)
{
    return warn("INVALID_HYPERLINK_REF", "Nieprawidłowy zakres hiperłącza: " + ref);
}

Finding cf_range(const std::string& sqref)
{
    return warn("INVALID_CF_RANGE", "Nieprawidłowy zakres formatowania warunkowego: " + sqref);
}

Finding missing_rel(const std::string& rid)
{
    return warn("MISSING_SHEET_REL_ID", "Arkusz używa brakującej relacji " + rid + ".");
}

// count_attr is the complete attribute with its leading blank, so a test can leave it out or make
// it disagree with the children.
std::string validations(const std::string& count_attr, const std::string& children)
{
    return "<dataValidations" + count_attr + ">" + children + "</dataValidations>";
}

// The third rule covers two ranges but is one element. Counts are of children, so the right count
// is 3 and not 4.
const std::string THREE_VALIDATIONS =
    R"(<dataValidation sqref="A1"/><dataValidation sqref="B1:B5"/><dataValidation sqref="C1 D1"/>)";

// A formula is tested for an error text and for balanced parentheses, and each failed test adds
// its own finding. The parentheses are counted without regard to string literals, so "("&A1 is
// reported. The error texts are case-sensitive, so #ref! passes. Only the text in front of a child
// element is read, which turns SUM(<x/>) into the unbalanced SUM(.
TEST(ScanExcelSheetExtended, FormulaTestsAndCuts)
{
    const std::string long_text = "SUM(" + std::string(200, 'x');  // unbalanced, 204 characters
    std::string polish;                                            // "ż" is two bytes
    for (int i = 0; i < 100; ++i) polish += "ż";
    // The right side is built from the old value before the assignment: 5 characters plus twice
    // 100 letters make 205 code points in 405 bytes. The parentheses are balanced, so only the
    // error test reports it.
    polish = "#REF!" + polish + polish;  // balanced, 205 code points

    struct Case
    {
        const char* label;
        std::string body;
        // One entry per expected finding, so a formula that fails both tests is listed twice.
        std::vector<std::string> texts;
    } cases[] = {
        {"balanced and clean", "<f>SUM(A1:A3)</f>", {}},
        {"empty and shared followers", "<f/><f t=\"shared\" si=\"0\"></f><f>  </f>", {}},
        {"lower-case error", "<f>SUM(#ref!)</f>", {}},
        {"ref error", "<f>#REF!+1</f>", {"#REF!+1"}},
        {"name error", "<f>#NAME?*2</f>", {"#NAME?*2"}},
        {"unbalanced", "<f>SUM(A1</f>", {"SUM(A1"}},
        {"both tests fail", "<f>SUM(#REF!</f>", {"SUM(#REF!", "SUM(#REF!"}},
        {"parenthesis in a literal", "<f>\"(\"&amp;A1</f>", {"\"(\"&A1"}},
        {"trimmed before cut", "<f>\n  " + long_text + "  \n</f>", {long_text.substr(0, 160)}},
        {"cut at code points", "<f>" + polish + "</f>", {first_code_points(polish, 160)}},
        {"text before the first child", "<f>SUM(<x/>)</f>", {"SUM("}},
        {"at any depth, in document order",
         "<sheetData><row><c><f>#REF!</f></c></row></sheetData><extLst><ext><a><f>(</f></a></ext></extLst>",
         {"#REF!", "("}},
        {"other namespace", "<x:f xmlns:x=\"urn:other\">#REF!</x:f>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Findings expected;
        for (const std::string& text : c.texts) expected.push_back(formula(text));
        EXPECT_EQ(run_check(_scan_excel_sheet_extended, {{SHEET1, sheet(c.body)}}), expected);
    }
    // The expectation above is itself built with first_code_points, so its result is pinned here
    // on its own: 5 one-byte characters and 155 two-byte letters, 315 bytes for 160 code points. A
    // cut by bytes would give 160.
    EXPECT_EQ(first_code_points(polish, 160).size(), 5 + 155 * 2);
}

// The cap is 25 texts per sheet and is applied to findings, not to formulas, so it can fall
// between the two copies of one formula.
TEST(ScanExcelSheetExtended, FormulaCap)
{
    // 24 single findings leave room for one more. SUM(#REF! fails both tests, but its second copy
    // would be the 26th text, and the #NAME? formula behind it is lost as well.
    Findings capped_double = formula_findings(1, 24);
    capped_double.push_back(formula("SUM(#REF!"));
    run_sheet_cases(
        _scan_excel_sheet_extended,
        {
            {"30 broken formulas, first 25 reported", sheet(formulas(1, 30)), formula_findings(1, 25)},
            {"a formula failing both tests, twice",
             sheet(formulas(1, 1, "SUM(#REF!")),
             {formula("SUM(#REF!1"), formula("SUM(#REF!1")}},
            {"the cap counts texts, so the second copy is dropped",
             sheet(formulas(1, 24) + "<f>SUM(#REF!</f><f>#NAME?</f>"), capped_double},
        });
}

// The declared count is read as a number and shown in its plain form: "+2" and " 002 " both appear
// as 2. Thirty digits are shown in full, which a 64-bit integer could not do. A count that cannot
// be read, such as abc, is not compared, but the ranges below it are still examined. Comments
// count as children, so three rules and a comment make 4.
TEST(ScanExcelSheetExtended, ValidationsHyperlinksConditionalFormats)
{
    // The kinds of range differ in what they skip. An empty hyperlink ref is reported, while an
    // empty sqref of a validation or format is passed over; absent attributes are passed over
    // everywhere. Only the first dataValidations is read, with children of whatever namespace, but
    // every hyperlinks element is. The conditional format inside extLst is not examined.
    run_sheet_cases(
        _scan_excel_sheet_extended,
        {
            {"no count over three", sheet(validations("", THREE_VALIDATIONS)), {}},
            {"matching count", sheet(validations(R"( count="3")", THREE_VALIDATIONS)), {}},
            {"count 2 over three",
             sheet(validations(R"( count="2")", THREE_VALIDATIONS)),
             {validation_count("2", "3")}},
            {"a comment counts as a child",
             sheet(validations(R"( count="3")", THREE_VALIDATIONS + "<!-- x -->")),
             {validation_count("3", "4")}},
            {"count with a plus sign",
             sheet(validations(R"( count="+2")", THREE_VALIDATIONS)),
             {validation_count("2", "3")}},
            {"count with blanks and zeros",
             sheet(validations(R"( count=" 002 ")", THREE_VALIDATIONS)),
             {validation_count("2", "3")}},
            {"negative count",
             sheet(validations(R"( count="-1")", THREE_VALIDATIONS)),
             {validation_count("-1", "3")}},
            {"count beyond 64 bits, shown with all its digits",
             sheet(validations(R"( count="123456789012345678901234567890")", THREE_VALIDATIONS)),
             {validation_count("123456789012345678901234567890", "3")}},
            {"unreadable count, ranges still examined",
             sheet(validations(R"( count="abc")", R"(<dataValidation sqref="A:A"/>)")),
             {validation_range("A:A")}},
            {"empty count", sheet(validations(R"( count="")", R"(<dataValidation sqref="A1"/>)")), {}},
            {"ranges of every child, first dataValidations only",
             sheet(validations(R"( count="4")",
                               R"(<dataValidation sqref=""/><dataValidation/>)"
                               R"(<x:other xmlns:x="urn:other" sqref="1:1"/><dataValidation sqref="A1:"/>)") +
                   validations("", R"(<dataValidation sqref="A:A"/>)")),
             {validation_range("1:1"), validation_range("A1:")}},
            {"hyperlinks",
             sheet(
                 R"(<hyperlinks><hyperlink ref=""/><hyperlink/><hyperlink ref="A1"/><hyperlink ref="Arkusz1!A1"/>)"
                 R"(</hyperlinks><hyperlinks><hyperlink ref="A1:B2 C3"/><hyperlink ref="$Z$0"/></hyperlinks>)"),
             {hyperlink(""), hyperlink("Arkusz1!A1"), hyperlink("$Z$0")}},
            {"conditional formats",
             sheet(R"(<conditionalFormatting sqref="A1:B2 D4"/><conditionalFormatting sqref="A1:"/>)"
                   R"(<conditionalFormatting sqref=""/><conditionalFormatting/>)"
                   R"(<extLst><ext><conditionalFormatting sqref="bad"/></ext></extLst>)"),
             {cf_range("A1:")}},
        });
}

// An id counts if its attribute lies in the relationship namespace, on whichever element and under
// whichever prefix. Without a readable relationship part there is nothing to compare with, and no
// id is reported.
TEST(ScanExcelSheetExtended, RelationshipIds)
{
    // The q prefix is bound to the same namespace as r, so rId9 counts. rId8 has no namespace and
    // rId7 a foreign one, so neither does. rId3 is used twice and reported twice; the empty id is
    // ignored.
    const std::string used = sheet(
        R"(<drawing r:id="rId3"/><legacyDrawing r:id="rId1"/><a><b><c xmlns:q=")" + std::string(NS_DOC_REL) +
        R"(" q:id="rId9"/></b></a><tableParts><tablePart r:id="rId3"/><tablePart r:id=""/></tableParts>)"
        R"(<picture id="rId8"/><picture xmlns:o="urn:other" o:id="rId7"/><x:any xmlns:x="urn:x" r:id="rId2"/>)");
    run_sheet_cases(_scan_excel_sheet_extended,
                    {
                        {"ids that the relationship part lacks, whatever the prefix",
                         used,
                         {missing_rel("rId3"), missing_rel("rId9"), missing_rel("rId3")},
                         rels({"rId1", "rId2"})},
                        {"no relationship part", used, {}},
                        {"relationship part that does not parse", used, {}, std::string("<Relationships>")},
                    });
}

TEST(ScanExcelSheetExtended, FindingsGroupedByKind)
{
    // The document holds the kinds in nearly the reverse of the expected order, hyperlinks first
    // and formulas last, so findings that followed the document would fail the comparison.
    const std::string xml = sheet(R"(<hyperlinks><hyperlink ref="" r:id="rId5"/></hyperlinks>)"
                                  R"(<conditionalFormatting sqref="A1:"/>)" +
                                  validations(R"( count="5")", R"(<dataValidation sqref="A:A"/>)") +
                                  "<sheetData><row><c><f>SUM(</f></c></row></sheetData>");
    run_sheet_cases(_scan_excel_sheet_extended,
                    {{"formulas, validations, hyperlinks, formats, ids",
                      xml,
                      {formula("SUM("), validation_count("5", "1"), validation_range("A:A"), hyperlink(""),
                       cf_range("A1:"), missing_rel("rId5")},
                      rels({"rId1"})}});
}

TEST(ScanExcelSheetExtended, DeeplyNestedSheet)
{
    // Depth comes from the document: the walks must not recurse.
    constexpr int depth = 200000;
    // Builds 200000 open elements around one formula and one relationship id. A walk that calls
    // itself once per level would need as many stack frames and could exhaust the stack.
    std::string body;
    for (int i = 0; i < depth; ++i) body += "<g>";
    // Both faults sit at the innermost level, so a walk that gives up at some depth would miss
    // them.
    body += R"(<f>#REF!</f><x r:id="rId4"/>)";
    for (int i = 0; i < depth; ++i) body += "</g>";
    // Placed after all closing tags, so the filter is a direct child of the worksheet again and
    // the structure check can find it.
    body += R"(<autoFilter ref="A1:A2000"/>)";
    const Parts parts = {{SHEET1, sheet(body)}, {"xl/worksheets/_rels/sheet1.xml.rels", rels({"rId1"})}};
    EXPECT_EQ(run_check(_scan_excel_sheet_extended, parts),
              (Findings{formula("#REF!"), missing_rel("rId4")}));
    // The sheet has no cells, so the used range ends at A1 and the filter may reach row 1001; row
    // 2000 is beyond it. The formula and the id belong to the other check and do not appear.
    EXPECT_EQ(run_check(ANALYZE_EXCEL, parts), Findings{filter("A1:A2000", "A1")});
}

// ---- workbook-level scans -----------------------------------------------------------------

struct PackageCase
{
    const char* label;
    // The complete content of the package. Unlike a SheetCase, nothing is added, so a case decides
    // by itself which parts are absent.
    Parts parts;
    Findings expected;
};

// Works like run_sheet_cases, but passes the parts on unchanged, for checks that look at part
// names or at several parts.
void run_package_cases(const Check& check, const std::vector<PackageCase>& cases)
{
    for (const PackageCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run_check(check, c.parts), c.expected);
    }
}

std::string styles(const std::string& body)
{
    return DECL + "<styleSheet xmlns=\"" + NS_MAIN_XLSX + "\">" + body + "</styleSheet>";
}

// Writes n xf elements, then extra as it stands. count_attr is independent of n, so a declared
// count of 9 over two children is possible, and extra can add a comment or a processing
// instruction to the children.
std::string xfs(const std::string& name, const std::string& count_attr, int n, const std::string& extra = "")
{
    std::string s = "<" + name + count_attr + ">";
    for (int i = 0; i < n; ++i) s += "<xf/>";
    return s + extra + "</" + name + ">";
}

// declared is the number as the check read it, without the plus sign or blanks of the attribute.
Finding style_count(const std::string& collection, const std::string& declared, const std::string& actual)
{
    return warn("STYLE_COUNT_MISMATCH", collection + ": count=" + declared + ", faktycznie=" + actual + ".",
                "xl/styles.xml");
}

// A missing styles part is a finding, while one that does not parse gives none here. Comments and
// processing instructions count as children: three xf elements and a comment make 4 against a
// declared 3.
TEST(ScanExcelStyles, CollectionCounts)
{
    const std::string S = "xl/styles.xml";
    // Only cellXfs and cellStyleXfs are compared, always in that order, although the case with
    // both has them the other way round in the document. For each, just the first direct child of
    // the root counts; the second cellXfs and the nested cellStyleXfs, both declaring 9, must not
    // be reported.
    run_package_cases(
        _scan_excel_styles,
        {
            {"no styles part",
             {{"xl/workbook.xml", "<workbook/>"}},
             {warn("MISSING_STYLES", "Brak xl/styles.xml.", S, false)}},
            {"styles part that does not parse", {{S, "<styleSheet>"}}, {}},
            {"matching count", {{S, styles(xfs("cellXfs", R"( count="3")", 3))}}, {}},
            {"a comment among the children",
             {{S, styles(xfs("cellXfs", R"( count="3")", 3, "<!-- c -->"))}},
             {style_count("cellXfs", "3", "4")}},
            {"a processing instruction among the children",
             {{S, styles(xfs("cellStyleXfs", R"( count="1")", 1, "<?pi x?>"))}},
             {style_count("cellStyleXfs", "1", "2")}},
            {"plus sign",
             {{S, styles(xfs("cellXfs", R"( count="+2")", 3))}},
             {style_count("cellXfs", "2", "3")}},
            {"white space",
             {{S, styles(xfs("cellXfs", R"( count=" 2 ")", 3))}},
             {style_count("cellXfs", "2", "3")}},
            {"unreadable, empty and absent counts",
             {{S, styles(xfs("cellXfs", R"( count="abc")", 3) + xfs("cellStyleXfs", R"( count="")", 2))}},
             {}},
            {"absent count", {{S, styles(xfs("cellXfs", "", 3))}}, {}},
            {"cellXfs before cellStyleXfs, first direct child only",
             {{S, styles(xfs("cellStyleXfs", R"( count="0")", 1) + xfs("cellXfs", R"( count="0")", 2) +
                         xfs("cellXfs", R"( count="9")", 2) + "<x>" +
                         xfs("cellStyleXfs", R"( count="9")", 1) + "</x>")}},
             {style_count("cellXfs", "0", "2"), style_count("cellStyleXfs", "0", "1")}},
            {"other collections are not compared", {{S, styles(xfs("fonts", R"( count="7")", 1))}}, {}},
        });
}

std::string table(const std::string& root_attrs, const std::string& body)
{
    return DECL + "<table xmlns=\"" + NS_MAIN_XLSX + "\"" + root_attrs + ">" + body + "</table>";
}

// Declares 2 over three columns. The expected table message shows the attribute as written, +2,
// where the styles and validation messages show the number read from it, 2.
const std::string THREE_COLUMNS =
    R"(<tableColumns count="+2"><tableColumn id="1"/><tableColumn id="2"/><tableColumn id="3"/></tableColumns>)";

// A table part has two independent tests, its ref and its column count, and either may be skipped
// when the attribute is empty, absent or, for the count, unreadable.
TEST(ScanExcelTables, RefAndColumnCount)
{
    // table10 comes before table2, as with the sheets. tableX.xml has a bad ref but is not taken
    // for a table because of its name. The root element's name does not matter, so A0 on another
    // root is reported; the tableColumns there has no namespace, so its count of 1 over no
    // children is not.
    run_package_cases(
        _scan_excel_tables,
        {
            {"tables in code-point order, broken ones skipped",
             {{"xl/tables/table2.xml", table(R"( ref="A1:")", "")},
              {"xl/tables/table1.xml", "<table"},
              {"xl/tables/table10.xml", table(R"( ref="A1:C5")", THREE_COLUMNS)},
              {"xl/tables/tableX.xml", table(R"( ref="bad")", "")}},
             {warn("TABLE_COLUMN_COUNT_MISMATCH", "tableColumns count=+2, faktycznie=3.",
                   "xl/tables/table10.xml"),
              warn("INVALID_TABLE_REF", "Nieprawidłowy zakres tabeli: A1:", "xl/tables/table2.xml")}},
            {"absent or empty ref, matching or unreadable count",
             {{"xl/tables/table1.xml", table("", R"(<tableColumns count="1"><tableColumn/></tableColumns>)")},
              {"xl/tables/table2.xml", table(R"( ref="")", R"(<tableColumns count="x"/>)")},
              {"xl/tables/table3.xml", table(R"( ref="A1:B2")", R"(<tableColumns count=""/>)")}},
             {}},
            {"root name not tested",
             {{"xl/tables/table1.xml", R"(<other ref="A0"><tableColumns count="1"/></other>)"}},
             {warn("INVALID_TABLE_REF", "Nieprawidłowy zakres tabeli: A0", "xl/tables/table1.xml")}},
        });
}

// Brings the same namespaces as sheet(), so the bodies can use bare element names.
std::string workbook(const std::string& body)
{
    return DECL + "<workbook" + NS_ATTRS + ">" + body + "</workbook>";
}

// The part names are looked at only after the workbook part has been parsed. If it is missing or
// broken, neither the external links nor the macro project is reported, although their names are
// in the package.
TEST(ScanExcelWorkbook, SheetsNamesAndFamilies)
{
    const std::string W = "xl/workbook.xml";
    // 13 bytes to start with, and each turn of the loop adds 5 bytes but 3 code points. It stops
    // after 78 turns at 403 bytes and 247 code points, well above the 180 at which the message is
    // cut.
    std::string long_formula = "Arkusz1!#REF!";
    while (long_formula.size() < 400) long_formula += "+ąę";  // 2-byte letters: cut by code points
    const Finding very_hidden = info("VERY_HIDDEN_SHEET", "Arkusz 'Ukryty' ma stan veryHidden.", W);
    const Finding external =
        info("EXTERNAL_LINKS", "Skoroszyt zawiera linki zewnętrzne.", "xl/externalLinks");
    const Finding vba = info("VBA_PROJECT", "Skoroszyt zawiera projekt VBA/makra.", "xl/vbaProject.bin");
    // One finding stands for three families: connections, query tables and custom XML. It names
    // the xl folder as its part because no single part is meant.
    const Finding connections = info(
        "DATA_CONNECTIONS",
        "Wykryto połączenia danych / QueryTable / niestandardowe XML. Naprawa zachowuje te części.", "xl");
    // Not repairable, in contrast to the default of warn().
    const auto duplicate = [&](const std::string& name) {
        return warn("DUPLICATE_SHEET_NAME", "Zduplikowana nazwa arkusza: " + name, W, false);
    };
    // Names are compared with their exact case and across all sheets elements: three times Dane
    // gives two findings, DANE none, and two sheets without a name count as a repetition. Only the
    // exact state veryHidden is reported. For a sheet with both problems the duplicate comes
    // first. The families need the exact case too, and xl/externalLinks without anything below it
    // is not a match.
    run_package_cases(
        _scan_excel_workbook,
        {
            {"repeated names, each repetition reported",
             {{W, workbook(R"(<sheets><sheet name="Dane"/><sheet name="Dane"/><sheet name="DANE"/>)"
                           R"(<sheet name="Dane"/><sheet/><sheet/></sheets>)")}},
             {duplicate("Dane"), duplicate("Dane"), duplicate("")}},
            {"states, duplicates across sheets elements",
             {{W,
               workbook(
                   R"(<sheets><sheet name="Ukryty" state="hidden"/></sheets>)"
                   R"(<sheets><sheet name="Ukryty" state="veryHidden"/><sheet name="B" state="VeryHidden"/></sheets>)")}},
             {duplicate("Ukryty"), very_hidden}},
            {"sheets elsewhere are not examined",
             {{W,
               workbook(R"(<x><sheets><sheet name="A"/><sheet name="A"/></sheets></x><sheet name="A"/>)")}},
             {}},
            {"defined names",
             {{W,
               workbook(R"(<definedNames><definedName name="ok">Arkusz1!$A$1</definedName>)"
                        R"(<definedName name="small">#ref!</definedName>)"
                        "<definedName name=\"long\">\n  " +
                        long_formula + "  </definedName><definedName>#REF!</definedName></definedNames>")}},
             {warn("BROKEN_DEFINED_NAME",
                   "Nazwany zakres 'long' zawiera #REF!: " + first_code_points(long_formula, 180), W),
              warn("BROKEN_DEFINED_NAME", "Nazwany zakres '' zawiera #REF!: #REF!", W)}},
            {"name families, each once",
             {{W, workbook("")},
              {"xl/externalLinks/externalLink1.xml", "<a/>"},
              {"xl/externalLinks/externalLink2.xml", "<a/>"},
              {"xl/vbaProject.bin", "x"},
              {"customXml/item1.xml", "<a/>"},
              {"xl/queryTables/queryTable1.xml", "<a/>"}},
             {external, vba, connections}},
            {"connections part alone", {{W, workbook("")}, {"xl/connections.xml", "<a/>"}}, {connections}},
            {"names that only resemble the families",
             {{W, workbook("")},
              {"xl/externalLinks", "x"},
              {"xl/VBAProject.bin", "x"},
              {"xl/Connections.xml", "x"}},
             {}},
            {"workbook that does not parse",
             {{W, "<workbook>"}, {"xl/vbaProject.bin", "x"}, {"customXml/a.xml", "x"}},
             {}},
            {"no workbook part", {{"xl/vbaProject.bin", "x"}}, {}},
        });
}

// Both checks work from the part names alone, so the contents can be a plain x that would not
// parse.
TEST(ScanExcelPivotsAndDrawings, CountedFromNames)
{
    const auto pivots = [](int n) {
        return info("PIVOT_TABLES", "Wykryto tabele przestawne: " + std::to_string(n) + ".",
                    "xl/pivotTables");
    };
    // A warning that offers no repair, and it is always preceded by the count of the tables.
    const Finding cache_missing = {"WARNING", "PIVOT_CACHE_MISSING",
                                   "Wykryto tabelę przestawną bez części cache.", "xl/pivotCache", false};
    // Relationship parts are left out on both sides. The first case has three names below
    // xl/pivotTables but two tables, and its only cache name is a relationship part, so the cache
    // still counts as missing. A cache without tables is no finding.
    run_package_cases(
        _scan_excel_pivots,
        {
            {"tables without cache",
             {{"xl/pivotTables/pivotTable1.xml", "x"},
              {"xl/pivotTables/pivotTable2.xml", "x"},
              {"xl/pivotTables/_rels/pivotTable1.xml.rels", "x"},
              {"xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels", "x"}},
             {pivots(2), cache_missing}},
            {"tables with cache",
             {{"xl/pivotTables/pivotTable1.xml", "x"}, {"xl/pivotCache/pivotCacheRecords1.xml", "x"}},
             {pivots(1)}},
            {"cache without tables", {{"xl/pivotCache/pivotCacheDefinition1.xml", "x"}}, {}},
        });
    // One finding holds all three counts, and it appears as soon as one of them is above zero.
    const auto drawing = [](int d, int c, int m) {
        return info("DRAWING_CONTENT",
                    "Grafika/wykresy: drawings=" + std::to_string(d) + ", charts=" + std::to_string(c) +
                        ", media=" + std::to_string(m) + ".",
                    "xl");
    };
    // In the last case drawing1.xml is the only drawing, as its relationship part does not count.
    // style1.xml counts as a chart because it is an XML part in that folder, while chart1.bin does
    // not. xl/Media differs in case, which leaves two media. A bare folder entry xl/media/ counts
    // as one medium, but a VML drawing counts as nothing.
    run_package_cases(_scan_excel_drawings,
                      {
                          {"VML drawing only", {{"xl/drawings/vmlDrawing1.vml", "x"}}, {}},
                          {"folder entry of media", {{"xl/media/", ""}}, {drawing(0, 0, 1)}},
                          {"all three families",
                           {{"xl/drawings/drawing1.xml", "x"},
                            {"xl/drawings/_rels/drawing1.xml.rels", "x"},
                            {"xl/charts/chart1.xml", "x"},
                            {"xl/charts/style1.xml", "x"},
                            {"xl/charts/chart1.bin", "x"},
                            {"xl/media/image1.png", "x"},
                            {"xl/media/image2.emf", "x"},
                            {"xl/Media/image3.png", "x"}},
                           {drawing(1, 2, 2)}},
                      });
}

// ---- the whole analysis -------------------------------------------------------------------

// A sound workbook with problems in two more sheets, its styles and a table.
Parts damaged_workbook()
{
    // Starting from a sound workbook keeps the container and relationship checks quiet, so that
    // the findings come from the damage added below.
    Parts parts = test::sound_workbook_parts();
    test::put_part(parts, "xl/calcChain.xml", DECL + "<calcChain xmlns=\"" + NS_MAIN_XLSX + "\"/>");
    // One fault of each structural kind. The data ends at B3, so a filter up to Z, column 26, is
    // too wide. The pane starts at row 60, C3 is a merge of a single cell and the dimension has
    // three corners.
    test::put_part(parts, "xl/worksheets/sheet2.xml",
                   sheet(R"(<dimension ref="A1:B2:C3"/><sheetViews><sheetView><pane topLeftCell="B60"/>)"
                         R"(</sheetView></sheetViews>)" +
                         cells({"B3"}) +
                         R"(<autoFilter ref="A1:Z3"/><mergeCells><mergeCell ref="C3"/></mergeCells>)"
                         R"(<hyperlinks><hyperlink ref="A1" r:id="rId1"/></hyperlinks>)"));
    // Lists rId2 only, so the hyperlink's rId1 has no relationship. The hyperlink's own ref, A1,
    // is valid and gives no finding.
    test::put_part(parts, "xl/worksheets/_rels/sheet2.xml.rels", rels({"rId2"}));
    // The parentheses of SUM(#REF!) are balanced, so the formula gives one finding and not two.
    // The second fault is a declared count of 2 over one validation.
    test::put_part(parts, "xl/worksheets/sheet10.xml",
                   sheet("<sheetData><row r=\"1\"><c r=\"A1\"><f>SUM(#REF!)</f></c></row></sheetData>" +
                         validations(R"( count="2")", R"(<dataValidation sqref="A1"/>)")));
    // Two faults in one table: the ref lacks a row in its second corner, and one column is
    // declared where there are two.
    test::put_part(
        parts, "xl/tables/table1.xml",
        table(R"( ref="A1:B")", R"(<tableColumns count="1"><tableColumn/><tableColumn/></tableColumns>)"));
    std::string styles_part;
    for (const auto& [name, data] : parts)
        if (name == "xl/styles.xml") styles_part = data;
    const std::string from = "<cellXfs count=\"2\">";
    // If the sound workbook no longer held this exact text, find would return npos and replace
    // would throw std::out_of_range, so the test stops instead of running on undamaged styles. The
    // blanks around 3 also exercise the number reading: the finding shows 3 against the 2 elements
    // that are there.
    styles_part.replace(styles_part.find(from), from.size(), "<cellXfs count=\" 3 \">");
    test::put_part(parts, "xl/styles.xml", styles_part);
    return parts;
}

TEST(ExcelAnalysis, SoundWorkbookHasNoFindings)
{
    test::TempDir dir;
    // Compares the complete list, so any check that fires on a sound workbook shows up here.
    const RepairReport report =
        OfficeRepairEngine().analyze(write_package(dir, test::sound_workbook_parts()).string());
    EXPECT_EQ(report.findings,
              (Findings{info("NO_PROBLEMS", "Nie wykryto typowych uszkodzeń struktury OOXML.", "")}));
}

TEST(ExcelAnalysis, FindingsInCheckOrder)
{
    const std::string S2 = "xl/worksheets/sheet2.xml";
    const std::string S10 = "xl/worksheets/sheet10.xml";
    // The order is that of the checks, not of the parts: structure of all sheets, styles, tables,
    // then content of all sheets. That is why sheet2 appears both before and after the table
    // findings.
    const Findings expected = {
        calc_chain(),
        // _analyze_excel: sheet10 has nothing structural, sheet2 has one of each kind.
        filter("A1:Z3", "B3", S2),
        warn("SUSPICIOUS_FREEZE_PANE",
             "Podejrzane zamrożenie widoku: topLeftCell=B60, xSplit=None, ySplit=None.", S2),
        merge("C3", S2),
        warn("BAD_DIMENSION", "Nieprawidłowy dimension: A1:B2:C3", S2),
        style_count("cellXfs", "3", "2"),
        warn("INVALID_TABLE_REF", "Nieprawidłowy zakres tabeli: A1:B", "xl/tables/table1.xml"),
        warn("TABLE_COLUMN_COUNT_MISMATCH", "tableColumns count=1, faktycznie=2.", "xl/tables/table1.xml"),
        // _scan_excel_sheet_extended, sheet10 first.
        formula("SUM(#REF!)", S10),
        warn("VALIDATION_COUNT_MISMATCH", "dataValidations count=2, faktycznie=1.", S10),
        warn("MISSING_SHEET_REL_ID", "Arkusz używa brakującej relacji rId1.", S2),
    };
    test::TempDir dir;
    // dir must stay in scope until the analysis below has read the file.
    const auto path = write_package(dir, damaged_workbook());
    EXPECT_EQ(OfficeRepairEngine().analyze(path.string()).findings, expected);
    // The analysis takes the sheet findings from its own parse; each check on its own, without
    // that memo, gives the same.
    EXPECT_EQ(run_check(ALL_EXCEL_CHECKS, damaged_workbook()), expected);
}

TEST(ExcelAnalysis, BrokenSheetIsReportedOnceAndSkipped)
{
    Parts parts = test::sound_workbook_parts();
    // Not closed, so the part does not parse. The sheet check must pass over it and go on to
    // sheet2.
    test::put_part(parts, "xl/worksheets/sheet1.xml", "<worksheet xmlns=\"x\"><mergeCells>");
    test::put_part(parts, "xl/worksheets/sheet2.xml",
                   sheet(R"(<mergeCells><mergeCell ref="A1"/></mergeCells>)"));
    test::TempDir dir;
    const Findings findings = OfficeRepairEngine().analyze(write_package(dir, parts).string()).findings;
    // Two findings in all: a second report of the broken sheet by one of the Excel checks would
    // make it three. ASSERT also guards the indexing below.
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].code, "BROKEN_XML");
    EXPECT_EQ(findings[0].part, SHEET1);
    EXPECT_EQ(findings[1], merge("A1", "xl/worksheets/sheet2.xml"));
}

// On documents written by real programs, the analysis' Excel findings are those of the checks
// run on their own.
TEST(ExcelAnalysis, SamplesAgreeWithChecksOnTheirOwn)
{
    const std::filesystem::path samples = OSTREVO_SAMPLES_DIR;
    if (!std::filesystem::exists(samples)) GTEST_SKIP() << "no samples at " << samples;
    // Counts the workbooks compared, since a directory without any would otherwise let the test
    // pass with nothing tested.
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(samples)) {
        const std::string path = entry.path().string();
        // The directory may hold other files, such as Word documents; the kind is taken from the
        // suffix, as in the analysis itself.
        if (_kind_for(path) != "EXCEL") continue;
        SCOPED_TRACE(path);
        ++seen;
        Package zf(path, collectors_for);
        const auto listed = zf.entry_names();
        const NameSet names(listed.begin(), listed.end());
        RepairReport direct;
        // Runs on a package opened separately from the analysis, so the two results share no
        // parsed state.
        ALL_EXCEL_CHECKS(zf, names, direct);
        Findings excel;
        // Drops the codes that come from outside the Excel checks and keeps the rest in order. A
        // new general finding that occurs in the samples has to be added to this list, or it would
        // look like a disagreement.
        for (const Finding& f : OfficeRepairEngine().analyze(path).findings)
            if (f.code != "NO_PROBLEMS" && f.code != "BROKEN_XML" && f.code != "ORPHAN_REL" &&
                f.code != "EMPTY_REL" && f.code != "MISSING_CORE_PART" && f.code != "DUPLICATE_ENTRY" &&
                f.code != "CRC_ERROR")
                excel.push_back(f);
        // Order counts as well, so the analysis must run its Excel checks in the same sequence as
        // run_excel_checks.
        EXPECT_EQ(excel, direct.findings);
    }
    EXPECT_GT(seen, 0);
}

TEST(ExcelAnalysis, FeatureSampleFindings)
{
    const std::filesystem::path path = std::filesystem::path(OSTREVO_SAMPLES_DIR) / "xl_features.xlsx";
    // Skips instead of failing when the sample is not there, so the test does not depend on the
    // samples being present.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample " << path;
    const std::string S3 = "xl/worksheets/sheet3.xml";
    // The full list for one known workbook. Each of the three formulas has balanced parentheses
    // and an error text, so each appears once, and the drawing count follows after the sheet
    // contents.
    EXPECT_EQ(OfficeRepairEngine().analyze(path.string()).findings,
              (Findings{formula("#REF!+1", S3), formula("SUM(#REF!,B1)", S3), formula("Dane!#REF!*2", S3),
                        info("DRAWING_CONTENT", "Grafika/wykresy: drawings=1, charts=3, media=1.", "xl")}));
}

}  // namespace
}  // namespace ostrevo
