// The benchmark workbook, built in memory: see bench/workbook.h.
//
// Four sheets of DATA_ROWS_PER_SHEET data rows (23000 by default, about 1,012,000 cells), laid
// out as a spreadsheet program saves them: shared strings with exact count and uniqueCount,
// a styles part with exact collection counts, one dimension per sheet matching its cells, a
// frozen header, sheet filters within the data (with their hidden defined names), a table on
// the second sheet, merges, data validations, conditional formats, plain and shared formulas
// (balanced, without error values), and hyperlinks to the web (through the sheet's
// relationship part) and to other sheets. Every structure the analysis examines is present,
// and none of them is faulty, so the analysis finds nothing and the repair changes nothing.
#include "bench/workbook.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr const char* NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* NS_PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr const char* CT_SHEET = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
constexpr const char* DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

// SHEET_NAMES has this length, and loops in make_sheet's callers, workbook_xml and app_xml run up
// to it, so a new sheet needs a name as well. Sheet indexes are zero-based, while part names,
// sheetId and rId numbers start at 1.
constexpr int SHEETS = 4;
// The markup in make_sheet and workbook_xml also spells this row out as literal text (A3, C3, I3,
// $J$3), so those strings have to move together with this constant.
constexpr int FIRST_DATA_ROW = 3;  // row 1 title, row 2 header
// Counts the columns inside the table and filter range. The letter K is written literally in those
// ranges and has to stay the eleventh column.
constexpr int DATA_COLUMNS = 11;   // A..K; L holds notes, M the merged neighbour
// Position matters: index 0 is the sheet whose total the others show in M1, and index 1 is the one
// that carries the table.
const char* const SHEET_NAMES[SHEETS] = {"Sprzedaż 2023", "Sprzedaż 2024", "Magazyn", "Koszty"};
// The first eleven texts serve both as the header cells of row 2 and as the table's column names,
// which a spreadsheet expects to be equal. The twelfth heads column L, outside the table.
const char* const HEADERS[] = {"Lp.",     "Produkt", "Data",  "Ilość 1", "Ilość 2", "Ilość 3",
                               "Ilość 4", "Ilość 5", "Kwota", "Suma",    "Ocena",   "Uwagi"};
// The eight entries match the `product % 8` in make_sheet. Two of them hold &, < and >, so the
// shared strings need escaping.
const char* const CATEGORIES[] = {"Żółte śruby",   "Łączniki", "Części zamienne", "Narzędzia & akcesoria",
                                  "Farby <wodne>", "Kable",    "Oświetlenie",     "Uszczelki"};
// Bounds the distinct product texts at 5000, however many rows are generated, because a product
// number fixes its category too.
constexpr int PRODUCTS = 5000;
// The text names the threshold that make_sheet uses both in its formula and in its own comparison.
// All three have to agree.
constexpr const char* HIGH = "wysoka (powyżej 5000)";
constexpr const char* LOW = "niska";

// Style indexes into cellXfs.
constexpr int XF_HEADER = 1, XF_DATE = 2, XF_MONEY = 3, XF_LINK = 4, XF_TITLE = 5, XF_NOTE = 6;

// A xorshift generator with a fixed starting state, so each run yields the same sequence. The
// state must not be zero, because shifts and xors of zero stay zero.
struct Rng
{
    uint64_t s = 0x9E3779B97F4A7C15ull;
    // Advances the state by three shift-and-xor steps, then returns bits 11 to 42 of it; the cast
    // drops everything above.
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 11);
    }
};

// Turns a one-based column number into letters. There is no zero digit, hence the n - 1: for 28,
// 27 % 26 = 1 gives B, then 27 / 26 = 1 gives A, so AB. 26 gives Z and stops, since 25 / 26 = 0.
// Zero or less returns an empty string.
std::string col(int n)
{
    std::string s;
    while (n > 0) {
        s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return s;
}

void put_int(std::string& out, long long v)
{
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room. It writes no terminator, so r.ptr marks the end.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Appends the shortest text that reads back as the same double, independent of the locale. Whole
// numbers get no decimal point, and the scientific form is chosen when it is shorter: 44927 stays
// 44927, but 100000 becomes 1e+05.
void put_double(std::string& out, double v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Works byte by byte, which suits UTF-8: the bytes of a multi-byte character are all above the
// ASCII range and fall through to the default. Apostrophes stay as they are, so the result fits
// element text and double-quoted attributes only.
void put_escaped(std::string& out, const std::string& s)
{
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
}

std::string esc(const std::string& s)
{
    std::string out;
    put_escaped(out, s);
    return out;
}

// The quotes are needed in a reference because some names contain a space. An apostrophe inside a
// name would not be doubled, and the result is not yet escaped for XML; callers pass it through
// esc.
std::string quoted_sheet(int sheet) { return std::string("'") + SHEET_NAMES[sheet] + "'"; }

// The shared-string table: every use counts, every distinct text is stored once.
class SharedStrings
{
  public:
    // Returns the zero-based position that a cell stores in place of the text. emplace leaves an
    // existing entry alone, so using a, b, a returns 0, 1, 0, with three uses counted and two
    // items stored.
    int use(const std::string& s)
    {
        ++count_;
        auto [it, fresh] = index_.emplace(s, static_cast<int>(items_.size()));
        if (fresh) items_.push_back(s);
        return it->second;
    }

    // Call this only after the last sheet is built, since both counts and the item list grow with
    // each call of use. Items are written in insertion order because cells refer to them by
    // position.
    std::string xml() const
    {
        std::string out = DECL;
        out += std::string("<sst xmlns=\"") + NS_MAIN + "\" count=\"" + std::to_string(count_) +
               "\" uniqueCount=\"" + std::to_string(items_.size()) + "\">";
        for (const auto& s : items_) {
            // XML readers may drop outer spaces unless told to keep them. The urgent notes from
            // make_sheet, such as " Pilne: … ", begin and end with a space and take this path.
            const bool keep = !s.empty() && (s.front() == ' ' || s.back() == ' ');
            out += keep ? "<si><t xml:space=\"preserve\">" : "<si><t>";
            put_escaped(out, s);
            out += "</t></si>";
        }
        out += "</sst>";
        return out;
    }

    long long count() const { return count_; }

  private:
    long long count_ = 0;
    // items_ gives the order for writing, index_ finds a text's position in it. An entry is added
    // to both or to neither.
    std::vector<std::string> items_;
    std::unordered_map<std::string, int> index_;
};

// Builds one <row> element and keeps the sheet's used bounds.
class RowWriter
{
  public:
    // Opens the row in the caller's string at once, and the destructor closes it. The string is
    // complete only after the writer has gone out of scope, so a second row on the same string
    // must not start before that.
    RowWriter(std::string& out, int row, long long& cells, int& max_col)
        : out_(out), row_(row), cells_(cells), max_col_(max_col)
    {
        out_ += "<row r=\"";
        put_int(out_, row);
        out_ += "\">";
    }
    ~RowWriter() { out_ += "</row>"; }

    // Starts a cell and leaves it open: the caller adds the value and the closing tag. Cells land
    // in the order of the calls and nothing sorts them, so columns have to be written from left to
    // right. Style 0 is the default and a null type means a number, so both attributes are then
    // left out.
    void open(int column, int style, const char* type)
    {
        ++cells_;
        if (column > max_col_) max_col_ = column;
        out_ += "<c r=\"";
        out_ += col(column);
        put_int(out_, row_);
        out_ += '"';
        if (style) {
            out_ += " s=\"";
            put_int(out_, style);
            out_ += '"';
        }
        if (type) {
            out_ += " t=\"";
            out_ += type;
            out_ += '"';
        }
        out_ += '>';
    }

    // Type "s" makes the value an index into the shared strings, as returned by
    // SharedStrings::use, not a number to show.
    void shared(int column, int index, int style = 0)
    {
        open(column, style, "s");
        out_ += "<v>";
        put_int(out_, index);
        out_ += "</v></c>";
    }
    void number(int column, double v, int style = 0)
    {
        open(column, style, nullptr);
        out_ += "<v>";
        put_double(out_, v);
        out_ += "</v></c>";
    }
    // Writes a styled cell without a value, so it closes itself and does not go through open. It
    // still counts as a cell and still widens the used range.
    void empty(int column, int style)
    {
        ++cells_;
        if (column > max_col_) max_col_ = column;
        out_ += "<c r=\"" + col(column) + std::to_string(row_) + "\" s=\"" + std::to_string(style) + "\"/>";
    }
    // A formula cell: `formula` is the escaped element text, or empty for a shared-formula follower.
    void formula(int column, const std::string& f_attrs, const std::string& formula, const std::string& value,
                 const char* type = nullptr, int style = 0)
    {
        open(column, style, type);
        // f_attrs is glued straight onto the tag name, so it has to bring its own leading space.
        // Neither it nor the formula and value are escaped here.
        out_ += "<f" + f_attrs;
        out_ += formula.empty() ? "/>" : ">" + formula + "</f>";
        // The stored result lets a reader show the cell without recalculating, so the caller has
        // to pass exactly what the formula would give.
        out_ += "<v>" + value + "</v></c>";
    }

  private:
    std::string& out_;
    int row_;
    // Both counters belong to make_sheet and run on across all rows of the sheet, which is why
    // they are held by reference.
    long long& cells_;
    int& max_col_;
};

// make_bench_workbook moves xml and rels out into the parts, and reads cells and total while the
// sheets are being built.
struct Sheet
{
    std::string xml;
    std::string rels;  // empty when the sheet has no relationships
    long long cells = 0;
    double total = 0;  // the sum of column J, shown in L1
};

// Builds the data rows, then the two head rows, then wraps both in the worksheet markup. Links,
// merges and relationships are collected during the row loop and written after the cells. Sheet 0
// has to be made first: its total comes back in as first_total for the others. The shared strings
// and the generator carry on from sheet to sheet.
Sheet make_sheet(int index, int data_rows, SharedStrings& sst, Rng& rng, double first_total, bool wide)
{
    Sheet sheet;
    // With 23000 data rows the last one is 3 + 23000 - 1 = 23002.
    const int last_row = FIRST_DATA_ROW + data_rows - 1;
    const std::string last = std::to_string(last_row);
    // A table brings its own filter in table_xml, so this sheet gets no autoFilter element, and
    // workbook_xml leaves out its filter name.
    const bool has_table = index == 1;
    int max_col = 1;

    // A link has either rid, for a web address held in the relationship part, or location, for a
    // cell in this workbook. The other field stays empty and its attribute is not written.
    struct Link
    {
        std::string ref;
        std::string rid;  // external when set
        std::string location;
        std::string display;
    };
    std::vector<Link> links;
    // The title merge stops at K1, which keeps L1 and M1 free for the totals. It also means that
    // the list is never empty.
    std::vector<std::string> merges = {"A1:K1"};
    std::string rels_body;
    // Web links and the table draw from the same counter, because ids must be unique within the
    // sheet's relationship part.
    int next_rid = 1;

    std::string data;
    // An estimate of the bytes per row that saves repeated regrowth of a large string. It is no
    // limit; the string grows if rows turn out longer.
    data.reserve(static_cast<size_t>(data_rows) * 420);
    // Column J of every data row sums to this; L1 shows it.
    double total = 0;
    {
        // Data rows first, so that L1 can carry the total; rows 1 and 2 go in front of them.
        for (int k = 0; k < data_rows; ++k) {
            const int r = FIRST_DATA_ROW + k;
            RowWriter row(data, r, sheet.cells, max_col);
            const std::string rs = std::to_string(r);
            // Rows k = 0, 500, 1000 and so on link to the web, and k = 250, 750 and so on to
            // another sheet, so a row has at most one link. Since k = 0 always qualifies, a sheet
            // with any data has a relationship part.
            const bool web_link = k % 500 == 0;
            const bool sheet_link = k % 500 == 250;
            row.number(1, k + 1, web_link || sheet_link ? XF_LINK : 0);
            if (web_link) {
                const std::string rid = "rId" + std::to_string(next_rid++);
                const std::string url =
                    "https://intranet.example.com/produkty?arkusz=" + std::to_string(index + 1) +
                    "&wiersz=" + rs;
                // The URL contains an ampersand, so it has to be escaped inside the attribute. The
                // id written here is the one that the hyperlink element names in r:id.
                rels_body += "<Relationship Id=\"" + rid + "\" Type=\"" + REL_TYPE + "hyperlink\" Target=\"" +
                             esc(url) + "\" TargetMode=\"External\"/>";
                links.push_back({"A" + rs, rid, "", "Karta produktu"});
            } else if (sheet_link) {
                // The remainder wraps the last sheet round to the first: (3 + 1) % 4 = 0.
                const int other = (index + 1) % SHEETS;
                links.push_back({"A" + rs, "", quoted_sheet(other) + "!A1", SHEET_NAMES[other]});
            }
            // Each row takes eight draws in a fixed order: product, date, five quantities, amount.
            // Adding, dropping or moving a draw changes all later values in this sheet and in the
            // sheets after it.
            const int product = static_cast<int>(rng.next() % PRODUCTS);
            char name[96];
            // The same product number gives the same text each time, so repeats share one string:
            // 13 gives 13 % 8 = 5 and "Produkt 0013 – Kable".
            std::snprintf(name, sizeof name, "Produkt %04d – %s", product, CATEGORIES[product % 8]);
            row.shared(2, sst.use(name));
            // The cell holds a serial day number from 44927 to 45656; only the style makes it
            // appear as a date.
            row.number(3, 44927 + static_cast<int>(rng.next() % 730), XF_DATE);
            long long sum = 0;
            for (int c = 4; c <= 8; ++c) {
                const int q = static_cast<int>(rng.next() % 1000);
                sum += q;
                row.number(c, q);
            }
            // Two decimals from 0.00 to 9999.99, so the amounts fall on both sides of the 5000
            // threshold.
            const double amount = static_cast<double>(rng.next() % 1000000) / 100.0;
            row.number(9, amount, XF_MONEY);
            row.formula(10, "", "SUM(D" + rs + ":H" + rs + ")", std::to_string(sum));
            // Adding whole numbers in a double stays exact here: a row gives at most 5 × 999 =
            // 4995, and a million rows about 5 × 10^9, far below 2^53. The total therefore equals
            // what SUM shows.
            total += static_cast<double>(sum);
            // This has to mirror the IF formula below, including the strict comparison: an amount
            // of exactly 5000 gives LOW in both.
            const std::string grade = amount > 5000 ? HIGH : LOW;
            // The first row holds the formula text and the range of the shared group; the rest
            // only name the group through si="0". A reader shifts the relative reference for each
            // follower, so I3 in row 3 stands for I4 in row 4.
            if (k == 0)
                row.formula(11, " t=\"shared\" ref=\"K" + rs + ":K" + last + "\" si=\"0\"",
                            "IF(I" + rs + "&gt;5000,&quot;" + esc(HIGH) + "&quot;,&quot;" + LOW + "&quot;)",
                            esc(grade), "str");
            else
                row.formula(11, " t=\"shared\" si=\"0\"", "", esc(grade), "str");
            // Rows k = 99, 199 and so on get a note in L merged with an empty cell in M. Every
            // tenth of these, from k = 999, is the urgent kind with outer spaces. The row number
            // and sheet name make each note a distinct string.
            if (k % 100 == 99) {
                const std::string note = (k % 1000 == 999 ? " Pilne: " : "") +
                                         std::string("Uwaga do wiersza ") + rs + " (" + SHEET_NAMES[index] +
                                         ")" + (k % 1000 == 999 ? " " : "");
                row.shared(12, sst.use(note), XF_NOTE);
                row.empty(13, XF_NOTE);
                merges.push_back("L" + rs + ":M" + rs);
            }
        }
    }
    sheet.total = total;

    std::string head;
    {
        // The inner block closes row 1 before row 2 is opened on the same string. These rows are
        // written after the data, so their shared strings get later indexes, which does no harm
        // because cells refer to strings by index.
        RowWriter row(head, 1, sheet.cells, max_col);
        row.shared(1, sst.use(std::string("Zestawienie: ") + SHEET_NAMES[index]), XF_TITLE);
        std::string value;
        put_double(value, total);
        row.formula(12, "", "SUM(J" + std::to_string(FIRST_DATA_ROW) + ":J" + last + ")", value);
        // The other sheets repeat the first sheet's total through a cross-sheet formula. Its
        // stored value is first_total, the same number that the first sheet stored in L1.
        if (index > 0) {
            std::string first;
            put_double(first, first_total);
            row.formula(13, "", esc(quoted_sheet(0)) + "!L1", first);
        }
    }
    {
        RowWriter row(head, 2, sheet.cells, max_col);
        for (int c = 1; c <= 12; ++c) row.shared(c, sst.use(HEADERS[c - 1]), XF_HEADER);
    }

    // The last column comes from the cells really written. With 23000 rows that is M, so
    // A1:M23002, or A1:N23002 when wide. With fewer than 100 rows there are no notes, and the
    // first sheet ends at L while the others reach M through M1.
    const std::string dim = "A1:" + col(wide ? max_col + 1 : max_col) + last;
    // Starts at the header row, as filters and tables expect, and leaves out the notes in L and M.
    // table_xml and workbook_xml build the same range for themselves.
    const std::string data_range = "A2:K" + last;
    std::string& x = sheet.xml;
    x.reserve(head.size() + data.size() + 16384);
    // The worksheet schema fixes the order of the child elements from here on: dimension, views,
    // columns, cells, filter, merges, conditional formats, validations, hyperlinks, margins, table
    // parts. Moving a block makes the sheet invalid.
    x = DECL;
    x += std::string("<worksheet xmlns=\"") + NS_MAIN + "\" xmlns:r=\"" + NS_R + "\">";
    x += "<dimension ref=\"" + dim + "\"/>";
    x += "<sheetViews><sheetView ";
    if (index == 0) x += "tabSelected=\"1\" ";
    // Freezes the title and header rows, so the scrolling pane begins at A3, the first data row.
    x += "workbookViewId=\"0\"><pane ySplit=\"2\" topLeftCell=\"A3\" activePane=\"bottomLeft\" "
         "state=\"frozen\"/>"
         "<selection pane=\"bottomLeft\" activeCell=\"A3\" sqref=\"A3\"/></sheetView></sheetViews>";
    x += "<sheetFormatPr defaultRowHeight=\"15\"/>";
    x += "<cols><col min=\"1\" max=\"1\" width=\"8.7109375\" customWidth=\"1\"/>"
         "<col min=\"2\" max=\"2\" width=\"34.7109375\" customWidth=\"1\"/>"
         "<col min=\"3\" max=\"3\" width=\"10.7109375\" customWidth=\"1\"/>"
         "<col min=\"11\" max=\"11\" width=\"20.7109375\" customWidth=\"1\"/>"
         "<col min=\"12\" max=\"12\" width=\"30.7109375\" customWidth=\"1\"/></cols>";
    x += "<sheetData>";
    x += head;
    x += data;
    x += "</sheetData>";
    // The swap hands the buffer to a temporary that frees it at once; clear() would keep the
    // capacity. The rows are already copied into x, so they need not stay in memory twice.
    std::string().swap(data);
    if (!has_table) x += "<autoFilter ref=\"" + data_range + "\"/>";
    // The count comes from the list itself. With 23000 rows it is 231: 230 notes and the title.
    x += "<mergeCells count=\"" + std::to_string(merges.size()) + "\">";
    for (const auto& m : merges) x += "<mergeCell ref=\"" + m + "\"/>";
    x += "</mergeCells>";
    // dxfId 0 points at the single entry of dxfs in styles_xml. Priorities 1 and 2 keep the two
    // rules of the sheet distinct.
    x += "<conditionalFormatting sqref=\"I3:I" + last +
         "\"><cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" "
         "operator=\"greaterThan\"><formula>9000</formula>"
         "</cfRule></conditionalFormatting>";
    x += "<conditionalFormatting sqref=\"J3:J" + last +
         "\"><cfRule type=\"colorScale\" priority=\"2\"><colorScale><cfvo type=\"min\"/><cfvo type=\"max\"/>"
         "<color rgb=\"FFF8696B\"/><color rgb=\"FF63BE7B\"/></colorScale></cfRule></conditionalFormatting>";
    // The count is typed by hand and has to match the three rules below. damage_largest_sheet
    // searches for this exact opening tag, so a change here needs the same change there.
    x += "<dataValidations count=\"3\">"
         "<dataValidation type=\"date\" operator=\"greaterThan\" allowBlank=\"1\" showInputMessage=\"1\" "
         "showErrorMessage=\"1\" sqref=\"C3:C" +
         last +
         "\"><formula1>36526</formula1></dataValidation>"
         "<dataValidation type=\"whole\" allowBlank=\"1\" showInputMessage=\"1\" showErrorMessage=\"1\" "
         "sqref=\"D3:H" +
         last +
         "\"><formula1>0</formula1><formula2>1000000</formula2></dataValidation>"
         "<dataValidation type=\"decimal\" operator=\"greaterThanOrEqual\" allowBlank=\"1\" "
         "showInputMessage=\"1\" "
         "showErrorMessage=\"1\" sqref=\"I3:I" +
         last +
         "\"><formula1>0</formula1></dataValidation>"
         "</dataValidations>";
    // An empty hyperlinks element is not valid, so it is written only when there are links.
    if (!links.empty()) {
        x += "<hyperlinks>";
        for (const auto& l : links) {
            x += "<hyperlink ref=\"" + l.ref + "\"";
            if (!l.rid.empty()) x += " r:id=\"" + l.rid + "\"";
            if (!l.location.empty()) x += " location=\"" + esc(l.location) + "\"";
            x += " display=\"" + esc(l.display) + "\"/>";
        }
        x += "</hyperlinks>";
    }
    x += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
         "footer=\"0.3\"/>";
    if (has_table) {
        // Taken after all the links have their ids, so the table gets the next free one. The
        // target path is relative to xl/worksheets.
        const std::string rid = "rId" + std::to_string(next_rid++);
        rels_body += "<Relationship Id=\"" + rid + "\" Type=\"" + REL_TYPE +
                     "table\" Target=\"../tables/table1.xml\"/>";
        x += "<tableParts count=\"1\"><tablePart r:id=\"" + rid + "\"/></tableParts>";
    }
    x += "</worksheet>";
    // An empty string tells make_bench_workbook to write no relationship part for this sheet.
    if (!rels_body.empty())
        sheet.rels = std::string(DECL) + "<Relationships xmlns=\"" + NS_PKG_REL + "\">" + rels_body +
                     "</Relationships>";
    return sheet;
}

// The range includes the header row, and last_row must be the same value that make_sheet works
// out, or the table and the cells drift apart. Column ids start at 1, and the names come from the
// same HEADERS entries as the header cells.
std::string table_xml(int last_row)
{
    const std::string ref = "A2:K" + std::to_string(last_row);
    std::string x = DECL;
    x += std::string("<table xmlns=\"") + NS_MAIN +
         "\" id=\"1\" name=\"Tabela1\" displayName=\"Tabela1\" ref=\"" + ref +
         "\" totalsRowShown=\"0\"><autoFilter ref=\"" + ref + "\"/><tableColumns count=\"" +
         std::to_string(DATA_COLUMNS) + "\">";
    for (int c = 0; c < DATA_COLUMNS; ++c)
        x += "<tableColumn id=\"" + std::to_string(c + 1) + "\" name=\"" + esc(HEADERS[c]) + "\"/>";
    x += "</tableColumns><tableStyleInfo name=\"TableStyleMedium2\" showFirstColumn=\"0\" "
         "showLastColumn=\"0\" "
         "showRowStripes=\"1\" showColumnStripes=\"0\"/></table>";
    return x;
}

// Entries refer to each other by position and the counts are typed by hand. Inserting a font, fill
// or format in the middle shifts the indexes behind it, and a new entry needs its count raised.
std::string styles_xml()
{
    std::string x = DECL;
    x += std::string("<styleSheet xmlns=\"") + NS_MAIN + "\">";
    x += "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/></numFmts>";
    const std::string face =
        "<color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/><scheme val=\"minor\"/>";
    x += "<fonts count=\"4\"><font><sz val=\"11\"/>" + face + "</font><font><b/><sz val=\"11\"/>" + face +
         "</font><font><u/><sz val=\"11\"/><color theme=\"10\"/><name val=\"Calibri\"/><family val=\"2\"/>"
         "<scheme val=\"minor\"/></font><font><b/><sz val=\"14\"/>" +
         face + "</font></fonts>";
    // Spreadsheet programs reserve the first two fills for none and gray125, so the header's own
    // fill can only start at index 2.
    x += "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
         "patternType=\"gray125\"/>"
         "</fill><fill><patternFill patternType=\"solid\"><fgColor theme=\"4\" tint=\"0.79998168889431442\"/>"
         "<bgColor indexed=\"64\"/></patternFill></fill></fills>";
    x += "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>";
    x +=
        "<cellStyleXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
        "<xf numFmtId=\"0\" fontId=\"2\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"0\" applyFill=\"0\" "
        "applyBorder=\"0\" applyAlignment=\"0\" applyProtection=\"0\"/></cellStyleXfs>";
    // The order of these seven formats defines the XF_ constants: 0 is the default, 1 the header,
    // and so on up to 6 for notes. The link format names xfId 1, which ties it to the hyperlink
    // cell style below.
    x += "<cellXfs count=\"7\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" "
         "applyFill=\"1\"/>"
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"4\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"0\" fontId=\"2\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>"
         "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" "
         "applyAlignment=\"1\">"
         "<alignment horizontal=\"center\"/></xf>"
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">"
         "<alignment wrapText=\"1\"/></xf></cellXfs>";
    x += "<cellStyles count=\"2\"><cellStyle name=\"Hiperłącze\" xfId=\"1\" builtinId=\"8\"/>"
         "<cellStyle name=\"Normalny\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
    x += "<dxfs count=\"1\"><dxf><font><color rgb=\"FF9C0006\"/></font><fill><patternFill><bgColor "
         "rgb=\"FFFFC7CE\"/>"
         "</patternFill></fill></dxf></dxfs>";
    x += "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium2\" "
         "defaultPivotStyle=\"PivotStyleLight16\"/>";
    x += "</styleSheet>";
    return x;
}

std::string theme_xml()
{
    std::string x = DECL;
    x += "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "name=\"Motyw\"><a:themeElements>"
         "<a:clrScheme name=\"Standard\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
         "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>";
    // Styles refer to theme colours by number, and the schema fixes their order, so these follow
    // dk1 and lt1 and must not be rearranged.
    const char* const colours[][2] = {{"dk2", "44546A"},     {"lt2", "E7E6E6"},     {"accent1", "4472C4"},
                                      {"accent2", "ED7D31"}, {"accent3", "A5A5A5"}, {"accent4", "FFC000"},
                                      {"accent5", "5B9BD5"}, {"accent6", "70AD47"}, {"hlink", "0563C1"},
                                      {"folHlink", "954F72"}};
    for (const auto& c : colours)
        x += std::string("<a:") + c[0] + "><a:srgbClr val=\"" + c[1] + "\"/></a:" + c[0] + ">";
    x +=
        "</a:clrScheme><a:fontScheme name=\"Standard\"><a:majorFont><a:latin typeface=\"Calibri Light\"/>"
        "<a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont><a:minorFont><a:latin typeface=\"Calibri\"/>"
        "<a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont></a:fontScheme><a:fmtScheme "
        "name=\"Standard\">";
    const std::string solid = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
    // The theme schema asks for at least three entries in each of the fill, line, effect and
    // background lists, hence the repeated fill and the loops of three.
    x += "<a:fillStyleLst>" + solid + solid + solid + "</a:fillStyleLst><a:lnStyleLst>";
    for (const char* w : {"6350", "12700", "19050"})
        x += std::string("<a:ln w=\"") + w + "\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\">" + solid +
             "<a:prstDash val=\"solid\"/><a:miter lim=\"800000\"/></a:ln>";
    x += "</a:lnStyleLst><a:effectStyleLst>";
    for (int i = 0; i < 3; ++i) x += "<a:effectStyle><a:effectLst/></a:effectStyle>";
    x += "</a:effectStyleLst><a:bgFillStyleLst>" + solid + solid + solid +
         "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></"
         "a:theme>";
    return x;
}

std::string workbook_xml(int last_row)
{
    std::string x = DECL;
    x += std::string("<workbook xmlns=\"") + NS_MAIN + "\" xmlns:r=\"" + NS_R + "\">";
    x += "<workbookPr defaultThemeVersion=\"166925\"/><bookViews><workbookView xWindow=\"-120\" "
         "yWindow=\"-120\" "
         "windowWidth=\"29040\" windowHeight=\"15720\"/></bookViews><sheets>";
    // These ids rely on make_bench_workbook listing the worksheets first in the workbook's
    // relationships, so that rId1 to rId4 lead to sheets 1 to 4.
    for (int i = 0; i < SHEETS; ++i)
        x += "<sheet name=\"" + esc(SHEET_NAMES[i]) + "\" sheetId=\"" + std::to_string(i + 1) +
             "\" r:id=\"rId" + std::to_string(i + 1) + "\"/>";
    x += "</sheets><definedNames>";
    const std::string last = std::to_string(last_row);
    // A sheet filter is accompanied by a hidden name over the same range, here for example
    // $A$2:$K$23002. localSheetId counts from 0, unlike sheetId above.
    for (int i = 0; i < SHEETS; ++i) {
        if (i == 1) continue;  // the table carries its own filter
        x += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + std::to_string(i) +
             "\" hidden=\"1\">" + esc(quoted_sheet(i)) + "!$A$2:$K$" + last + "</definedName>";
    }
    x += "<definedName name=\"Sumy_2023\">" + esc(quoted_sheet(0)) + "!$J$3:$J$" + last + "</definedName>";
    x += "<definedName name=\"Stawka_VAT\">0.23</definedName>";
    x += "</definedNames><calcPr calcId=\"191029\"/></workbook>";
    return x;
}

// Ids follow the order of the list, starting at rId1, so the order is part of the contract with
// whoever refers to them. Types and targets are written unescaped and must not contain markup
// characters.
std::string rels(const std::vector<std::pair<std::string, std::string>>& type_target)
{
    std::string x = DECL;
    x += std::string("<Relationships xmlns=\"") + NS_PKG_REL + "\">";
    int id = 1;
    for (const auto& [type, target] : type_target)
        x += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"" + type + "\" Target=\"" + target +
             "\"/>";
    x += "</Relationships>";
    return x;
}

// sheet_names holds part paths, not the visible names. The defaults cover relationship parts and
// plain XML; a part with a more specific type needs its own override here, so a new kind of part
// has to be added in this function too.
std::string content_types(const std::vector<std::string>& sheet_names)
{
    std::string x = DECL;
    x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    auto over = [&](const std::string& part, const std::string& type) {
        // Part names in this list begin with a slash, while the entry names in the package do not,
        // so it is added here.
        x += "<Override PartName=\"/" + part + "\" ContentType=\"" + type + "\"/>";
    };
    over("xl/workbook.xml", std::string(CT_SHEET) + "sheet.main+xml");
    for (const auto& s : sheet_names) over(s, std::string(CT_SHEET) + "worksheet+xml");
    over("xl/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml");
    over("xl/styles.xml", std::string(CT_SHEET) + "styles+xml");
    over("xl/sharedStrings.xml", std::string(CT_SHEET) + "sharedStrings+xml");
    over("xl/tables/table1.xml", std::string(CT_SHEET) + "table+xml");
    over("docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
    over("docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
    x += "</Types>";
    return x;
}

// The timestamps are constants, not the current time, so that the part is identical in every run.
std::string core_xml()
{
    return std::string(DECL) +
           "<cp:coreProperties "
           "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
           "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<dc:creator>Dział Analiz</dc:creator><cp:lastModifiedBy>Dział Analiz</cp:lastModifiedBy>"
           "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-01-15T08:00:00Z</dcterms:created>"
           "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2024-03-01T12:00:00Z</dcterms:modified>"
           "</cp:coreProperties>";
}

// The sheet count appears twice and has to match the number of titles listed after it; all three
// come from SHEETS and SHEET_NAMES.
std::string app_xml()
{
    std::string x = DECL;
    x += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
         "<DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop><HeadingPairs><vt:vector size=\"2\" "
         "baseType=\"variant\"><vt:variant><vt:lpstr>Arkusze</vt:lpstr></vt:variant><vt:variant><vt:i4>" +
         std::to_string(SHEETS) +
         "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"" +
         std::to_string(SHEETS) + "\" baseType=\"lpstr\">";
    for (const char* n : SHEET_NAMES) x += "<vt:lpstr>" + esc(n) + "</vt:lpstr>";
    x += "</vt:vector></TitlesOfParts><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
         "<HyperlinksChanged>false</HyperlinksChanged></Properties>";
    return x;
}

// Replaces the first `from` in `text` by `to`; the benchmark's own markup always holds it.
void replace_first(std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    // Ends the whole process with status 1, so a run cannot go on with a workbook that lacks the
    // damage it was asked for.
    if (at == std::string::npos) {
        std::fprintf(stderr, "gen_workbook: no '%s' to damage\n", from.c_str());
        std::exit(1);
    }
    text.replace(at, from.size(), to);
}

// Damages the largest worksheet so that both the worksheet repair and the count repair must
// edit it: a wrong dimension, a filter over the bounds, merges past the sheet's limits with the
// merge count left as it was, and a wrong validation count. Returns the sheet's name.
std::string damage_largest_sheet(std::vector<std::pair<std::string, std::string>>& parts,
                                 const std::vector<std::string>& sheet_names)
{
    // Points into an element of parts, which stays valid because nothing is added to or removed
    // from the vector here. The strict comparison keeps the earlier sheet when two have the same
    // size.
    std::string* largest = nullptr;
    std::string name;
    for (auto& [part, content] : parts)
        for (const std::string& sheet : sheet_names)
            if (part == sheet && (!largest || content.size() > largest->size())) {
                largest = &content;
                name = part;
            }
    std::string& x = *largest;
    const size_t dim = x.find("<dimension ref=\"");
    // Replaces everything from the start of the element up to its closing quote, so the remaining
    // "/> still ends it properly. The range A1:B2 is far smaller than the cells present.
    x.replace(dim, x.find("\"/>", dim) - dim, "<dimension ref=\"A1:B2");
    const size_t filter = x.find("<autoFilter ref=\"");
    // The sheet with the table has no filter of its own. It then gets one right after the cells,
    // the place where make_sheet puts it on the other sheets.
    if (filter == std::string::npos) {
        replace_first(x, "</sheetData>", "</sheetData><autoFilter ref=\"A1:XFD1048576\"/>");
    } else {
        x.replace(filter, x.find("\"/>", filter) - filter, "<autoFilter ref=\"A1:XFD1048576");
    }
    const size_t merges = x.find("<mergeCells count=\"");
    const size_t merges_end = x.find(">", merges) + 1;
    // XFD1048576 is the last cell of a sheet, so the first merge lies below the last row and the
    // second to the right of the last column. The third covers one cell only. The count in the
    // opening tag is not touched.
    x.insert(merges_end,
             "<mergeCell ref=\"A1048577:B1048578\"/><mergeCell ref=\"XFE1:XFF2\"/><mergeCell ref=\"C5\"/>");
    replace_first(x, "<dataValidations count=\"3\">", "<dataValidations count=\"5\">");
    return name;
}

}  // namespace

namespace ostrevo::bench {

BenchWorkbook make_bench_workbook(int data_rows, bool damaged)
{
    return make_bench_workbook(data_rows, damaged ? BenchDamage::largest_sheet : BenchDamage::none);
}

// Builds the sheets first, because the shared strings and totals are known only then, and turns
// them into named parts next. Damage is applied last, to finished text. data_rows is not checked
// here; gen_workbook admits 1 to 1000000, and the upper end gives last row 1000002, still within
// the 1048576 rows of a sheet.
BenchWorkbook make_bench_workbook(int data_rows, BenchDamage damage)
{
    const int last_row = FIRST_DATA_ROW + data_rows - 1;

    // One table and one generator serve all sheets: product texts are shared between sheets, and
    // each sheet continues the random sequence where the previous one stopped.
    SharedStrings sst;
    Rng rng;
    std::vector<Sheet> sheets;
    double first_total = 0;
    long long cells = 0;
    for (int i = 0; i < SHEETS; ++i) {
        sheets.push_back(
            make_sheet(i, data_rows, sst, rng, first_total, damage == BenchDamage::wide_dimensions));
        // Has to be set before the next pass, because sheets 1 to 3 store this value as the result
        // of their M1 formula.
        if (i == 0) first_total = sheets[0].total;
        cells += sheets.back().cells;
    }

    // Parts in the order a spreadsheet program stores them.
    std::vector<std::pair<std::string, std::string>> parts;
    // The same paths serve as content type overrides, as part names and as the lookup in
    // damage_largest_sheet, which compares them for equality.
    std::vector<std::string> sheet_names;
    for (int i = 0; i < SHEETS; ++i)
        sheet_names.push_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml");
    parts.emplace_back("[Content_Types].xml", content_types(sheet_names));
    parts.emplace_back("_rels/.rels",
                       rels({{std::string(REL_TYPE) + "officeDocument", "xl/workbook.xml"},
                             {"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                              "core-properties",
                              "docProps/core.xml"},
                             {std::string(REL_TYPE) + "extended-properties", "docProps/app.xml"}}));
    parts.emplace_back("xl/workbook.xml", workbook_xml(last_row));
    std::vector<std::pair<std::string, std::string>> wb_rels;
    for (int i = 0; i < SHEETS; ++i)
        wb_rels.emplace_back(std::string(REL_TYPE) + "worksheet",
                             "worksheets/sheet" + std::to_string(i + 1) + ".xml");
    // Following the four worksheets, these become rId5, rId6 and rId7. Putting them in front would
    // break the sheet ids in workbook_xml.
    wb_rels.emplace_back(std::string(REL_TYPE) + "theme", "theme/theme1.xml");
    wb_rels.emplace_back(std::string(REL_TYPE) + "styles", "styles.xml");
    wb_rels.emplace_back(std::string(REL_TYPE) + "sharedStrings", "sharedStrings.xml");
    parts.emplace_back("xl/_rels/workbook.xml.rels", rels(wb_rels));
    // Moving avoids a second copy of the largest strings. Cell counts and the first total have
    // already been read, and rels is left intact for the next loop.
    for (int i = 0; i < SHEETS; ++i) parts.emplace_back(sheet_names[i], std::move(sheets[i].xml));
    for (int i = 0; i < SHEETS; ++i)
        if (!sheets[i].rels.empty())
            parts.emplace_back("xl/worksheets/_rels/sheet" + std::to_string(i + 1) + ".xml.rels",
                               std::move(sheets[i].rels));
    parts.emplace_back("xl/theme/theme1.xml", theme_xml());
    parts.emplace_back("xl/styles.xml", styles_xml());
    parts.emplace_back("xl/sharedStrings.xml", sst.xml());
    parts.emplace_back("xl/tables/table1.xml", table_xml(last_row));
    parts.emplace_back("docProps/core.xml", core_xml());
    parts.emplace_back("docProps/app.xml", app_xml());

    BenchWorkbook book;
    long long bytes = 0;
    // Measured before any damage, so the summary gives the size of the intact markup in both
    // cases.
    for (const auto& [name, content] : parts) bytes += static_cast<long long>(content.size());
    if (damage == BenchDamage::largest_sheet) book.damaged_sheet = damage_largest_sheet(parts, sheet_names);
    book.parts = std::move(parts);
    // Reads the part count from book.parts, since parts has been moved from by now. With four
    // sheets it is 18: four package and workbook parts, four sheets, four sheet relationship parts
    // and six others.
    book.summary = std::to_string(SHEETS) + " sheets, " + std::to_string(cells) + " cells, " +
                   std::to_string(sst.count()) + " shared-string uses, " + std::to_string(book.parts.size()) +
                   " parts, " + std::to_string(bytes) + " bytes of XML";
    return book;
}

}  // namespace ostrevo::bench
