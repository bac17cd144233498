// The salvage over damage built in code at exact places: what it keeps of cut and damaged
// parts (whole records only, nothing from behind the damage), what it checks in what it keeps,
// which copy of a part it trusts, and what it mends so that strict readers accept the copy.
// Each case states the exact values the copy holds and the exact actions.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "engine/repair_engine.h"
#include "engine/salvage/records_after_damage.h"
#include "engine/salvage/salvage.h"
#include "engine/xml/kept_prefix.h"
#include "engine/zip/zip_reader.h"
#include "tests/engine/salvage/salvage_support.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

// The one worksheet in the workbook packages here. Most cases damage it or compare its cells, and
// the expected action texts are built from this same name.
const std::string SHEET = "xl/worksheets/sheet1.xml";

// Rows 1..n: a number in A, a shared-string index in B.
std::string number_rows(int n)
{
    std::string rows;
    // Row 1 reads A1=954.5378 and B1=1. Row 2 breaks the pattern with index 53 in B2, so that a
    // cut after its first digit leaves 5, a number that reads as a perfectly valid index. Row r
    // puts 953 + r in A, so a cut inside a number also leaves a shorter valid number.
    for (int r = 1; r <= n; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                std::to_string(953 + r) + ".5378</v></c><c r=\"B" + std::to_string(r) + "\" t=\"s\"><v>" +
                std::to_string(r == 2 ? 53 : r) + "</v></c></row>";
    return rows;
}

// Rows 1..n, each with the number r followed by `fraction` in A.
std::string value_rows(int n, const std::string& fraction = "")
{
    std::string rows;
    for (int r = 1; r <= n; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                std::to_string(r) + fraction + "</v></c></row>";
    return rows;
}

std::string shared_strings(int n)
{
    std::string si;
    // Entry i holds the text GENE followed by 5300 + i, so the text itself shows which index it
    // belongs to: index 3 is GENE5303. With 60 entries the indices run from 0 to 59, which covers
    // the 53 in B2.
    for (int i = 0; i < n; ++i) si += "<si><t>GENE" + std::to_string(5300 + i) + "</t></si>";
    return XML_HEAD + "<sst xmlns=\"" + NS_S + "\">" + si + "</sst>";
}

Parts with_shared_strings(Parts parts, const std::string& sst)
{
    // Replaces the whole relationships part, so the styles relationship has to be written out
    // again beside the new one for the shared strings.
    put_part(parts, "xl/_rels/workbook.xml.rels",
             XML_HEAD +
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" Type=\"" +
                 NS_R +
                 "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                 "<Relationship Id=\"rId2\" Type=\"" +
                 NS_R +
                 "/styles\" Target=\"styles.xml\"/>"
                 "<Relationship Id=\"rId3\" Type=\"" +
                 NS_R +
                 "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                 "</Relationships>");
    std::string ct = part_of(parts, "[Content_Types].xml");
    // The override goes in just before the closing tag, found from the end, so whatever the
    // content types already list stays as it is.
    ct.insert(ct.rfind("</Types>"),
              "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>");
    put_part(parts, "[Content_Types].xml", ct);
    // The shared strings stand ahead of the sheet, which stays last.
    const std::string sheet = part_of(parts, SHEET);
    // The sheet's text was copied above, before this drop takes it out of the list. The order
    // matters to cut_into_last, which always cuts the last entry: with the strings ahead, a cut
    // sheet still has its complete string table.
    drop_part(parts, SHEET);
    parts.emplace_back("xl/sharedStrings.xml", sst);
    parts.emplace_back(SHEET, sheet);
    return parts;
}

// The package with its last entry stored, and the file cut `into` bytes into that entry's data.
std::string cut_into_last(const Parts& parts, size_t into)
{
    std::vector<ZipItem> items = items_of(parts);
    // Stored data are the part's own bytes, so an offset found in the part's text is the same
    // offset in the file. With a deflated entry the cut would fall at some unknown place in the
    // markup.
    items.back().method = 0;
    const std::string zip = build_zip(items);
    // Everything after the cut goes, the central directory and the end record included, which is
    // why the cases built on this expect REBUILT_LIST as their first action. The value of `into`
    // has to stay within the last part's size, or the cut would fall behind its data.
    return zip.substr(0, data_of(zip, items.size() - 1, items.back().name) + into);
}

// The end of the text `upto` in `s` (after its first occurrence from `from`).
size_t behind(const std::string& s, const std::string& upto, size_t from = 0)
{
    // The text has to occur at or after `from`. There is no check for a miss, which would wrap
    // npos round to a small offset instead of failing. Calls can be nested to step over several
    // occurrences, as is done for the third </si> of the shared strings.
    return s.find(upto, from) + upto.size();
}

std::string cut_action(const std::string& part, size_t kept, size_t of)
{
    // The text means "kept the beginning of the cut part", with the kept bytes out of the full
    // size. Since the directory is gone in these cases, the full size can only come from what
    // stands in front of the entry's data.
    return "Zachowano początek uciętej części: " + part + " (" + std::to_string(kept) + " z " +
           std::to_string(of) + " bajtów)";
}

// One damaged file and everything expected of its salvage. The name in `file` also picks the
// comparison: with ".doc" in it the content is read as paragraphs, otherwise as cells.
struct Case
{
    std::string what;
    std::string file;
    std::string bytes;
    std::string part;                  // the part whose content is compared
    std::vector<std::string> content;  // its cells or paragraphs in the copy
    // Compared as a whole list, so a missing action, an extra one or another order fails the case.
    std::vector<std::string> actions;
};

// Salvages each case and checks its actions, its part and its copy; returns the reports in the
// order of the cases.
std::vector<RepairReport> run_cases(const std::vector<Case>& cases)
{
    std::vector<RepairReport> reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RepairReport& report = reports.emplace_back();
        const Parts copy = salvage_bytes(dir, c.file, c.bytes, report);
        EXPECT_EQ(report.repaired_actions, c.actions);
        EXPECT_EQ(action_texts(report.actions), report.repaired_actions);
        EXPECT_TRUE(report.success);
        if (!report.success) continue;
        const std::string part = part_of(copy, c.part);
        EXPECT_EQ(c.file.find(".doc") != std::string::npos ? paragraph_texts(part) : cell_values(part),
                  c.content);
        const RepairReport check = OfficeRepairEngine().analyze(report.output_path);
        EXPECT_EQ(check.error_count(), 0)
            << check.findings.front().code << " " << check.findings.front().message;
    }
    return reports;
}

TEST(SalvageDamage, CutPartsEndAtTheirLastWholeRecord)
{
    std::vector<Case> cases;
    const std::string sheet = sheet_xml(number_rows(3));
    const std::string sst = shared_strings(60);
    const Parts wb = with_shared_strings(workbook_with_sheet_last(sheet), sst);
    const std::vector<std::string> all = cell_values(sheet);
    // Pins the order and form of the cells that the counts below rely on: A1, B1, A2, B2 and so
    // on, with a shared-string cell showing its raw index. The first 2 values are therefore row 1,
    // and the first 3 are row 1 with A2.
    ASSERT_EQ(all[0], "A1=954.5378");
    ASSERT_EQ(all[3], "B2=53");
    const size_t row1 = behind(sheet, "</row>");
    // Two fallback points: the end of row 1, and the end of cell A2 inside row 2. A cut is
    // expected to fall back to the nearest of these before it, so a row can survive in part but a
    // cell cannot.
    const size_t a2 = behind(sheet, "</c>", row1);
    const auto recovered = "Odzyskano strukturę XML: " + SHEET;
    // Each entry gives the cut, the bytes that must remain and the number of cells in them. Cut
    // behind "955." the file still shows 955, and cut behind the 5 of 53 it shows index 5. Both
    // would pass as values, so the whole cell has to go: the first falls back to the end of row 1,
    // the second to the end of A2.
    for (const auto& [what, cut, kept, values] : std::vector<std::tuple<std::string, size_t, size_t, size_t>>{
             {"inside a number", behind(sheet, "<v>955."), row1, 2},
             {"inside a shared-string index", behind(sheet, "<v>5", a2), a2, 3},
             {"inside a cell reference", behind(sheet, "<c r=\"B", a2), a2, 3},
             {"between a cell's tags", behind(sheet, "<c r=\"B2\" t=\"s\">"), a2, 3},
         })
        cases.push_back({"sheet cut " + what,
                         "a.xlsx",
                         cut_into_last(wb, cut),
                         SHEET,
                         first(all, values),
                         {REBUILT_LIST, cut_action(SHEET, kept, sheet.size()), recovered}});

    // Shared strings cut inside a text: the whole ones stay, a cell past them loses its value.
    {
        Parts parts = wb;
        // Swaps the last two parts so that the shared strings become the entry that is cut, while
        // the sheet ahead of them stays complete.
        std::swap(parts[parts.size() - 1], parts[parts.size() - 2]);
        const std::string short_sst = shared_strings(4);
        put_part(parts, "xl/sharedStrings.xml", short_sst);
        // The end of the third whole entry. Indices 0, 1 and 2 survive; the cut falls inside the
        // text of index 3.
        const size_t whole =
            behind(short_sst, "</si>", behind(short_sst, "</si>", behind(short_sst, "</si>")));
        // B1 points at index 1 and keeps its value. B2 points at 53 and B3 at 3, both past the
        // three strings left, so the two cells stay without a value and the action counts 2.
        // Leaving the numbers in would point the cells at texts that do not exist.
        cases.push_back({"shared strings cut inside a text",
                         "a.xlsx",
                         cut_into_last(parts, behind(short_sst, "<t>GENE53", whole)),
                         SHEET,
                         {"A1=954.5378", "B1=1", "A2=955.5378", "B2", "A3=956.5378", "B3"},
                         {REBUILT_LIST, cut_action("xl/sharedStrings.xml", whole, short_sst.size()),
                          "Odzyskano strukturę XML: xl/sharedStrings.xml",
                          "Usunięto wartości komórek wskazujące utracone teksty: " + SHEET + " (2)"}});
    }
    // A Word body cut inside a paragraph keeps the paragraphs before it.
    {
        Parts parts = sound_document_parts();
        std::string body;
        for (int p = 1; p <= 4; ++p)
            body += "<w:p><w:r><w:t>Akapit " + std::to_string(p) + "</w:t></w:r></w:p>";
        const std::string doc = XML_HEAD + "<w:document xmlns:w=\"" + NS_W + "\"><w:body>" + body +
                                "<w:sectPr/></w:body></w:document>";
        drop_part(parts, "word/document.xml");
        // Dropped and added again so that the document is the last entry, the one cut_into_last
        // cuts.
        parts.emplace_back("word/document.xml", doc);
        const size_t third = doc.find("<w:p><w:r><w:t>Akapit 3");
        // The three opening tags take 15 characters and "Akapit " another 7, so the cut at 22
        // falls just before the digit 3. What is kept ends where the third paragraph begins, and
        // the section properties behind the fourth are lost with the rest.
        cases.push_back({"document cut inside a paragraph",
                         "a.docx",
                         cut_into_last(parts, third + 22),
                         "word/document.xml",
                         {"Akapit 1", "Akapit 2"},
                         {REBUILT_LIST, cut_action("word/document.xml", third, doc.size()),
                          "Odzyskano strukturę XML: word/document.xml"}});
    }
    run_cases(cases);
}

// A worksheet stored with `damaged` in place of `sound` and the sound part's CRC-32 recorded, as
// when bytes are damaged at rest; or, with `checksum_right`, a sheet that is so from its writer.
std::string stored_with(const Parts& parts, const std::string& sound, const std::string& damaged,
                        bool checksum_right = false)
{
    std::vector<ZipItem> items = items_of(parts);
    for (ZipItem& item : items)
        if (item.name == SHEET) {
            item.data = damaged;
            item.method = 0;
            // Recording the sound bytes' checksum over damaged data makes the entry disagree with
            // itself. With `checksum_right` no override is set and `sound` plays no part, so the
            // same garbled markup counts as what the writer meant.
            if (!checksum_right)
                item.crc_override = static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(sound.data()), static_cast<uInt>(sound.size())));
        }
    return build_zip(items);
}

TEST(SalvageDamage, KeptSheetsLoseCellsThatCannotBeTheirs)
{
    // Five rows of two cells give ten values in the order A1, D1, A2, D2 up to D5. The positions
    // in that list are what the counts of kept cells refer to: D3 is at 5, A4 at 6, D4 at 7.
    std::string rows;
    for (int r = 1; r <= 5; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                std::to_string(r) + ".788012</v></c><c r=\"D" + std::to_string(r) + "\"><v>" +
                std::to_string(1700 + r) + "</v></c></row>";
    const std::string sheet = sheet_xml(rows);
    const Parts wb = workbook_with_sheet_last(sheet);
    const std::vector<std::string> all = cell_values(sheet);
    auto garble = [&](const std::string& from, const std::string& to) {
        std::string s = sheet;
        // Replaces the first occurrence only, so `from` has to be text that occurs in the sheet
        // and first occurs at the intended place.
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string unconfirmed =
        "Zachowano część z błędną sumą kontrolną, bez potwierdzenia danych: " + SHEET;
    auto cut_from = [&](long long n) {
        // The text means "removed the damaged sheet's data from the first invalid element on",
        // with the number of cells that went.
        return "Usunięto dane uszkodzonego arkusza od pierwszego nieprawidłowego elementu: " + SHEET + " (" +
               std::to_string(n) + " komórek)";
    };
    std::vector<Case> cases;
    struct Garble
    {
        std::string what, from, to;
        size_t kept;  // cells before the first invalid one
    };
    // Each replacement leaves the markup well formed, with the > written as an entity, so an XML
    // parser alone would accept it. Only the meaning of the cells gives the damage away: a
    // reference that is none, rows out of order, a value that is no number, a cell inside a value,
    // or a reference naming another row.
    const Garble garbles[] = {
        {"a garbled cell reference", "r=\"D3\"", "r=\"&gt;-069\"", 5},
        {"a lower row after a higher one", "<row r=\"4\"><c r=\"A4\"", "<row r=\"2\"><c r=\"A2\"", 6},
        {"a number that is none", "<v>3.788012</v>", "<v>3.7x8012</v>", 4},
        {"a cell holding another in its value", "<v>1703</v>", "<v><c r=\"E3\" t=\"s\"><v>9</v></c></v>", 5},
        {"a cell outside its row", "r=\"D4\"", "r=\"D14\"", 7},
    };
    for (const Garble& g : garbles) {
        const std::string damaged = garble(g.from, g.to);
        // With the checksum wrong, cells behind the first invalid one cannot be told from damaged
        // ones, so they go even where they look right. For the garbled D3, cells 0 to 4 stay. The
        // number lost is counted in the damaged markup and not in `all`, because a garble may
        // change how many cells the sheet shows.
        cases.push_back(
            {g.what + ", checksum wrong",
             "a.xlsx",
             stored_with(wb, sheet, damaged),
             SHEET,
             first(all, g.kept),
             {unconfirmed, cut_from(static_cast<long long>(cell_values(damaged).size() - g.kept))}});
    }
    // A garbled name ahead of the cells takes only its element; one behind them marks where
    // the damage begins.
    {
        const std::string views =
            "<sheetViews><sheetView workbookViewId=\"0\"><selection activeCell=\"A1\" "
            "sqref=\"A1\"/></sheetView></sheetViews>";
        // The recorded checksum is that of the sheet with the views, since the only damage meant
        // here is the one attribute name changed afterwards.
        std::string with_views = sheet;
        with_views.insert(with_views.find("<sheetData>"), views);
        std::string damaged = with_views;
        // Same length and still well formed, but no longer an attribute the element may have. It
        // stands before the sheet data, so only that element is given up, counted as 1, and all
        // ten cells stay.
        damaged.replace(damaged.find("sqref"), 5, "sRref");
        cases.push_back({"a garbled attribute ahead of the cells",
                         "a.xlsx",
                         stored_with(workbook_with_sheet_last(with_views), with_views, damaged),
                         SHEET,
                         all,
                         {unconfirmed,
                          "Usunięto zniekształcone elementy opisu uszkodzonego arkusza: " + SHEET + " (1)"}});
        const std::string merges = "<mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells>";
        const std::string with_merges = sheet_xml(rows, merges);
        damaged = with_merges;
        damaged.replace(damaged.find("ref=\"A1:B2"), 3, "rXf");
        // The action is expected with 0 cells: the first invalid element lies behind the sheet
        // data, so no cell is lost, but what stands from that element on is.
        cases.push_back({"a garbled attribute behind the cells",
                         "a.xlsx",
                         stored_with(workbook_with_sheet_last(with_merges), with_merges, damaged),
                         SHEET,
                         all,
                         {unconfirmed, cut_from(0)}});
    }
    // The same faults in a sheet whose checksum holds: the sheet is what its writer made, and
    // only the invalid cell goes.
    {
        const std::string damaged = garble("r=\"D3\"", "r=\"&gt;-069\"");
        std::vector<std::string> kept = all;
        // Position 5 is D3. Only that cell goes, and D4, A5 and the others behind it stay, in
        // contrast to the same garble under a wrong checksum, which takes all from D3 on.
        kept.erase(kept.begin() + 5);
        cases.push_back({"a garbled cell reference, checksum right",
                         "a.xlsx",
                         stored_with(wb, sheet, damaged, true),
                         SHEET,
                         kept,
                         {"Usunięto nieprawidłowe komórki arkusza: " + SHEET + " (1)"}});
    }
    run_cases(cases);
}

// The output of inflating `packed` until it ends or fails.
std::string inflate_all(const std::string& packed, size_t cap)
{
    // The output never grows beyond `cap`, however the damaged stream decodes.
    std::string out(cap, '\0');
    z_stream zs{};
    // Negative window bits select raw deflate, as ZIP entries carry no zlib header or trailer.
    inflateInit2(&zs, -MAX_WBITS);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(cap);
    // The result code is left aside on purpose: on an error zlib has already written what it
    // decoded up to there, and the room left in the buffer tells how much that is.
    inflate(&zs, Z_FINISH);
    out.resize(cap - zs.avail_out);
    inflateEnd(&zs);
    return out;
}

// A large deflated sheet, damaged in its compressed data: whatever is kept is the sheet's own
// cells, whole: its start lies before the first byte the damage garbled, and the rows found
// behind the damage are the sheet's rows of those numbers.
TEST(SalvageDamage, DamagedStreamsKeepOnlyTheSheetsOwnCells)
{
    std::string rows;
    for (int r = 1; r <= 6000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                std::to_string(r * 7919 % 1000003) + "." + std::to_string(r % 97) + "</v></c><c r=\"B" +
                std::to_string(r) + "\" t=\"inlineStr\"><is><t>GENE" + std::to_string(r * 31 % 9973) +
                "</t></is></c></row>";
    const std::string sheet = sheet_xml(rows);
    const std::vector<std::string> all = cell_values(sheet);
    const Parts wb = workbook_with_sheet_last(sheet);
    const std::string zip = build_zip(wb);
    const size_t data = data_of(zip, wb.size() - 1, SHEET);
    const std::string packed = zip.substr(data, directory_at(zip) - data);
    struct Damage
    {
        std::string what;
        size_t at;   // offset in the compressed data
        size_t len;  // bytes overwritten
        char value;  // written there; 0 with len 1 flips one bit instead
    };
    const std::vector<Damage> damages = {
        {"a bit flipped in the first quarter", packed.size() / 4, 1, 0},
        {"a bit flipped in the middle", packed.size() / 2, 1, 0},
        {"a bit flipped near the end", packed.size() * 9 / 10, 1, 0},
        {"a byte inverted", packed.size() * 2 / 3, 1, '\xFF'},
        {"4 KiB zeroed", packed.size() / 3, 4096, '\0'},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::string damaged = zip;
        if (d.len == 1 && d.value == 0)
            damaged[data + d.at] ^= 0x10;
        else
            std::fill(damaged.begin() + static_cast<long>(data + d.at),
                      damaged.begin() + static_cast<long>(data + d.at + d.len), d.value);
        const std::string garbled = inflate_all(damaged.substr(data, packed.size()), sheet.size() * 2);
        size_t first_wrong = 0;
        while (first_wrong < garbled.size() && first_wrong < sheet.size() &&
               garbled[first_wrong] == sheet[first_wrong])
            ++first_wrong;
        TempDir dir;
        RepairReport report;
        const Parts copy = salvage_bytes(dir, "a.xlsx", damaged, report);
        ASSERT_TRUE(report.success);
        ASSERT_TRUE(has_part(copy, SHEET)) << ::testing::PrintToString(report.repaired_actions);
        const std::vector<std::string> kept = cell_values(part_of(copy, SHEET));
        ASSERT_GT(kept.size(), 0u);
        ASSERT_LT(kept.size(), all.size());
        // The cells kept are some of the sheet's, each with its own reference and value, in the
        // sheet's order.
        size_t at = 0;
        for (const std::string& cell : kept) {
            while (at < all.size() && all[at] != cell) ++at;
            ASSERT_LT(at, all.size()) << cell;
            ++at;
        }
        // A stream that ends and whose markup holds throughout is kept whole, unconfirmed, and
        // its first invalid cell shows where the damage begins; otherwise the action names the
        // bytes kept: they end behind a whole cell or row, before the first garbled byte.
        if (report.repaired_actions.size() == 2 &&
            report.repaired_actions[0] ==
                "Zachowano część z błędną sumą kontrolną, bez potwierdzenia danych: " + SHEET) {
            EXPECT_EQ(report.repaired_actions[1],
                      "Usunięto dane uszkodzonego arkusza od pierwszego nieprawidłowego elementu: " + SHEET +
                          " (" + std::to_string(all.size() - kept.size()) + " komórek)");
            continue;
        }
        const std::string prefix = "Zachowano początek uszkodzonej części: " + SHEET + " (";
        size_t bytes = 0;
        for (const std::string& a : report.repaired_actions)
            if (a.rfind(prefix, 0) == 0) bytes = std::stoul(a.substr(prefix.size()));
        ASSERT_GT(bytes, 0u) << ::testing::PrintToString(report.repaired_actions);
        EXPECT_LE(bytes, first_wrong);
        const std::string head = sheet.substr(0, bytes);
        EXPECT_TRUE(head.size() >= 4 && (head.compare(head.size() - 4, 4, "</c>") == 0 ||
                                         head.compare(head.size() - 6, 6, "</row>") == 0))
            << head.substr(head.size() - 20);
    }
}

TEST(SalvageDamage, PartsThatFailLateKeepTheirSoundStart)
{
    const std::string sheet = sheet_xml(value_rows(400));
    const Parts wb = workbook_with_sheet_last(sheet);
    const std::vector<std::string> all = cell_values(sheet);
    const std::string unconfirmed_start = "Zachowano początek uszkodzonej części: " + SHEET + " (";
    std::vector<Case> cases;
    // A stored part whose markup breaks at row 300: the margin before the failure, in bytes of
    // stored data, and the cut to a whole row decide what stays.
    {
        std::string damaged = sheet;
        const size_t broken = damaged.find("<row r=\"300\"");
        damaged[broken + 1] = '<';
        const size_t kept = sheet.substr(0, broken + 1 - kDamageMargin).rfind("</row>") + 6;
        // The rows kept that end within kDamageLead ahead of the failure are not confirmed.
        const size_t near = *first_markup_error(damaged, true) - kDamageLead;
        size_t row = damaged.rfind("<row r=\"", near);
        if (damaged.find("</row>", row) + 6 <= near) row = damaged.find("<row r=\"", near);
        const std::string first_near = damaged.substr(row + 8, damaged.find('"', row + 8) - row - 8);
        cases.push_back({"markup broken late, checksum wrong",
                         "a.xlsx",
                         stored_with(wb, sheet, damaged),
                         SHEET,
                         cell_values(sheet.substr(0, kept) + "</sheetData></worksheet>"),
                         {unconfirmed_start + std::to_string(kept) + " bajtów)",
                          "Niepotwierdzone dane: " + SHEET + ", od wiersza " + first_near,
                          "Odzyskano strukturę XML: " + SHEET}});
    }
    // The only block of a small deflated part is damaged: its start is still kept.
    {
        std::vector<ZipItem> items = items_of(wb);
        const std::string zip = build_zip(items);
        const size_t data = data_of(zip, items.size() - 1, SHEET);
        std::string damaged = zip;
        damaged[data + (directory_at(zip) - data) * 9 / 10] ^= 0x04;
        TempDir dir;
        RepairReport report;
        const Parts copy = salvage_bytes(dir, "a.xlsx", damaged, report);
        const std::vector<std::string> kept = cell_values(part_of(copy, SHEET));
        EXPECT_GT(kept.size(), 0u) << ::testing::PrintToString(report.repaired_actions);
        EXPECT_EQ(kept, first(all, kept.size()));
    }
    run_cases(cases);
}

// The entries of `parts` with the entry of `name` also written a second time, with `data` and a
// CRC-32 that is not theirs, ahead of (`bad_first`) or behind the sound one.
std::string with_bad_copy(const Parts& parts, const std::string& name, const std::string& data,
                          bool bad_first)
{
    std::vector<ZipItem> items;
    // Both entries carry the same name, and their order in the list is the order in the package. A
    // reader that simply takes the first or the last would pick the bad one in one of the two
    // arrangements.
    for (const auto& [n, d] : parts) {
        ZipItem sound{.name = n, .data = d};
        ZipItem bad{.name = n, .data = data, .crc_override = 0x12345678u};
        if (n == name && bad_first) items.push_back(bad);
        items.push_back(sound);
        if (n == name && !bad_first) items.push_back(bad);
    }
    return build_zip(items);
}

TEST(SalvageDamage, DataNoChecksumConfirmsAreKeptOnlyWhenNothingBetterExists)
{
    const Parts wb = sound_workbook_parts();
    const std::string sheet = part_of(wb, SHEET);
    std::string changed = sheet;
    changed.replace(changed.find("12.5"), 4, "12.3");
    const std::vector<std::string> sound_cells = cell_values(sheet);
    const std::string unconfirmed = "Zachowano część z błędną sumą kontrolną, bez potwierdzenia danych: ";
    std::vector<Case> cases;
    {
        std::vector<ZipItem> items = items_of(wb);
        for (ZipItem& item : items)
            if (item.name == SHEET) {
                item.data = changed;
                item.crc_override = 0x12345678u;
            }
        cases.push_back({"the only copy of a sheet",
                         "a.xlsx",
                         build_zip(items),
                         SHEET,
                         cell_values(changed),
                         {unconfirmed + SHEET}});
    }
    cases.push_back({"a sound copy behind it",
                     "a.xlsx",
                     with_bad_copy(wb, SHEET, changed, true),
                     SHEET,
                     sound_cells,
                     {"Pominięto powtórzony wpis ZIP: " + SHEET}});
    cases.push_back({"a sound copy ahead of it",
                     "a.xlsx",
                     with_bad_copy(wb, SHEET, changed, false),
                     SHEET,
                     sound_cells,
                     {"Pominięto powtórzony wpis ZIP: " + SHEET}});
    // Parts the copy can do without or rebuilds are left out rather than kept unconfirmed.
    {
        std::vector<ZipItem> items = items_of(wb);
        for (ZipItem& item : items)
            if (item.name == "xl/styles.xml" || item.name == "[Content_Types].xml")
                item.crc_override = 0x12345678u;
        cases.push_back(
            {"styles and content types unconfirmed",
             "a.xlsx",
             build_zip(items),
             SHEET,
             sound_cells,
             {"Pominięto nieczytelną część: [Content_Types].xml",
              "Pominięto nieczytelną część: xl/styles.xml",
              "Zastąpiono nieczytelne style minimalnymi: xl/styles.xml",
              "Utracono formaty komórek (xl/styles.xml): daty i wartości procentowe będą widoczne "
              "jako zwykłe liczby",
              "Odbudowano brakującą część: [Content_Types].xml"}});
    }
    const std::vector<RepairReport> reports = run_cases(cases);

    // The kinds of the actions, from which the command line lists the losses and the parts kept
    // unconfirmed: a duplicate left out for a sound copy loses nothing.
    using K = ActionKind;
    const std::vector<std::vector<K>> kinds = {{K::unconfirmed},
                                               {K::correction},
                                               {K::correction},
                                               {K::loss, K::loss, K::loss, K::loss, K::correction}};
    ASSERT_EQ(reports.size(), kinds.size());
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::vector<K> got;
        for (const Action& a : reports[i].actions) got.push_back(action_kind(a));
        EXPECT_EQ(got, kinds[i]);
    }
}

TEST(SalvageDamage, StylesCutShortStillHoldEveryFormatTheSheetsUse)
{
    // Two more sheets' worth of cells pointing at formats 1 and 3.
    const std::string sheet = sheet_xml(
        "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45123</v></c>"
        "<c r=\"B1\" s=\"3\"><v>0.25</v></c></row>");
    Parts parts = sound_workbook_parts();
    put_part(parts, SHEET, sheet);
    const std::string styles = part_of(parts, "xl/styles.xml");
    drop_part(parts, "xl/styles.xml");
    parts.emplace_back("xl/styles.xml", styles);
    const std::vector<std::string> cells = {"A1=45123", "B1=0.25"};
    const std::string cut_styles = "xl/styles.xml";
    std::vector<Case> cases;
    {
        const size_t kept = styles.find("<cellXfs");
        cases.push_back(
            {"cut before the cell formats",
             "a.xlsx",
             cut_into_last(parts, kept + 3),
             SHEET,
             cells,
             {REBUILT_LIST, cut_action(cut_styles, kept, styles.size()),
              "Odzyskano strukturę XML: xl/styles.xml",
              "Uzupełniono style o brakujące zbiory: xl/styles.xml (cellXfs)",
              "Uzupełniono ucięte style o domyślne formaty komórek: xl/styles.xml (3)",
              "Utracono formaty komórek (xl/styles.xml): daty i wartości procentowe będą widoczne "
              "jako zwykłe liczby"}});
    }
    {
        const size_t kept = behind(styles, "/>", styles.find("<cellXfs"));
        cases.push_back(
            {"cut behind the first cell format",
             "a.xlsx",
             cut_into_last(parts, kept + 10),
             SHEET,
             cells,
             {REBUILT_LIST, cut_action(cut_styles, kept, styles.size()),
              "Odzyskano strukturę XML: xl/styles.xml",
              "Uzupełniono ucięte style o domyślne formaty komórek: xl/styles.xml (3)",
              "Utracono formaty komórek (xl/styles.xml): daty i wartości procentowe będą widoczne "
              "jako zwykłe liczby"}});
    }
    {
        // Cut inside the styles part's local header: the part is never seen.
        std::vector<ZipItem> items = items_of(parts);
        const std::string zip = build_zip(items);
        cases.push_back(
            {"cut before the styles part",
             "a.xlsx",
             zip.substr(0, local_header_at(zip, items.size() - 1) + 10),
             SHEET,
             cells,
             {REBUILT_LIST, "Pominięto 10 bajtów, których nie dało się przypisać do żadnej części",
              "Dodano minimalne style w miejsce nieodnalezionych: xl/styles.xml",
              "Utracono formaty komórek (xl/styles.xml): daty i wartości procentowe będą widoczne "
              "jako zwykłe liczby"}});
    }
    {
        std::string broken = styles;
        const std::string font = "numFmtId=\"2\" fontId=\"0\"";
        broken.replace(broken.find(font), font.size(), "numFmtId=\"2\" fontId=\"7\"");
        Parts p = parts;
        put_part(p, "xl/styles.xml", broken);
        cases.push_back(
            {"a format pointing at a font that is not there",
             "a.xlsx",
             build_zip(p),
             SHEET,
             cells,
             {"Skierowano na format domyślny odwołania formatów do brakujących elementów: xl/styles.xml (1)",
              "Usunięto odwołania do utraconych formatów komórek: " + SHEET + " (1)"}});
    }
    run_cases(cases);

    // The completed part holds a format for every index the sheet uses, each pointing at
    // members that exist.
    TempDir dir;
    RepairReport report;
    const Parts copy =
        salvage_bytes(dir, "a.xlsx", cut_into_last(parts, styles.find("<cellXfs") + 3), report);
    const std::string done = part_of(copy, "xl/styles.xml");
    ParsedXml parsed = _safe_xml(done);
    long long formats = 0;
    for_each_descendant_element(parsed.root, [&](xmlNode* n) {
        if (is_element(n, NS_MAIN_XLSX, "xf") && is_element(n->parent, NS_MAIN_XLSX, "cellXfs")) ++formats;
    });
    EXPECT_EQ(formats, 4) << done;
}

TEST(SalvageDamage, APackageInFrontIsLeftOut)
{
    // The package in front: another workbook, with a pivot table of its own.
    Parts front = sound_workbook_parts();
    // A part the second workbook lacks, so a list of names taken over from the front package would
    // show it. The 999 in A1 does the same for the sheet, whose name both packages share.
    front.emplace_back("xl/pivotTables/pivotTable1.xml",
                       XML_HEAD + "<pivotTableDefinition xmlns=\"" + NS_S + "\" cacheId=\"1\" name=\"P\"/>");
    put_part(front, SHEET, sheet_xml("<row r=\"1\"><c r=\"A1\"><v>999</v></c></row>"));
    const std::string in_front = build_zip(front);
    const Parts wb = sound_workbook_parts();
    // Built on its own, so the offsets in its directory count from its own start and not from the
    // start of the joined file. The reader has to work out the shift, which is the size of the
    // package in front.
    const std::string zip = build_zip(wb);
    const std::string outside =
        "Pominięto " + std::to_string(in_front.size()) + " bajtów spoza archiwum opisanego w katalogu ZIP";
    struct Front
    {
        std::string what;
        std::string bytes;
        std::vector<std::string> actions;
    };
    // In the last two cases the front package still has a whole directory and end record while the
    // wanted one does not, so the only intact directory in the file describes the wrong package.
    // The list has to be rebuilt from the entries behind it, and the front bytes are still
    // reported by their exact number.
    const Front cases[] = {
        {"a whole package in front", in_front + zip, {outside}},
        {"in front, the directory cut",
         in_front + zip.substr(0, directory_at(zip) + 30),
         {REBUILT_LIST, outside}},
        {"in front, the end record cut", in_front + zip.substr(0, zip.size() - 5), {REBUILT_LIST, outside}},
    };
    for (const Front& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RepairReport report;
        const Parts copy = salvage_bytes(dir, "a.xlsx", c.bytes, report);
        EXPECT_EQ(report.repaired_actions, c.actions);
        EXPECT_EQ(names_of(copy), names_of(wb));
        EXPECT_EQ(cell_values(part_of(copy, SHEET)), cell_values(part_of(wb, SHEET)));
    }
}

TEST(SalvageDamage, RelationshipTargetsNameTheirPartExactly)
{
    struct Target
    {
        std::string what;
        std::string written;
        std::string part;  // the part's name, when it is not word/styles.xml
        std::string exact;
    };
    // The exact form keeps the way the target was written where that is possible: an absolute one
    // stays absolute, with its leading slash. The path that leaves word/ and comes back becomes
    // plain styles.xml, and %20 becomes the space in the part's real name.
    const Target cases[] = {
        {"another letter case", "Styles.xml", "", "styles.xml"},
        {"absolute, another letter case", "/WORD/styles.XML", "", "/word/styles.xml"},
        {"percent-encoded", "media/obraz%201.png", "word/media/obraz 1.png", "media/obraz 1.png"},
        {"from another folder", "../Word/Styles.xml", "", "styles.xml"},
    };
    for (const Target& c : cases) {
        SCOPED_TRACE(c.what);
        Parts parts = sound_document_parts();
        if (!c.part.empty()) parts.emplace_back(c.part, "PNG");
        std::string rels = part_of(parts, "word/_rels/document.xml.rels");
        const std::string type = c.part.empty() ? "styles" : "image";
        rels.insert(rels.rfind("</Relationships>"), "<Relationship Id=\"rId9\" Type=\"" + NS_R + "/" + type +
                                                        "\" Target=\"" + c.written + "\"/>");
        // Takes out the relationship that already names styles.xml correctly, so that the misspelt
        // one is the only one for that part. Otherwise the check for the exact target further down
        // would be met by the old entry.
        if (c.part.empty()) {
            const size_t old = rels.find("Target=\"styles.xml\"");
            if (old != std::string::npos)
                rels.erase(rels.rfind("<Relationship", old),
                           rels.find("/>", old) + 2 - rels.rfind("<Relationship", old));
        }
        put_part(parts, "word/_rels/document.xml.rels", rels);
        TempDir dir;
        RepairReport report;
        const Parts copy = salvage_bytes(dir, "a.docx", build_zip(parts), report);
        const std::string fixed =
            "Poprawiono cel relacji na dokładną nazwę części: word/_rels/document.xml.rels (" + c.written +
            " -> " + c.exact + ")";
        // Looks for the one action instead of comparing the list, so other repairs made to the
        // same package do not matter here.
        EXPECT_NE(std::find(report.repaired_actions.begin(), report.repaired_actions.end(), fixed),
                  report.repaired_actions.end())
            << ::testing::PrintToString(report.repaired_actions);
        const std::string written = part_of(copy, "word/_rels/document.xml.rels");
        EXPECT_NE(written.find("Target=\"" + c.exact + "\""), std::string::npos) << written;
        EXPECT_EQ(written.find("Target=\"" + c.written + "\""), std::string::npos);
    }
}

TEST(SalvageDamage, WhatStrictReadersRefuseIsMendedOrDropped)
{
    const std::string cells = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    auto sheet_with = [&](const std::string& after) {
        Parts parts = sound_workbook_parts();
        put_part(parts, SHEET, sheet_xml(cells, after));
        return build_zip(parts);
    };
    struct Mend
    {
        std::string what;
        std::string after;     // behind the sheet data
        std::string expected;  // behind the sheet data in the copy
        std::vector<std::string> actions;
    };
    // The two halves enclose the sqref value, so the cases differ only in the ranges they put
    // between them.
    const std::string dv = "<dataValidations count=\"1\"><dataValidation type=\"whole\" sqref=\"";
    const std::string dv_end = "\"><formula1>1</formula1></dataValidation></dataValidations>";
    // XFD and 1048576 are a sheet's last column and row, so XFE and row 1048577 lie one beyond,
    // and ZZZZ is further out still. Of two merges sharing a cell, here B2, the earlier stays. The
    // count attribute follows what is left, and a validation without a valid range goes together
    // with its then empty list.
    const Mend mends[] = {
        {"a merge of two ranges",
         "<mergeCells count=\"1\"><mergeCell ref=\"A50:B51 C60:D61\"/></mergeCells>",
         "<mergeCells count=\"2\"><mergeCell ref=\"A50:B51\"/><mergeCell ref=\"C60:D61\"/></mergeCells>",
         {"Podzielono scalenie kilku zakresów: " + SHEET + " (A50:B51 C60:D61)"}},
        {"a merge outside the sheet",
         "<mergeCells count=\"2\"><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"XFD1:XFE2\"/></mergeCells>",
         "<mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells>",
         {"Usunięto nieprawidłowe scalenie komórek: " + SHEET + " (XFD1:XFE2)"}},
        {"a merge over an earlier one",
         "<mergeCells count=\"2\"><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"B2:C3\"/></mergeCells>",
         "<mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells>",
         {"Usunięto nieprawidłowe scalenie komórek: " + SHEET + " (B2:C3)"}},
        {"a validation with an invalid range",
         dv + "A1:A10 ZZZZ1" + dv_end,
         dv + "A1:A10" + dv_end,
         {"Usunięto nieprawidłowe zakresy sprawdzania poprawności danych: " + SHEET + " (A1:A10 ZZZZ1)"}},
        {"a validation outside the sheet",
         dv + "A1048577" + dv_end,
         "",
         {"Usunięto sprawdzanie poprawności danych bez prawidłowego zakresu: " + SHEET + " (A1048577)"}},
    };
    for (const Mend& m : mends) {
        SCOPED_TRACE(m.what);
        TempDir dir;
        RepairReport report;
        const Parts copy = salvage_bytes(dir, "a.xlsx", sheet_with(m.after), report);
        EXPECT_EQ(report.repaired_actions, m.actions);
        const std::string sheet = part_of(copy, SHEET);
        const size_t data_end = behind(sheet, "</sheetData>");
        // Compares the exact text between the sheet data and the closing tag, so leftovers such as
        // an empty list or an old count would show.
        EXPECT_EQ(sheet.substr(data_end, sheet.rfind("</worksheet>") - data_end), m.expected);
    }

    // A main part that is empty or only white space: the workbook is rebuilt from its sheets,
    // the document with an empty body.
    std::vector<Case> cases;
    {
        // The sheet itself is untouched, so its cells must all come back once the workbook part is
        // rebuilt around it. The 1 in the action is the number of sheets found.
        Parts parts = sound_workbook_parts();
        put_part(parts, "xl/workbook.xml", "");
        cases.push_back({"an empty workbook",
                         "a.xlsx",
                         build_zip(parts),
                         SHEET,
                         cell_values(part_of(parts, SHEET)),
                         {"Usunięto część z nieodzyskiwalnym XML: xl/workbook.xml",
                          "Odbudowano skoroszyt z arkuszy obecnych w pakiecie: xl/workbook.xml (1)"}});
        Parts doc = sound_document_parts();
        // White space holds no root element, so it is treated like an empty part. The document has
        // no other part to rebuild its text from, and the copy therefore has no paragraphs at all.
        put_part(doc, "word/document.xml", "  \n ");
        cases.push_back({"a document of white space",
                         "a.docx",
                         build_zip(doc),
                         "word/document.xml",
                         {},
                         {"Usunięto część z nieodzyskiwalnym XML: word/document.xml",
                          "Odbudowano pusty dokument w miejsce utraconego: word/document.xml"}});
    }
    run_cases(cases);
}

}  // namespace

// Where the scan's budget for damaged entries stops the reading of one, an action names it and
// the part is taken as cut off there: it keeps its whole records before that point.
TEST(SalvageDamage, ABudgetThatStopsAReadSaysSoAndCutsThePartThere)
{
    // About 150,000 bytes of rows, well over twice the budget of 65,536, so the read has to stop
    // inside the sheet, some 1,340 rows in.
    const std::string sheet = sheet_xml(value_rows(3000, ".25"));
    std::vector<ZipItem> items = items_of(workbook_with_sheet_last(sheet));
    // The wrong checksum makes the entry a damaged one, and only the reading of such entries is
    // charged to the budget.
    items.back().crc_override = 1;  // the data come out other than recorded
    items.back().size_override = 7;
    TempDir dir;
    const std::string path = (dir / "a.xlsx").string();
    write_file(path, build_zip(items));

    constexpr uint64_t kBudget = 64 << 10;
    const RepairReport report = salvage(path, "", nullptr, kBudget);
    ASSERT_TRUE(report.success);
    // The recorded size is wrong too, so the action names no size beside what was kept.
    const size_t whole = sheet.rfind("</row>", kBudget) + 6;
    EXPECT_EQ(report.repaired_actions,
              (std::vector<std::string>{"Przerwano odczyt części po osiągnięciu limitu ocalania: " + SHEET,
                                        "Zachowano początek uciętej części: " + SHEET + " (" +
                                            std::to_string(whole) + " bajtów)",
                                        "Odzyskano strukturę XML: " + SHEET}));
    const std::vector<std::string> kept = cell_values(ZipArchive(report.output_path).read(SHEET));
    const std::vector<std::string> all = cell_values(sheet);
    // Guards the comparison below, which an empty or very short result would also pass. Fewer
    // cells than the sheet has shows that the budget did stop the read.
    ASSERT_GT(kept.size(), 100u);
    ASSERT_LT(kept.size(), all.size());
    EXPECT_EQ(kept, first(all, kept.size()));
}
