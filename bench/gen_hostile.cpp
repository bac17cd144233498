// Writes a small sound workbook holding one very large entry, for timing the analysis and the
// repair on what is small zipped but large unpacked. The large entry is generated while it is
// deflated (or stored), never held whole.
//
//   gen_hostile OUTPUT media BYTES [stored]
//                                    an entry xl/media/image1.png of BYTES zero bytes beside the
//                                    workbook's parts, which no step of the repair changes
//   gen_hostile OUTPUT text BYTES [stored]
//                                    the sheet holds one cell whose inline text is BYTES long
//   gen_hostile OUTPUT padded BYTES  a sound sheet of a thousand rows and a right dimension,
//                                    BYTES long through whitespace lines between its rows and
//                                    before </worksheet>, which no step of the repair changes
//   gen_hostile OUTPUT zeros BYTES   the sheet is BYTES zero bytes: no XML at all, so the repair
//                                    hands it to the recovery of broken markup
//   gen_hostile OUTPUT rows BYTES    a sound sheet whose sheet data hold empty rows (<row/>)
//                                    repeated to BYTES
//
// With `stored` the large entry (the media entry, or the sheet of the inline text) is stored
// uncompressed, as large as it is unpacked; every other entry is deflated as without it.
//
// The output file must not exist yet.
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* NS_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* NS_PKG = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "gen_hostile: %s\n", what.c_str());
    std::exit(1);
}

// An entry's content as a sequence of pieces, produced on demand: each piece is a text, a run
// of copies of one byte, a run of whitespace lines (spaces, every 64th byte a newline) or a text
// repeated a number of times.
class Generated
{
  public:
    static Generated text(std::string content)
    {
        Generated g;
        g.add_text(std::move(content));
        return g;
    }

    void add_text(std::string content)
    {
        if (!content.empty()) pieces_.push_back(Piece{.text = std::move(content)});
    }
    void add_run(char byte, zip_uint64_t count)
    {
        if (count > 0) pieces_.push_back(Piece{.count = count, .byte = byte});
    }
    void add_whitespace(zip_uint64_t count)
    {
        if (count > 0) pieces_.push_back(Piece{.count = count, .lines = true});
    }
    void add_pattern(std::string content, zip_uint64_t times)
    {
        if (!content.empty() && times > 0) pieces_.push_back(Piece{.text = std::move(content), .repeat = times});
    }

    zip_uint64_t size() const
    {
        zip_uint64_t n = 0;
        for (const Piece& p : pieces_) n += p.size();
        return n;
    }

    void rewind() { piece_ = 0, at_ = 0; }

    zip_uint64_t read(char* out, zip_uint64_t n)
    {
        zip_uint64_t done = 0;
        while (done < n && piece_ < pieces_.size()) {
            const Piece& p = pieces_[piece_];
            const zip_uint64_t k = std::min(n - done, p.size() - at_);
            char* to = out + done;
            if (!p.text.empty()) {
                const size_t t = p.text.size();
                for (zip_uint64_t i = 0; i < k;) {
                    const size_t from = (at_ + i) % t, m = std::min<zip_uint64_t>(k - i, t - from);
                    std::memcpy(to + i, p.text.data() + from, m);
                    i += m;
                }
            } else if (!p.lines) {
                std::memset(to, p.byte, k);
            } else {
                std::memset(to, ' ', k);
                for (zip_uint64_t i = LINE - 1 - at_ % LINE; i < k; i += LINE) to[i] = '\n';
            }
            done += k;
            at_ += k;
            if (at_ == p.size()) ++piece_, at_ = 0;
        }
        return done;
    }

  private:
    static constexpr zip_uint64_t LINE = 64;

    // Every member has an initializer, so designated initializers may name only what they need.
    struct Piece
    {
        std::string text{};
        zip_uint64_t count = 0;
        char byte = 0;
        bool lines = false;
        zip_uint64_t repeat = 1;  // copies of `text`

        zip_uint64_t size() const { return text.empty() ? count : text.size() * repeat; }
    };

    std::vector<Piece> pieces_{};
    size_t piece_ = 0;     // the piece the next read starts in
    zip_uint64_t at_ = 0;  // and the offset in it
};

zip_int64_t generate(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* g = static_cast<Generated*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            g->rewind();
            return 0;
        case ZIP_SOURCE_READ:
            return static_cast<zip_int64_t>(g->read(static_cast<char*>(data), len));
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = g->size();
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return 2 * sizeof(int);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            return -1;
    }
}

// The padded sheet: a thousand rows of a number and an inline text under a right dimension,
// with whitespace lines after every row and before </worksheet> that bring it to `bytes`. Half
// the whitespace lies in one run before </worksheet>, the other half is spread over the rows.
Generated padded_sheet(const std::string& sheet_open, zip_uint64_t bytes)
{
    constexpr int ROWS = 1000;
    const std::string head = sheet_open + "<dimension ref=\"A1:B" + std::to_string(ROWS) + "\"/><sheetData>";
    const std::string close_data = "</sheetData>", close_sheet = "</worksheet>";
    std::vector<std::string> rows;
    zip_uint64_t fixed = head.size() + close_data.size() + close_sheet.size();
    for (int r = 1; r <= ROWS; ++r) {
        const std::string n = std::to_string(r);
        rows.push_back("<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                       "\" t=\"inlineStr\"><is><t>wiersz " + n + "</t></is></c></row>");
        fixed += rows.back().size();
    }
    if (bytes < fixed)
        die("padded: BYTES must be at least " + std::to_string(fixed) + ", the sheet without padding");
    const zip_uint64_t padding = bytes - fixed, per_row = padding / 2 / ROWS;
    Generated sheet;
    sheet.add_text(head);
    for (std::string& row : rows) {
        sheet.add_text(std::move(row));
        sheet.add_whitespace(per_row);
    }
    sheet.add_text(close_data);
    sheet.add_whitespace(padding - per_row * ROWS);
    sheet.add_text(close_sheet);
    return sheet;
}

// The sheet of empty rows: "<row/>" repeated inside the sheet data for as many whole copies as
// bring the sheet to at most `bytes`.
Generated empty_rows_sheet(const std::string& sheet_open, zip_uint64_t bytes)
{
    const std::string head = sheet_open + "<sheetData>", tail = "</sheetData></worksheet>";
    constexpr zip_uint64_t ROW = 6;  // "<row/>"
    if (bytes < head.size() + tail.size())
        die("rows: BYTES must be at least " + std::to_string(head.size() + tail.size()) + ", the sheet without rows");
    Generated sheet;
    sheet.add_text(head);
    sheet.add_pattern("<row/>", (bytes - head.size() - tail.size()) / ROW);
    sheet.add_text(tail);
    return sheet;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 4 || argc == 5 ? argv[2] : "";
    const bool stored = argc == 5 && std::strcmp(argv[4], "stored") == 0;
    const bool known = mode == "media" || mode == "text" || mode == "padded" || mode == "zeros" || mode == "rows";
    if (!known || (argc == 5 && (!stored || (mode != "media" && mode != "text")))) {
        std::fprintf(stderr, "usage: gen_hostile OUTPUT media|text BYTES [stored]\n"
                             "       gen_hostile OUTPUT padded|zeros|rows BYTES\n");
        return 2;
    }
    const bool media = mode == "media";
    const zip_uint64_t bytes = std::strtoull(argv[3], nullptr, 10);

    const std::string sheet_open = std::string(DECL) + "<worksheet xmlns=\"" + NS_MAIN + "\">";
    Generated sheet;
    if (mode == "media") {
        sheet = Generated::text(
            sheet_open + "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>");
    } else if (mode == "text") {
        sheet.add_text(sheet_open + "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>");
        sheet.add_run('x', bytes);
        sheet.add_text("</t></is></c></row></sheetData></worksheet>");
    } else if (mode == "zeros") {
        sheet.add_run(0, bytes);
    } else if (mode == "rows") {
        sheet = empty_rows_sheet(sheet_open, bytes);
    } else {
        sheet = padded_sheet(sheet_open, bytes);
    }
    Generated image;
    image.add_run(0, bytes);

    std::vector<std::pair<std::string, Generated*>> entries;
    std::vector<Generated> small;
    small.reserve(5);  // the pointers to them must stay
    auto add = [&](const std::string& name, std::string content) {
        small.push_back(Generated::text(std::move(content)));
        entries.emplace_back(name, &small.back());
    };
    add("[Content_Types].xml",
        std::string(DECL) +
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Default Extension=\"png\" ContentType=\"image/png\"/>"
            "<Override PartName=\"/xl/workbook.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
            "<Override PartName=\"/xl/styles.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
            "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></"
            "Types>");
    add("_rels/.rels", std::string(DECL) + "<Relationships xmlns=\"" + NS_PKG +
                           "\"><Relationship Id=\"rId1\" Type=\"" + NS_REL +
                           "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    add("xl/workbook.xml",
        std::string(DECL) + "<workbook xmlns=\"" + NS_MAIN + "\" xmlns:r=\"" + NS_REL +
            "\"><sheets><sheet name=\"Arkusz1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    add("xl/_rels/workbook.xml.rels",
        std::string(DECL) + "<Relationships xmlns=\"" + NS_PKG + "\"><Relationship Id=\"rId1\" Type=\"" +
            NS_REL + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
            NS_REL + "/styles\" Target=\"styles.xml\"/></Relationships>");
    add("xl/styles.xml",
        std::string(DECL) + "<styleSheet xmlns=\"" + NS_MAIN +
            "\"><fonts count=\"1\"><font/></fonts><fills count=\"1\"><fill/></fills>"
            "<borders count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf/></cellStyleXfs>"
            "<cellXfs count=\"1\"><xf/></cellXfs></styleSheet>");
    entries.emplace_back("xl/worksheets/sheet1.xml", &sheet);
    if (media) entries.emplace_back("xl/media/image1.png", &image);

    int err = 0;
    zip_t* za = zip_open(argv[1], ZIP_CREATE | ZIP_EXCL, &err);
    if (!za) die(std::string(argv[1]) + ": cannot create (libzip error " + std::to_string(err) + ")");
    const Generated* large = media ? &image : &sheet;
    for (auto& [name, content] : entries) {
        zip_source_t* src = zip_source_function(za, generate, content);
        const zip_int64_t at = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        const bool store = stored && content == large;
        if (at < 0 || zip_set_file_compression(za, static_cast<zip_uint64_t>(at), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                               store ? 0 : 6) != 0)
            die(name + ": " + zip_strerror(za));
    }
    if (zip_close(za) != 0) die(std::string(argv[1]) + ": " + zip_strerror(za));
    return 0;
}
