/*
 * Pins down how cell references are validated, how column letters turn into numbers and back, and
 * how the used area of a sheet is measured from its XML. The reference and column tests are mostly
 * tables of plain strings. The bounds tests build small worksheets with the sheet and cells
 * helpers, parse them with libxml2 and pass the root element on. Both number conversions must
 * saturate on absurd input, and the bounds test takes its expected row cap from the column
 * conversion, so the two caps have to stay equal.
 */
#include "engine/analysis/cell_refs.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <climits>
#include <memory>
#include <string>

#include "engine/report.h"

namespace ostrevo {
namespace {

using namespace std::string_literals;

TEST(ValidExcelRef, ReferenceListGrammar)
{
    struct Case
    {
        // A std::string, not a char pointer, because one row holds a NUL after "A1". A pointer
        // would cut the text there and leave a valid reference.
        std::string ref;
        bool valid;
    };
    // White space at the ends is trimmed first, then the text is split at runs of commas and white
    // space, and an empty token makes the whole list invalid. So "A1 , ,B2" is two cells, while "
    // ,A1" becomes ",A1" and fails on the empty token before its comma. A row number may have up
    // to seven digits, zeros included: A0000001 passes and A00000001 does not.
    const Case cases[] = {
        // single cells and ranges, "$" dropped wherever it stands
        {"A1", true},
        {"$A$1", true},
        {"A1:B2", true},
        {"$A$1:$B$2", true},
        {"B2:A1", true},
        {"a1:b2", true},
        {"XFD1048576", true},
        {"A$1", true},
        {"A1$", true},
        {"$$A1", true},
        {"A0000001", true},
        // lists: runs of commas and white space separate
        {"A1 B2", true},
        {"A1,B2", true},
        {"A1:B2 C3:D4", true},
        {"A1:B2,C3", true},
        {"A1 , ,B2", true},
        {"A1,,B2", true},
        {"  A1:B2\t\r\n", true},
        // Unicode white space, as UTF-8, separates and is trimmed too
        {"A1\u00A0B2", true},
        {"A1\u3000B2", true},
        {"\u2028A1\u2029", true},
        {"A1\u0085B2", true},
        {"A1\u1680B2\u2000C3\u200AD4", true},
        {"A1\u202FB2\u205FC3", true},
        {"A1\037B2\034", true},
        {"A1\vB2\f", true},
        // empty tokens, including commas at either end after trimming
        {"", false},
        {"   ", false},
        {",", false},
        {",A1", false},
        {"A1,", false},
        {" ,A1", false},
        {"A1, ", false},
        // tokens that are no cell or range
        {"A1:B2:C3", false},
        {"A:A", false},
        {"1:1", false},
        {":A1", false},
        {"A1:", false},
        {"Sheet1!A1", false},
        {"A1;B2", false},
        {"XFE1", false},
        {"A0", false},
        {"A1048577", false},
        {"AAAA1", false},
        {"A00000001", false},
        {"A", false},
        {"1", false},
        {"A1B2", false},
        // characters that merely look like space or punctuation are part of the token
        {"A1\u200BB2", false},
        {"A1\u00A1", false},
        {"A1\xC2", false},
        {"A1\0"s, false},
        {"\uFF21\uFF11", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("ref: " + c.ref);
        EXPECT_EQ(_valid_excel_ref(c.ref), c.valid);
    }
}

// Stricter than the list check: no "$", no trimming and no range. Leading zeros and small letters
// still pass.
TEST(ValidCell, WholeTextIsOneCellWithinTheSheet)
{
    struct Case
    {
        std::string cell;
        bool valid;
    };
    // Letters and digits of the right shape are not enough: ZZZ1 fails because ZZZ is column
    // 18278, beyond the last column XFD, which is 16384.
    const Case cases[] = {
        {"A1", true},        {"a1", true},     {"A01", true},   {"A0000001", true}, {"XFD1048576", true},
        {"xfd1", true},      {"ZZ9", true},    {"$A$1", false}, {"A$1", false},     {"A00000001", false},
        {"AAAA1", false},    {" A1", false},   {"A1 ", false},  {"XFE1", false},    {"A0", false},
        {"A1048577", false}, {"", false},      {"A", false},    {"1", false},       {"1A", false},
        {"A1A", false},      {"A1:B2", false}, {"ZZZ1", false}, {"A-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cell: " + c.cell);
        EXPECT_EQ(_valid_cell(c.cell), c.valid);
    }
}

TEST(ColumnLetters, ConvertBothWays)
{
    struct Case
    {
        const char* letters;
        long long number;
    };
    // The letters are digits from 1 to 26 with no zero, so Z (26) is followed by AA: 1 * 26 + 1 =
    // 27. XFD is 24 * 676 + 6 * 26 + 4 = 16384.
    const Case cases[] = {{"A", 1},    {"Z", 26},    {"AA", 27},     {"AZ", 52},     {"BA", 53},
                          {"ZZ", 702}, {"AAA", 703}, {"XFD", 16384}, {"ZZZ", 18278}, {"AAAA", 18279}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters);
        EXPECT_EQ(_col_to_num(c.letters), c.number);
        EXPECT_EQ(_num_to_col(c.number), c.letters);
    }
    EXPECT_EQ(_col_to_num(""), 0);
    // Zero does not survive the round trip: "" gives 0, but 0 gives "A". The loop below therefore
    // starts at 1.
    EXPECT_EQ(_num_to_col(0), "A");
    // A letter counts as its character code minus 64, so "a" is 97 - 64 = 33.
    EXPECT_EQ(_col_to_num("a"), 33);  // no case folding: callers pass capitals

    // Running to 20000 passes ZZZ (18278), so names of one to four letters are all covered.
    for (long long n = 1; n <= 20000; ++n) ASSERT_EQ(_col_to_num(_num_to_col(n)), n) << n;

    const std::string longest = _num_to_col(LLONG_MAX);
    // Thirteen letters reach only about 2.6e18 and LLONG_MAX is about 9.2e18, so a fourteenth is
    // needed.
    EXPECT_EQ(longest.size(), 14u);
    EXPECT_EQ(longest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
}

TEST(ColumnLetters, AbsurdInputSaturatesInsteadOfOverflowing)
{
    const long long cap = _col_to_num(std::string(40, 'Z'));
    EXPECT_GE(cap, 1'000'000'000'000'000LL);
    // 40 and 1000 letters must give the same number, which shows a fixed cap and not a value that
    // depends on the length.
    EXPECT_EQ(_col_to_num(std::string(1000, 'Z')), cap);
    EXPECT_LE(cap, LLONG_MAX / 5 - 20);  // C * 5 and C + 20 still fit
    // Characters below "A" count negative; a long run of them stays bounded too.
    EXPECT_EQ(_col_to_num(std::string(1000, '\x01')), -cap);
}

// Lets unique_ptr release the document with xmlFreeDoc. Nodes belong to the document, so a root
// pointer is valid only while its DocPtr lives.
struct DocFree
{
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

DocPtr parse(const std::string& xml)
{
    // Entity substitution is not switched on, so "&col;" stays an entity reference inside the
    // attribute, as one of the rows below needs. XML_PARSE_HUGE lifts the parser's nesting limit
    // for the deep document. A failed parse gives a null DocPtr, which the callers assert against.
    return DocPtr(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOCDATA));
}

const std::string MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

std::string sheet(const std::string& body, const std::string& ns = MAIN)
{
    // The prefix o is bound to a foreign namespace so that a row can move one element or attribute
    // out of the main one.
    return "<worksheet xmlns=\"" + ns + "\" xmlns:o=\"urn:other\">" + body + "</worksheet>";
}

// Puts every reference in a row of its own without a row number, so the expected row count can
// come only from the cell references.
std::string cells(std::initializer_list<const char*> refs)
{
    std::string s = "<sheetData>";
    for (const char* r : refs) s += std::string("<row><c r=\"") + r + "\"/></row>";
    return s + "</sheetData>";
}

// Rows and columns are separate maxima that both start at 1: with A1, C5 and B7 the 7 comes from
// B7 and the 3 from C5.
TEST(SheetUsedBounds, CountsCellReferencesOfSheetDataRows)
{
    const long long huge = _col_to_num(std::string(40, 'Z'));  // the saturation cap
    struct Case
    {
        const char* label;
        std::string xml;
        long long rows;
        long long cols;
    };
    // Only the path sheetData, row, c counts, each a direct child of the one before and in the
    // transitional namespace, with sheetData at any depth below the root. References are read more
    // loosely than in the validators: "D9x" counts as D9, C0 raises only the column, and values
    // beyond the sheet limits are kept, not clamped, so XFE5 gives 16385 columns.
    const Case cases[] = {
        {"no cells", sheet("<sheetData/>"), 1, 1},
        {"no sheetData", sheet(""), 1, 1},
        {"A1 C5 B7", sheet(cells({"A1", "C5", "B7"})), 7, 3},
        {"several cells in one row",
         sheet("<sheetData><row r=\"3\"><c r=\"A3\"/><c r=\"F3\"/></row></sheetData>"), 3, 6},
        {"$D$9", sheet(cells({"$D$9"})), 9, 4},
        {"d9", sheet(cells({"d9"})), 9, 4},
        {"D9x", sheet(cells({"D9x"})), 9, 4},
        {"leading zeros", sheet(cells({"B0007"})), 7, 2},
        {"passed over", sheet(cells({"ABCD1", "9D", "$$A1", "", "A$$1", " A5", "$"})), 1, 1},
        {"c without r", sheet("<sheetData><row><c/><c s=\"1\"/></row></sheetData>"), 1, 1},
        {"r in another namespace", sheet("<sheetData><row><c o:r=\"E5\"/></row></sheetData>"), 1, 1},
        {"row 0 raises only the column", sheet(cells({"C0"})), 1, 3},
        {"beyond the sheet limits", sheet(cells({"XFE5", "A2000000"})), 2000000, 16385},
        {"absurd row number saturates", sheet(cells({"B99999999999999999999999999999999999"})), huge, 2},
        {"c directly under sheetData", sheet("<sheetData><c r=\"E5\"/></sheetData>"), 1, 1},
        {"row outside sheetData", sheet("<row><c r=\"E5\"/></row>"), 1, 1},
        {"row inside another element of sheetData",
         sheet("<sheetData><x><row><c r=\"E5\"/></row></x></sheetData>"), 1, 1},
        {"nested sheetData",
         sheet("<extLst><ext><sheetData><row><c r=\"E4\"/></row></sheetData></ext></extLst>"), 4, 5},
        {"sheetData as the root", "<sheetData xmlns=\"" + MAIN + "\"><row><c r=\"E4\"/></row></sheetData>", 1,
         1},
        {"row in another namespace", sheet("<sheetData><o:row><c r=\"E4\"/></o:row></sheetData>"), 1, 1},
        {"c in another namespace", sheet("<sheetData><row><o:c r=\"E4\"/></row></sheetData>"), 1, 1},
        {"Strict namespace",
         sheet(cells({"A1", "C5", "B7"}), "http://purl.oclc.org/ooxml/spreadsheetml/main"), 1, 1},
        {"prefixed transitional namespace",
         "<x:worksheet xmlns:x=\"" + MAIN +
             "\"><x:sheetData><x:row><x:c r=\"K2\"/></x:row></x:sheetData></x:worksheet>",
         2, 11},
        {"value made of a text and an entity reference",
         "<!DOCTYPE worksheet [<!ENTITY col \"G\">]>" + sheet(cells({"&col;12"})), 12, 7},
        {"character reference", sheet(cells({"&#x48;3"})), 3, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DocPtr doc = parse(c.xml);
        ASSERT_TRUE(doc);
        const SheetBounds b = _sheet_used_bounds(xmlDocGetRootElement(doc.get()));
        EXPECT_EQ(b.rows, c.rows);
        EXPECT_EQ(b.cols, c.cols);
    }
    EXPECT_LE(huge, LLONG_MAX / 5 - 1000);  // R * 5 and R + 1000 still fit
}

TEST(SheetUsedBounds, DeepNestingDoesNotExhaustTheStack)
{
    // A walk that recursed once per element would need 200000 stack frames here. The cell Q33 at
    // the bottom (Q is 17) proves that the walk really gets there.
    const int depth = 200000;
    std::string xml = "<worksheet xmlns=\"" + MAIN + "\">";
    for (int i = 0; i < depth; ++i) xml += "<x>";
    xml += cells({"Q33"});
    for (int i = 0; i < depth; ++i) xml += "</x>";
    xml += "</worksheet>";
    DocPtr doc = parse(xml);
    ASSERT_TRUE(doc);
    const SheetBounds b = _sheet_used_bounds(xmlDocGetRootElement(doc.get()));
    EXPECT_EQ(b.rows, 33);
    EXPECT_EQ(b.cols, 17);
}

}  // namespace
}  // namespace ostrevo
