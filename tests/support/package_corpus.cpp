/*
 * Builds labelled test inputs in memory: package_corpus returns zipped workbooks and documents,
 * sound and damaged, and part_corpus returns single XML parts together with the part name they
 * stand for. The usual route is to copy the sound parts, change one thing in the parts or in a
 * ZipItem field, and zip the result with build_zip. sheet, cells and rels supply the XML text for
 * changed parts. Several steps pick a part by position or edit text by exact match, so the order
 * and wording of the sound parts matter here.
 */
#include "tests/support/package_corpus.h"

#include <utility>

#include "tests/support/zip_builder.h"

namespace ostrevo::test {

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

constexpr const char* DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string NS_S = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string NS_PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships";
const std::string REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

const std::string SHEET1 = "xl/worksheets/sheet1.xml";

std::string sheet(const std::string& body)
{
    // The parentheses are needed because DECL is a char pointer and cannot be added to a string
    // literal; the right-hand side has to become a std::string first.
    return DECL + ("<worksheet xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R + "\">") + body + "</worksheet>";
}

// Fills a block from A1 with the value row times zero-based column, so cells(4, 3) covers A1:C4
// and C4 holds 8. Column names are a single letter, so cols must not go beyond 26.
std::string cells(int rows, int cols)
{
    std::string s = "<sheetData>";
    for (int r = 1; r <= rows; ++r) {
        s += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < cols; ++c) {
            const std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r);
            s += "<c r=\"" + ref + "\"><v>" + std::to_string(r * c) + "</v></c>";
        }
        s += "</row>";
    }
    return s + "</sheetData>";
}

// (id, type, target, mode) where mode is "" or "External".
std::string rels(const std::vector<std::vector<std::string>>& list)
{
    std::string s = DECL + ("<Relationships xmlns=\"" + NS_PKG_REL + "\">");
    for (const auto& r : list) {
        s += "<Relationship Id=\"" + r[0] + "\" Type=\"" + REL_TYPE + r[1] + "\" Target=\"" + r[2] + "\"";
        // A row of three items gets no TargetMode at all; a fourth item is written as it stands.
        // Values are not escaped, so they must already be fit for an attribute.
        if (r.size() > 3) s += " TargetMode=\"" + r[3] + "\"";
        s += "/>";
    }
    return s + "</Relationships>";
}

// Gives the first match, or items.size() when the name is absent. Callers index with the result
// directly, so they must ask for names that exist.
size_t index_of(const std::vector<ZipItem>& items, const std::string& name)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].name == name) return i;
    return items.size();
}

// A workbook with a table on its sheet, shared strings and a defined name.
Parts workbook_with_table()
{
    Parts p = sound_workbook_parts();
    put_part(p, SHEET1,
             sheet("<dimension ref=\"A1:C4\"/>" + cells(4, 3) +
                   "<tableParts count=\"1\"><tablePart r:id=\"rId1\"/></tableParts>"));
    // The relationship id must match the r:id of the tablePart above, and the target is relative
    // to the sheet's folder, so it resolves to xl/tables/table1.xml.
    put_part(p, "xl/worksheets/_rels/sheet1.xml.rels", rels({{"rId1", "table", "../tables/table1.xml"}}));
    put_part(p, "xl/tables/table1.xml",
             DECL + ("<table xmlns=\"" + NS_S +
                     "\" id=\"1\" name=\"Tabela1\" displayName=\"Tabela1\" ref=\"A1:C4\">"
                     "<autoFilter ref=\"A1:C4\"/><tableColumns count=\"3\"><tableColumn id=\"1\" name=\"A\"/>"
                     "<tableColumn id=\"2\" name=\"B\"/><tableColumn id=\"3\" name=\"C\"/></tableColumns>"
                     "</table>"));
    // Shared strings go in last on purpose of position: the corpus functions fetch the table as
    // the second part from the end, so a part added after this one would make them pick the wrong
    // text.
    put_part(
        p, "xl/sharedStrings.xml",
        DECL + ("<sst xmlns=\"" + NS_S + "\" count=\"1\" uniqueCount=\"1\"><si><t>Kwota</t></si></sst>"));
    return p;
}

}  // namespace

std::string forged_size_workbook()
{
    std::vector<ZipItem> items = items_of(sound_workbook_parts());
    // Method 0 stores the sheet without compression, so the true compressed and uncompressed sizes
    // are equal before the forging below.
    items[index_of(items, SHEET1)].method = 0;
    std::string zip = build_zip(items);
    // The sheet's central-directory record: its compressed and uncompressed sizes.
    const std::string record = std::string("PK\x01\x02", 4);
    for (size_t at = zip.find(record); at != std::string::npos; at = zip.find(record, at + 4)) {
        // The name follows the 46 fixed bytes of a record. Checking it skips the other parts'
        // records and chance matches of the signature inside data.
        if (zip.compare(at + 46, SHEET1.size(), SHEET1) != 0) continue;
        // Both sizes are little-endian and become 0xF0000000 and 0xF7FFFFFF, close to 4 GiB but
        // below the 0xFFFFFFFF that refers readers to ZIP64 fields. Eight bytes replace eight, so
        // the offsets in the archive stay valid, and the local header keeps the true sizes.
        zip.replace(at + 20, 8, std::string("\x00\x00\x00\xf0\xff\xff\xff\xf7", 8));
        break;
    }
    return zip;
}

std::vector<CorpusPackage> package_corpus()
{
    std::vector<CorpusPackage> out;
    auto add = [&](std::string label, const std::string& suffix, std::string bytes) {
        out.push_back({std::move(label), suffix, std::move(bytes)});
    };
    auto add_book = [&](std::string label, const Parts& parts) {
        add(std::move(label), ".xlsx", build_zip(parts));
    };
    auto add_doc = [&](std::string label, const Parts& parts) {
        add(std::move(label), ".docx", build_zip(parts));
    };

    const Parts book = sound_workbook_parts();
    const Parts doc = sound_document_parts();
    // Parts are also picked by position: book[0] is used as the content types, book[4] as the
    // sheet, book[5] as the styles and doc[2] as the main document. Reordering the sound parts
    // would quietly damage the wrong one.
    const std::string sheet1 = book[4].second;

    // Sound packages.
    add_book("sound-workbook", book);
    add_book("sound-workbook-table", workbook_with_table());
    add_doc("sound-document", doc);
    // A lambda called on the spot lets a case edit its own copy of the items; book stays as it was
    // for the cases that follow.
    add("sound-workbook-stored", ".xlsx", [&] {
        std::vector<ZipItem> items = items_of(book);
        for (auto& item : items) item.method = 0;
        return build_zip(items);
    }());
    // ZIP64 records are forced although the archive is far too small to need them, so a reader's
    // ZIP64 path runs on sound data.
    add("sound-workbook-zip64-comment", ".xlsx",
        build_zip(items_of(book), {.comment = "c", .force_zip64 = true}));
    add("sound-workbook-utf8-name", ".xlsx", [&] {
        std::vector<ZipItem> items = items_of(book);
        items.push_back(ZipItem{.name = "xl/media/żółw.bin", .data = "bytes", .utf8_flag = true});
        items.push_back(ZipItem{.name = "docProps/", .data = ""});
        return build_zip(items);
    }());

    // Container damage.
    add("duplicate-entries", ".xlsx", [&] {
        std::vector<ZipItem> items = items_of(book);
        // Two kinds of duplicate: the second styles entry differs from the first and is broken,
        // while the second sheet entry is an exact copy.
        items.push_back(ZipItem{.name = "xl/styles.xml", .data = "<broken"});
        const ZipItem sheet_again = items[4];
        items.push_back(sheet_again);
        return build_zip(items);
    }());
    struct EntryDamage
    {
        const char* label;
        std::string part;
        // A plain function pointer, so the lambdas in the table below cannot capture anything.
        void (*damage)(ZipItem&);
    };
    const EntryDamage entry_damage[] = {
        {"bad-crc-sheet", SHEET1, [](ZipItem& i) { i.crc_override = 1234; }},
        {"bad-crc-workbook", "xl/workbook.xml", [](ZipItem& i) { i.crc_override = 1; }},
        {"bad-local-signature", "xl/styles.xml", [](ZipItem& i) { i.bad_local_signature = true; }},
        {"local-name-differs", "xl/styles.xml", [](ZipItem& i) { i.local_name = "xl/other.xml"; }},
        {"unknown-method", "xl/styles.xml", [](ZipItem& i) { i.method = 12; }},
        {"encrypted-entry", "xl/styles.xml", [](ZipItem& i) { i.encrypted_flag = true; }},
        {"cut-deflate-stream", SHEET1,
         [](ZipItem& i) { i.raw_compressed = std::string("\xed\xbd\x07\x60", 4); }},
    };
    for (const auto& d : entry_damage) {
        // The items are built afresh for each case, so one kind of damage does not carry over into
        // the next.
        std::vector<ZipItem> items = items_of(book);
        d.damage(items[index_of(items, d.part)]);
        add(d.label, ".xlsx", build_zip(items));
    }
    // An encrypted entry behind one whose CRC fails: the analysis stops at the CRC failure.
    add("encrypted-behind-crc-error", ".xlsx", [&] {
        std::vector<ZipItem> items = items_of(book);
        items[index_of(items, "xl/workbook.xml")].crc_override = 5;
        items[index_of(items, "xl/styles.xml")].encrypted_flag = true;
        return build_zip(items);
    }());
    add("truncated-directory", ".xlsx", build_zip(items_of(book), {.truncate_central_directory = true}));
    add("forged-sizes", ".xlsx", forged_size_workbook());
    // Begins with the signature of a local header but has no end record, so a check of the first
    // four bytes alone would take it for a ZIP.
    add("not-a-zip", ".xlsx", "PK\x03\x04 this is not a package");
    add("empty-archive", ".xlsx", build_zip(Parts{}));

    // Missing and broken parts.
    auto without = [](Parts p, const std::string& name) {
        // The parts arrive by value, so this and the next helper change a copy. That keeps book
        // and doc intact and lets calls be nested, as calc-chain does.
        drop_part(p, name);
        return p;
    };
    auto with = [](Parts p, const std::string& name, const std::string& content) {
        put_part(p, name, content);
        return p;
    };
    add_book("missing-package-rels", without(book, "_rels/.rels"));
    add_book("missing-workbook", without(book, "xl/workbook.xml"));
    add_book("missing-content-types", without(book, "[Content_Types].xml"));
    add_book("missing-styles", without(book, "xl/styles.xml"));
    // Cutting the text in half leaves elements open, so the XML ends before its root is closed.
    add_book("truncated-sheet", with(book, SHEET1, sheet1.substr(0, sheet1.size() / 2)));
    add_book("empty-sheet-part", with(book, SHEET1, ""));
    add_book("garbage-styles", with(book, "xl/styles.xml", "\x01\x02 not xml at all <<<"));
    // sheet declares the default namespace and r, but not x, so the text is well-formed except for
    // its namespaces.
    add_book("unbound-prefix", with(book, SHEET1, sheet("<x:sheetData/>")));
    add_book("text-behind-root", with(book, "xl/styles.xml", book[5].second + "trailing"));
    // The length is given because the text contains zero bytes, at which a plain literal would
    // stop. The ten bytes are a little-endian byte order mark and "<w/>" in UTF-16.
    add_book("utf16-sheet", with(book, SHEET1, std::string("\xff\xfe<\0w\0/\0>\0", 10)));
    // The document type has to stand between the XML declaration and the root, so a new
    // declaration is written first and the one that sheet adds is cut off by its length.
    add_book(
        "declared-entity",
        with(book, SHEET1,
             "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY e \"9\">]>" +
                 sheet("<dimension ref=\"A1:Z9\"/><sheetData><row r=\"1\"><c r=\"A1\"><v>&e;</v></c></row>"
                       "</sheetData>")
                     .substr(std::string(DECL).size())));
    add_doc("broken-document", with(doc, "word/document.xml", doc[2].second.substr(0, 120)));
    add_doc("missing-document", without(doc, "word/document.xml"));

    // Worksheet structures and counts.
    const std::string j20 = cells(20, 10);
    // The data ends at J20, so this filter range reaches past it in both directions.
    add_book("filter-beyond-data", with(book, SHEET1, sheet(j20 + "<autoFilter ref=\"A1:Z9000\"/>")));
    // The split is at row 60 while the data has 20 rows.
    add_book("bad-freeze-pane",
             with(book, SHEET1,
                  sheet("<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"60\" state=\"frozen\"/>"
                        "<selection pane=\"bottomLeft\"/></sheetView></sheetViews>" +
                        j20)));
    // The count agrees with the three children, but just the first is a proper merge: C3 is a
    // single cell and D1:D0 names row zero.
    add_book("bad-merges",
             with(book, SHEET1,
                  sheet(j20 + "<mergeCells count=\"3\"><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"C3\"/>"
                              "<mergeCell ref=\"D1:D0\"/></mergeCells>")));
    add_book("bad-dimension", with(book, SHEET1, sheet("<dimension ref=\"A1:XX99999\"/>" + j20)));
    // Three parts change together: the chain itself, the workbook relationship that leads to it,
    // and its content type. The last 8 characters of the content types are taken to be the closing
    // tag, which is cut off and written again after the new entry, so that text must end exactly
    // there.
    add_book(
        "calc-chain",
        with(with(with(book, "xl/calcChain.xml",
                       DECL + ("<calcChain xmlns=\"" + NS_S + "\"><c r=\"A1\"/></calcChain>")),
                  "xl/_rels/workbook.xml.rels",
                  rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                        {"rId2", "styles", "styles.xml"},
                        {"rId3", "calcChain", "calcChain.xml"}})),
             "[Content_Types].xml",
             book[0].second.substr(0, book[0].second.size() - 8) +
                 "<Override PartName=\"/xl/calcChain.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>"
                 "</Types>"));
    {
        std::string styles = book[5].second;
        // The 19 is the length of the searched text. If the sound styles no longer contained it,
        // find would give npos and replace would throw, so a change there shows up at once.
        styles.replace(styles.find("<cellXfs count=\"2\">"), 19, "<cellXfs count=\"7\">");
        add_book("style-count-mismatch", with(book, "xl/styles.xml", styles));
    }
    {
        Parts t = workbook_with_table();
        std::string table = t[t.size() - 2].second;
        // Nine characters give way to a longer value that is not a number; the three columns
        // themselves stay.
        table.replace(table.find("count=\"3\""), 9, "count=\"abc\"");
        put_part(t, "xl/tables/table1.xml", table);
        add_book("table-count-unreadable", t);
    }
    // Four faults in one sheet: a range without its end, a count of 5 for one child, a column
    // beyond the last one a worksheet has, and a cell in row zero.
    add_book(
        "invalid-refs",
        with(book, SHEET1,
             sheet(j20 + "<conditionalFormatting sqref=\"A1:\"><cfRule type=\"expression\" priority=\"1\">"
                         "<formula>A1&gt;0</formula></cfRule></conditionalFormatting>"
                         "<dataValidations count=\"5\"><dataValidation sqref=\"ZZZZ1\"/></dataValidations>"
                         "<hyperlinks><hyperlink ref=\"A0\" r:id=\"rId9\"/></hyperlinks>")));
    add_book("deep-nesting", with(book, SHEET1, [] {
                 std::string s = sheet(cells(2, 2) + "<extLst>");
                 std::string open, close;
                 for (int i = 0; i < 2000; ++i) open += "<ext>", close += "</ext>";
                 // The body leaves extLst open, so the closing root tag, 12 characters long, is
                 // replaced by the 2000 nested pairs, the missing end tag and the root's end.
                 s.replace(s.rfind("</worksheet>"), 12, open + close + "</extLst></worksheet>");
                 return s;
             }()));

    // Relationships.
    add_book("dangling-relationships",
             with(book, "xl/_rels/workbook.xml.rels",
                  rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                        {"rId2", "styles", "styles.xml"},
                        {"rId3", "theme", "theme/theme1.xml"},
                        {"rId4", "hyperlink", "https://example.invalid/", "External"},
                        {"rId5", "image", ""}})));
    // Targets resolve from the word folder, so the last one leads up and back down to
    // word/header1.xml.
    add_doc("dangling-document-relationships", with(doc, "word/_rels/document.xml.rels",
                                                    rels({{"rId1", "styles", "styles.xml"},
                                                          {"rId2", "settings", "settings.xml"},
                                                          {"rId3", "comments", "comments.xml"},
                                                          {"rId4", "header", "../word/header1.xml"}})));
    add_book("broken-rels", with(book, "xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id="));
    return out;
}

std::vector<CorpusPart> part_corpus()
{
    std::vector<CorpusPart> out;
    // The prefixes keep labels apart when a workbook and a document contain a part of the same
    // name.
    for (const auto& [name, content] : sound_workbook_parts()) out.push_back({"book-" + name, name, content});
    for (const auto& [name, content] : sound_document_parts()) out.push_back({"doc-" + name, name, content});
    const Parts t = workbook_with_table();
    // Second from the end is the table, because workbook_with_table puts the shared strings in
    // after it.
    out.push_back({"table", "xl/tables/table1.xml", t[t.size() - 2].second});
    const std::string j20 = cells(20, 10);
    // Several corrections meet in one sheet: a dimension smaller than the data up to J20, a split
    // below the last row, a filter beyond the data, and a merge count of 9 for two children, one
    // of them a single cell.
    out.push_back({"sheet-repairs", SHEET1,
                   sheet("<dimension ref=\"A1:B2\"/><sheetViews><sheetView><pane ySplit=\"60\"/></sheetView>"
                         "</sheetViews>" +
                         j20 +
                         "<autoFilter ref=\"A1:Z9000\"/><mergeCells count=\"9\"><mergeCell ref=\"A1\"/>"
                         "<mergeCell ref=\"B1:C2\"/></mergeCells>")});
    // One entity refers to the other twice, so the cell's value expands to "xx", which is no
    // number although the cell type calls for a string index.
    out.push_back({"entities", SHEET1,
                   "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"x\"><!ENTITY b \"&a;&a;\">]>"
                   "<worksheet xmlns=\"" +
                       NS_S +
                       "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>&b;</v></c></row></sheetData>"
                       "</worksheet>"});
    // The "<x>" inside CDATA is text, so a count of child elements must not include it.
    out.push_back(
        {"cdata-comments", "xl/styles.xml",
         "<styleSheet xmlns=\"" + NS_S +
             "\"><!-- c --><?pi x?><fonts count=\"1\"><font><![CDATA[<x>]]></font></fonts></styleSheet>"});
    // Where a part written again from a pass could drift from the serialisation of its tree:
    // prefixes and namespace declarations, escapes, CDATA, comments and instructions inside and
    // outside the root, blank text, empty elements written both ways, characters beyond the
    // basic plane, with every worksheet correction to make and counts to set.
    out.push_back(
        {"rewrite-edges", SHEET1,
         "<?xml version=\"1.0\"?><!--before-->\n<x:worksheet xmlns:x=\"" + NS_S +
             "\" a=\"&lt;&amp;&quot;&#9;&#10;\" xmlns:r=\"urn:r\"><?pi?><x:dimension "
             "ref=\"A1:Z9\"></x:dimension>\n"
             "  <x:sheetViews><x:sheetView><x:pane ySplit=\"99\"/>\n</x:sheetView></x:sheetViews>"
             "<x:sheetData><x:row r=\"2\"><x:c r=\"B2\" r:id=\"1\" t=\"inlineStr\"><x:is><x:t "
             "xml:space=\"preserve\">\xF0\x9F\x98\x80 <![CDATA[<&>]]><![CDATA[]]>&#13;</x:t></x:is></x:c>"
             "</x:row></x:sheetData><x:autoFilter ref=\"\"/><x:mergeCells count=\"7\"><!--m-->"
             "<x:mergeCell ref=\"A1\"/>\n<x:mergeCell ref=\"A1:B2\"></x:mergeCell></x:mergeCells>"
             "<e xmlns=\"\"><dataValidations count=\"2\"><v/></dataValidations></e></x:worksheet>"
             "\n<?after x?>"});
    // One counted element sits inside another, so the counts must be kept apart. The outer one has
    // two child elements against a count of 1 padded with blanks; the inner one has an instruction
    // but no child element, and a count that is not a number.
    out.push_back({"nested-counts", "xl/styles.xml",
                   "<styleSheet xmlns=\"" + NS_S +
                       "\"><cellXfs count=\" 1 \"><xf/><cellStyleXfs count=\"x\"><?p?></cellStyleXfs>"
                       "</cellXfs></styleSheet>"});
    {
        std::string crowded = "<worksheet xmlns=\"" + NS_S + "\"><sheetData/><pageMargins";
        // Runs from a0 to a1000, so the names are distinct and the element stays well-formed.
        for (int i = 0; i < 1001; ++i) crowded += " a" + std::to_string(i) + "=\"1\"";
        out.push_back({"many-attributes", SHEET1, crowded + "/></worksheet>"});
    }
    return out;
}

}  // namespace ostrevo::test
