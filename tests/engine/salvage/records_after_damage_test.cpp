// The rows of a sheet and the paragraphs of a document that the salvage keeps from behind the
// damage in their deflate data.
#include "engine/salvage/records_after_damage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/actions.h"
#include "engine/repair_engine.h"
#include "tests/engine/salvage/salvage_support.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

const std::string SHEET = "xl/worksheets/sheet1.xml";
const std::string DOC = "word/document.xml";

// `data` deflated raw at level 6, with a block ending where the input reaches `split`; the bit
// at which the next block starts goes to `boundary_bit`. The `stored` bytes behind `split` go
// in stored blocks.
std::string deflated_with_boundary(const std::string& data, size_t split, uint64_t& boundary_bit,
                                   size_t stored = 0)
{
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(split);
    deflate(&zs, Z_BLOCK);
    unsigned pending = 0;
    int bits = 0;
    deflatePending(&zs, &pending, &bits);
    boundary_bit = (zs.total_out + pending) * 8 + static_cast<uint64_t>(bits);
    if (stored > 0) {
        deflateParams(&zs, 0, Z_DEFAULT_STRATEGY);
        zs.avail_in = static_cast<uInt>(stored);
        deflate(&zs, Z_BLOCK);
        deflateParams(&zs, 6, Z_DEFAULT_STRATEGY);
    }
    zs.avail_in = static_cast<uInt>(data.size() - split - stored);
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

struct Damage
{
    enum Kind { flip, zeroed_across, zeroed_inside, zeroed_before_stored };
    std::string what;
    Kind kind;
    bool records;  // records are kept behind the damage
};

// A flipped bit the stream decodes through to its end; zeroed bytes across a block boundary or
// inside a block, behind which the blocks copy so much of the output lost that no row or
// paragraph is made only of known bytes; zeroed bytes ahead of stored data, whose bytes are all
// known, as are the copies that later blocks make of them.
const std::vector<Damage> DAMAGES = {
    {"a bit flipped in a middle block", Damage::flip, true},
    {"4 KiB zeroed across a block boundary", Damage::zeroed_across, false},
    {"4 KiB zeroed inside a block", Damage::zeroed_inside, false},
    {"4 KiB zeroed ahead of stored data", Damage::zeroed_before_stored, true}};

// The package `parts` with the entry `name` deflated as deflated_with_boundary makes it, split
// at `split`, and damaged as `d` says.
std::string damaged_package(const Parts& parts, const std::string& name, size_t split, const Damage& d)
{
    std::vector<ZipItem> items = items_of(parts);
    size_t k = 0;
    while (items[k].name != name) ++k;
    uint64_t boundary = 0;
    const std::string packed = deflated_with_boundary(items[k].data, split, boundary,
                                                      d.kind == Damage::zeroed_before_stored ? 40000 : 0);
    items[k].raw_compressed = packed;
    std::string zip = build_zip(items);
    const size_t at = data_of(zip, k, name);
    EXPECT_EQ(zip.substr(at, packed.size()), packed);
    if (d.kind == Damage::flip)
        zip[at + packed.size() / 2] ^= 0x08;
    else if (d.kind == Damage::zeroed_across)
        std::fill_n(zip.begin() + static_cast<long>(at + boundary / 8 - 2048), 4096, '\0');
    else if (d.kind == Damage::zeroed_inside)
        std::fill_n(zip.begin() + static_cast<long>(at + boundary / 8 + 2048), 4096, '\0');
    else
        std::fill_n(zip.begin() + static_cast<long>(at + boundary / 8 - 4096 - 16), 4096, '\0');
    return zip;
}

// The number in the action that names the records kept behind the damage, 0 when there is none.
uint64_t first_record(const RepairReport& report, ActionType type, const std::string& part)
{
    for (const Action& a : report.actions)
        if (a.type == type && a.part == part) return std::stoull(a.details.at(0));
    return 0;
}

size_t common_start(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

void expect_clean_copy(const RepairReport& report)
{
    const RepairReport check = OfficeRepairEngine().analyze(report.output_path);
    EXPECT_EQ(check.error_count(), 0) << check.findings.front().code << " " << check.findings.front().message;
}

}  // namespace

// The cells of `cells` by their row number, each row's in their order.
std::map<std::string, std::vector<std::string>> by_row(const std::vector<std::string>& cells)
{
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& c : cells) {
        const size_t digits = c.find_first_of("0123456789");
        out[c.substr(digits, c.find('=') - digits)].push_back(c);
    }
    return out;
}

// A sheet of 4,000 rows keeps its sound start and, behind a flipped bit, the sheet's own rows
// from one row number to the last, each with all its cells as they were; the action names the
// first. Behind zeroed data the stream decodes to garbage until it breaks off, and nothing of it
// is kept.
TEST(RecordsAfterDamage, ASheetKeepsItsOwnRowsFromBehindTheDamage)
{
    std::string rows;
    for (int r = 1; r <= 4000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\" spans=\"1:3\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                std::to_string(r * 7919 % 1000003) + "." + std::to_string(r % 97) + "</v></c><c r=\"B" +
                std::to_string(r) + "\" t=\"inlineStr\"><is><t>GENE" + std::to_string(r * 31 % 9973) +
                "</t></is></c><c r=\"C" + std::to_string(r) + "\" t=\"b\"><v>" + std::to_string(r % 2) +
                "</v></c></row>";
    const std::string sheet = sheet_xml(rows);
    const std::vector<std::string> all = cell_values(sheet);
    const auto original = by_row(all);
    for (const Damage& d : DAMAGES) {
        SCOPED_TRACE(d.what);
        TempDir dir;
        RepairReport report;
        const Parts copy = salvage_bytes(
            dir, "a.xlsx", damaged_package(workbook_with_sheet_last(sheet), SHEET, sheet.size() / 2, d),
            report);
        ASSERT_TRUE(report.success);
        const std::vector<std::string> kept = cell_values(part_of(copy, SHEET));
        const size_t start = common_start(kept, all);
        ASSERT_GT(start, 0u);
        if (!d.records) {
            EXPECT_EQ(kept.size(), start);
            EXPECT_EQ(first_record(report, ActionType::unconfirmed_rows_kept, SHEET), 0u);
            expect_clean_copy(report);
            continue;
        }
        ASSERT_LT(start, kept.size()) << ::testing::PrintToString(report.repaired_actions);
        const std::vector<std::string> behind(kept.begin() + static_cast<long>(start), kept.end());
        const std::string first = behind.front().substr(1, behind.front().find('=') - 1);
        ASSERT_EQ(behind.front(), original.at(first).front());
        long long last = 0;
        for (const auto& [row, cells] : by_row(behind)) {
            SCOPED_TRACE(row);
            EXPECT_EQ(cells, original.at(row));
            last = std::max(last, std::stoll(row));
        }
        EXPECT_EQ(last, 4000);
        // Where only the failure tells where the damage is, the action names a row of the kept
        // start close ahead of it; behind zeroed data the first row kept behind them.
        const uint64_t named = first_record(report, ActionType::unconfirmed_rows_kept, SHEET);
        const std::string& end_of_start = kept[start - 1];
        const uint64_t last_of_start = std::stoull(end_of_start.substr(1, end_of_start.find('=') - 1));
        if (d.kind == Damage::flip) {
            EXPECT_LE(named, last_of_start);
            EXPECT_GT(named + 100, last_of_start);
        } else {
            EXPECT_EQ(named, std::stoull(first));
        }
        EXPECT_NE(std::find(report.repaired_actions.begin(), report.repaired_actions.end(),
                            "Niepotwierdzone dane: " + SHEET + ", od wiersza " + std::to_string(named)),
                  report.repaired_actions.end());
        expect_clean_copy(report);
    }
}

// A document keeps, behind a flipped bit, the body's own paragraphs to its end, counted in the
// action from the paragraphs kept before them; the paragraph of a table there stands in no body
// and is not kept. Behind zeroed data the stream decodes to garbage to its end, and nothing of it
// is kept.
TEST(RecordsAfterDamage, ADocumentKeepsItsBodysParagraphsFromBehindTheDamage)
{
    std::string body;
    std::vector<std::string> in_body;  // the texts of the paragraphs that stand in the body
    for (int p = 1; p <= 3000; ++p) {
        const std::string text =
            "Akapit " + std::to_string(p) + " o wartości " + std::to_string(p * 7919 % 100003);
        body += "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>" + text +
                "</w:t></w:r></w:p>";
        in_body.push_back(text);
        if (p % 500 == 0)
            body +=
                "<w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>Komórka " +
                std::to_string(p) + "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
    }
    const std::string doc = XML_HEAD + "<w:document xmlns:w=\"" + NS_W + "\"><w:body>" + body +
                            "<w:sectPr/></w:body></w:document>";
    Parts parts = sound_document_parts();
    put_part(parts, DOC, doc);
    const std::vector<std::string> all = paragraph_texts(doc);
    for (const Damage& d : DAMAGES) {
        SCOPED_TRACE(d.what);
        TempDir dir;
        RepairReport report;
        const Parts copy =
            salvage_bytes(dir, "a.docx", damaged_package(parts, DOC, doc.size() / 2, d), report);
        ASSERT_TRUE(report.success);
        const std::vector<std::string> kept = paragraph_texts(part_of(copy, DOC));
        const size_t start = common_start(kept, all);
        ASSERT_GT(start, 0u);
        if (!d.records) {
            EXPECT_EQ(kept.size(), start);
            EXPECT_EQ(first_record(report, ActionType::unconfirmed_paragraphs_kept, DOC), 0u);
            expect_clean_copy(report);
            continue;
        }
        ASSERT_LT(start, kept.size()) << ::testing::PrintToString(report.repaired_actions);
        const auto from = std::find(in_body.begin(), in_body.end(), kept[start]);
        ASSERT_NE(from, in_body.end()) << kept[start];
        EXPECT_EQ(std::vector<std::string>(kept.begin() + static_cast<long>(start), kept.end()),
                  std::vector<std::string>(from, in_body.end()));
        const auto before = std::count_if(kept.begin(), kept.begin() + static_cast<long>(start),
                                          [](const std::string& t) { return t.rfind("Akapit", 0) == 0; });
        const uint64_t named = first_record(report, ActionType::unconfirmed_paragraphs_kept, DOC);
        if (d.kind == Damage::flip) {
            EXPECT_LE(named, static_cast<uint64_t>(before) + 1);
            EXPECT_GT(named + 100, static_cast<uint64_t>(before));
        } else {
            EXPECT_EQ(named, static_cast<uint64_t>(before) + 1);
        }
        EXPECT_NE(std::find(report.repaired_actions.begin(), report.repaired_actions.end(),
                            "Niepotwierdzone dane: " + DOC + ", od akapitu " + std::to_string(named)),
                  report.repaired_actions.end());
        expect_clean_copy(report);
    }
}

namespace {

// A row as a sheet holds it: a number in A, a boolean in B.
std::string sheet_row(long long r, const std::string& number)
{
    const std::string n = std::to_string(r);
    return "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + number + "</v></c><c r=\"B" + n +
           "\" t=\"b\"><v>1</v></c></row>";
}

// The row numbers in a run of rows.
std::vector<long long> numbers_in(const std::string& markup)
{
    std::vector<long long> out;
    for (size_t at = 0; (at = markup.find("<row r=\"", at)) != std::string::npos; at += 8)
        out.push_back(std::stoll(markup.substr(at + 8)));
    return out;
}

bool holds(const std::vector<long long>& v, long long x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

// Behind garbage, rows 3 to 3000 follow; one of them is damaged. The damaged row is left out, and
// so are its neighbours, which the same damage may have garbled unseen; the rows far from it are
// kept, and the row the kept start ends in is closed first. Markup whose tags do not match stops
// the reading back from the end of the sheet data, so nothing before it is kept.
TEST(RecordsAfterDamage, RowsNearAFaultyRowAreLeftOut)
{
    const std::string head = XML_HEAD + "<worksheet xmlns=\"" + NS_S + "\"><sheetData>" + sheet_row(1, "1") +
                             "<row r=\"2\"><c r=\"A2\"><v>2</v></c>";
    struct Case
    {
        std::string what;
        long long at;             // the row that is damaged
        std::string replacement;  // its markup
        bool tags_match = true;   // the rows before it are read
    };
    const std::vector<Case> cases = {
        {"a number that is none", 1500, sheet_row(1500, "15x0")},
        {"a row numbered below the one before it", 1500, sheet_row(1400, "1")},
        {"a cell out of its row", 1500, "<row r=\"1500\"><c r=\"A1501\"><v>1</v></c></row>"},
        {"an attribute no row has", 1500, "<row r=\"1500\" q=\"1\"><c r=\"A1500\"><v>1</v></c></row>"},
        {"a cell of an unknown type", 1500, "<row r=\"1500\"><c r=\"A1500\" t=\"z\"><v>1</v></c></row>"},
        {"a row that does not parse", 1500, "<row r=\"1500\"><c r=\"A1500\"><v>1</c></row>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string data = head + std::string(5000, 'x');
        for (long long r = 3; r <= 3000; ++r)
            data += r == c.at ? c.replacement : sheet_row(r, std::to_string(r * 3));
        data += "</sheetData></worksheet>";
        const auto found = records_after_damage(data, head.size(), head.size() + 10, data.size());
        ASSERT_TRUE(found);
        EXPECT_FALSE(found->paragraphs);
        const std::vector<long long> kept = numbers_in(found->markup);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(found->markup.rfind("</row><row r=\"" + std::to_string(kept.front()) + "\">", 0), 0u);
        EXPECT_EQ(found->first, static_cast<uint64_t>(kept.front()));
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
        for (long long r : {2500LL, 3000LL}) EXPECT_TRUE(holds(kept, r)) << r;
        for (long long r : {3LL, 1000LL}) EXPECT_EQ(holds(kept, r), c.tags_match) << r;
        for (long long r : {1400LL, 1499LL, 1500LL, 1501LL, 1600LL}) EXPECT_FALSE(holds(kept, r)) << r;
    }
}

// Behind the damage, a document's body holds paragraphs, a table with paragraphs in its cells and
// a paragraph holding a text box with paragraphs of its own: only those standing right in the
// body are taken, numbered on from the paragraphs kept before them.
TEST(RecordsAfterDamage, OnlyParagraphsStandingInTheBodyAreTaken)
{
    const auto para = [](const std::string& t) { return "<w:p><w:r><w:t>" + t + "</w:t></w:r></w:p>"; };
    const std::string head = XML_HEAD + "<w:document xmlns:w=\"" + NS_W + "\"><w:body>" + para("1") +
                             para("2") + "<w:tbl><w:tr><w:tc>" + para("cell") + "</w:tc></w:tr></w:tbl>" +
                             para("3");
    const std::string body = para("4") + "<w:tbl><w:tr><w:tc>" + para("in a cell") + para("also in a cell") +
                             "</w:tc></w:tr></w:tbl>" + para("5") + "<w:p><w:r><w:txbxContent>" +
                             para("in a text box") + "</w:txbxContent></w:r></w:p>" + "<w:p/>" + para("6");
    // Garbage with a paragraph's end in it, as the damage leaves it, before the body's rest.
    const std::string data = head + "zz</w:t></w:r></w:p>" + body + "<w:sectPr/></w:body></w:document>";
    const auto found = records_after_damage(data, head.size(), head.size() + 2, data.size());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->paragraphs);
    EXPECT_EQ(found->first, 4u);
    EXPECT_EQ(found->markup, para("4") + para("5") + "<w:p><w:r><w:txbxContent>" + para("in a text box") +
                                 "</w:txbxContent></w:r></w:p>" + "<w:p/>" + para("6"));
}

// The first record of a kept start at or behind a place in it: the row or paragraph that place
// lies in, else the next one, by its number or its place among the body's paragraphs.
TEST(RecordsAfterDamage, TheFirstRecordAtOrBehindAPlaceInTheKeptStart)
{
    const std::string sheet_head = XML_HEAD + "<worksheet xmlns=\"" + NS_S + "\"><sheetData>";
    std::string sheet = sheet_head;
    for (long long r : {1LL, 2LL, 3LL, 10LL}) sheet += sheet_row(r, std::to_string(r * 3));
    sheet += "<row r=\"11\"><c r=\"A11\"><v>1</v></c>";
    const auto para = [](const std::string& t) { return "<w:p><w:r><w:t>" + t + "</w:t></w:r></w:p>"; };
    const std::string doc = XML_HEAD + "<w:document xmlns:w=\"" + NS_W + "\"><w:body>" + para("one") +
                            para("two") + "<w:tbl><w:tr><w:tc>" + para("cell") + "</w:tc></w:tr></w:tbl>" +
                            para("three") + "<w:p><w:r><w:t>four</w:t></w:r>";
    const auto at = [](const std::string& text, const std::string& mark) { return text.find(mark); };
    struct Case
    {
        std::string what;
        const std::string& start;
        uint64_t from;
        std::optional<uint64_t> number;
    };
    const std::vector<Case> cases = {
        {"the start's beginning", sheet, 0, 1},
        {"inside a row", sheet, at(sheet, "<v>6</v>"), 2},
        {"right behind a row", sheet, at(sheet, "<row r=\"3\""), 3},
        {"ahead of a row numbered on past a gap", sheet, at(sheet, "<row r=\"10\"") + 1, 10},
        {"inside the row the start ends in", sheet, sheet.size() - 3, 11},
        {"behind the start", sheet, sheet.size(), std::nullopt},
        {"inside a paragraph", doc, at(doc, "two"), 2},
        {"inside a table", doc, at(doc, "cell"), 3},
        {"inside the paragraph the start ends in", doc, doc.size() - 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<FirstRecord> found = first_record_from(c.start, c.from);
        ASSERT_EQ(found.has_value(), c.number.has_value());
        if (!found) continue;
        EXPECT_EQ(found->number, *c.number);
        EXPECT_EQ(found->paragraphs, &c.start == &doc);
    }
    EXPECT_FALSE(first_record_from(XML_HEAD + "<sst xmlns=\"" + NS_S + "\"><si><t>a</t></si>", 0));
}
