// The sheet rules that the analysis and the worksheet repairs share, and the formula test,
// exercised on parsed fragments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/analysis/excel_checks.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {
namespace {

// The leading space separates the first attribute from the element name this text is appended to.
// Binding the default namespace here puts the unprefixed elements of a fragment into the main
// spreadsheet namespace.
const std::string NS_ATTRS = std::string(" xmlns=\"") + NS_MAIN_XLSX + "\" xmlns:r=\"" + NS_DOC_REL + "\"";

// The body is pasted in without escaping, so it has to be well-formed XML. No whitespace is added
// around it, which makes a body that starts with an element the first child of the root.
ParsedXml parse_sheet(const std::string& body)
{
    return _safe_xml("<worksheet" + NS_ATTRS + ">" + body + "</worksheet>");
}

// Each rejected name breaks one part of the pattern: at least one digit is required, case matters,
// and nothing may come before or after the name.
TEST(ExcelPartNames, WholeNamePatterns)
{
    struct Case
    {
        const char* name;
        bool sheet;
        bool table;
    } cases[] = {
        {"xl/worksheets/sheet1.xml", true, false},   {"xl/worksheets/sheet10.xml", true, false},
        {"xl/worksheets/sheet.xml", false, false},   {"xl/worksheets/Sheet1.xml", false, false},
        {"xl/worksheets/data.xml", false, false},    {"xl/worksheets/sheet1.xml.bak", false, false},
        {"xl/worksheets/sheet1a.xml", false, false}, {"/xl/worksheets/sheet1.xml", false, false},
        {"xl/worksheets/sheet1.XML", false, false},  {"xl/tables/table2.xml", false, true},
        {"xl/tables/table.xml", false, false},       {"xl/tables/Table2.xml", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_worksheet_part(c.name), c.sheet);
        EXPECT_EQ(is_table_part(c.name), c.table);
    }
    // The relationships part sits in a _rels folder beside the sheet, with .rels added to the full
    // file name.
    EXPECT_EQ(sheet_rels_part("xl/worksheets/sheet3.xml"), "xl/worksheets/_rels/sheet3.xml.rels");
}

TEST(ExcelText, FirstCodePointsCountsCharactersNotBytes)
{
    // A limit greater than the length returns the whole text.
    EXPECT_EQ(first_code_points("abc", 5), "abc");
    EXPECT_EQ(first_code_points("abc", 2), "ab");
    // The first three letters take two bytes each in UTF-8, so three characters are six bytes; a
    // cut after three bytes would split the second letter.
    EXPECT_EQ(first_code_points("żółw", 3), "żół");
    EXPECT_EQ(first_code_points("a😀b", 2), "a😀");
    EXPECT_EQ(first_code_points("", 0), "");
}

// Surrounding spaces, a plus sign and leading zeros go, while a minus sign stays unless the number
// is zero. The 30-digit case exceeds any 64-bit integer, so its digits must survive without
// passing through one.
TEST(ExcelText, PlainCountText)
{
    const std::pair<const char*, const char*> cases[] = {
        {"2", "2"},     {"+2", "2"},
        {" 002 ", "2"}, {"-007", "-7"},
        {"0", "0"},     {"-0", "0"},
        {"+000", "0"},  {"123456789012345678901234567890", "123456789012345678901234567890"},
    };
    for (const auto& [text, plain] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(plain_count_text(text), plain);
    }
}

// The expected limits fit the greater of C + 20 and 5 * C for columns, and of R + 1000 and 5 * R
// for rows. With C = 10 that is max(30, 50) = 50, so AX passes and AY does not. A validity check
// applies as well: XFE is column 16385, one past the last sheet column, and is suspicious even
// though 16384 used columns would put the limit far higher.
TEST(SuspiciousFilter, LimitsOnBothSides)
{
    struct Case
    {
        const char* ref;
        SheetBounds bounds;  // rows, cols
        bool suspicious;
    } cases[] = {
        // No cells: the limits are column 21 (U) and row 1001.
        {"A1:U1001", {1, 1}, false},
        {"A1:V1", {1, 1}, true},
        {"A1:A1002", {1, 1}, true},
        // Cells up to J100: column 50 (AX), row 1100.
        {"A1:AX1100", {100, 10}, false},
        {"A1:AY1", {100, 10}, true},
        {"A1:A1101", {100, 10}, true},
        {"$A$1:$C$10", {100, 10}, false},
        // Cells up to D400: column 24 (X), row 2000.
        {"A1:X2000", {400, 4}, false},
        {"A1:Y1", {400, 4}, true},
        {"A1:A2001", {400, 4}, true},
        // Where both formulas meet: C = 5 gives 25, R = 250 gives 1250.
        {"A1:Y1250", {250, 5}, false},
        {"Z1", {250, 5}, true},
        {"A1251", {250, 5}, true},
        // Lower-case letters count as capitals; the greatest column and row may come from
        // different cells of a list.
        {"A1:c5", {5, 3}, false},
        {"A1:B2 A1:A1002", {1, 1}, true},
        {"A1,V1", {1, 1}, true},
        {"B2:A1", {1, 1}, false},
        // Invalid references are suspicious whatever the data.
        {"", {1, 1}, true},
        {"A0:B2", {100, 10}, true},
        {"A1:XFE1", {100, 16384}, true},
        {"A:A", {100, 10}, true},
        // Bounds beyond the type's comfort do not overflow the limits.
        {"XFD1048576", {100000000000000000LL, 100000000000000000LL}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ref) + " on R=" + std::to_string(c.bounds.rows) +
                     " C=" + std::to_string(c.bounds.cols));
        EXPECT_EQ(suspicious_filter(c.ref, c.bounds), c.suspicious);
    }
}

// An empty optional means the text is not a number. Overflow is not a failure: 1e400 reads as
// infinity and 1e-400 as zero. Hexadecimal and nan(1), which strtod would take, are refused. The
// no-break space literal is split before the 7 because a hex escape would otherwise swallow that
// digit.
TEST(PaneNumber, DecimalFloatingPointOnly)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"50", 50},
        {" 50 ", 50},
        {"\t+50\n", 50},
        {"-1", -1},
        {"1e3", 1000},
        {"1E+3", 1000},
        {"2.5e-1", 0.25},
        {".5", 0.5},
        {"5.", 5},
        {"0050", 50},
        {"inf", inf},
        {"-INF", -inf},
        {"Infinity", inf},
        {"+iNfInItY", inf},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0},
        {"\xc2\xa0"
         "7",
         7},  // a no-break space before
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"e5", std::nullopt},
        {"0x10", std::nullopt},
        {"nan(1)", std::nullopt},
        {"1_0", std::nullopt},
        {"1,5", std::nullopt},
        {"+-1", std::nullopt},
        {"infinit", std::nullopt},
        {"5 0", std::nullopt},
        {"50px", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        const auto value = read_pane_number(c.text);
        // ASSERT leaves the test on a mismatch, so the comparison below never dereferences an
        // empty optional.
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            EXPECT_EQ(*value, *c.value);
        }
    }
    // NaN is unequal to itself, so these texts cannot go through the equality check of the table
    // above.
    for (const char* text : {"nan", "-NaN", " NAN "}) {
        SCOPED_TRACE(text);
        const auto value = read_pane_number(text);
        ASSERT_TRUE(value.has_value());
        EXPECT_TRUE(std::isnan(*value));
    }
}

TEST(BadPane, TopLeftCellAndSplitLimits)
{
    struct Case
    {
        const char* attrs;
        bool bad;
    } cases[] = {
        {"", false},
        {"topLeftCell=\"A51\"", true},
        {"topLeftCell=\"A50\"", false},
        {"topLeftCell=\"$A$60\"", false},
        {"topLeftCell=\"ZZZZ99\"", false},
        {"topLeftCell=\"a0000051\"", true},
        {"topLeftCell=\"\"", false},
        {"ySplit=\"50\"", false},
        {"ySplit=\"50.5\"", true},
        {"ySplit=\"1e3\"", true},
        {"ySplit=\"abc\"", true},
        {"ySplit=\"\"", true},
        {"ySplit=\"inf\"", true},
        {"ySplit=\"-inf\"", false},
        {"ySplit=\"nan\"", false},
        {"xSplit=\"20\"", false},
        {"xSplit=\"21\"", true},
        {"xSplit=\"20.0000001\"", true},
        {"xSplit=\"NaN\" ySplit=\"NaN\"", false},
        // The state is not consulted: a split pane is judged like a frozen one.
        {"xSplit=\"3000\" state=\"split\"", true},
        {"topLeftCell=\"B2\" xSplit=\"1\" ySplit=\"1\" state=\"frozen\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs);
        const ParsedXml sheet = parse_sheet(std::string("<pane ") + c.attrs + "/>");
        // The first child is the pane element itself only because no text precedes it in the body.
        // The pointer leads into the parsed tree, so sheet stays a named local until the check is
        // done.
        xmlNode* pane = sheet.root->children;
        EXPECT_EQ(bad_pane(pane), c.bad);
    }
}

// Bounds are given as rows, then columns, so {10, 4} ends at D10. A single used cell gives A1
// rather than a range, and column 16385 is written as XFE, not clamped to the last sheet column
// XFD.
TEST(ExpectedDimension, CornerFromUsedBounds)
{
    EXPECT_EQ(expected_dimension({1, 1}), "A1");
    EXPECT_EQ(expected_dimension({1, 3}), "A1:C1");
    EXPECT_EQ(expected_dimension({2, 1}), "A1:A2");
    EXPECT_EQ(expected_dimension({10, 4}), "A1:D10");
    EXPECT_EQ(expected_dimension({5, 16385}), "A1:XFE5");
}

}  // namespace
}  // namespace ostrevo
