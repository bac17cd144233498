// Writes a small sound workbook holding one very large entry, for timing the analysis and the
// repair on what is small zipped but large unpacked. The large entry is generated while it is
// deflated, never held whole.
//
//   gen_hostile OUTPUT media BYTES   an entry xl/media/image1.png of BYTES zero bytes beside the
//                                    workbook's parts, which no step of the repair changes
//   gen_hostile OUTPUT text BYTES    the sheet holds one cell whose inline text is BYTES long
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

// An entry's content as a prefix, `fill` copies of one byte, and a suffix, produced on demand.
// Every member has an initializer, so designated initializers may name only what they need.
struct Generated
{
    std::string prefix{};
    char byte = 0;
    zip_uint64_t fill = 0;
    std::string suffix{};
    zip_uint64_t at = 0;

    zip_uint64_t size() const { return prefix.size() + fill + suffix.size(); }

    zip_uint64_t read(char* out, zip_uint64_t n)
    {
        zip_uint64_t done = 0;
        while (done < n && at < size()) {
            zip_uint64_t k;
            if (at < prefix.size()) {
                k = std::min<zip_uint64_t>(n - done, prefix.size() - at);
                std::memcpy(out + done, prefix.data() + at, k);
            } else if (at < prefix.size() + fill) {
                k = std::min<zip_uint64_t>(n - done, prefix.size() + fill - at);
                std::memset(out + done, byte, k);
            } else {
                const zip_uint64_t from = at - prefix.size() - fill;
                k = std::min<zip_uint64_t>(n - done, suffix.size() - from);
                std::memcpy(out + done, suffix.data() + from, k);
            }
            done += k;
            at += k;
        }
        return done;
    }
};

zip_int64_t generate(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* g = static_cast<Generated*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            g->at = 0;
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::string(argv[2]) != "media" && std::string(argv[2]) != "text")) {
        std::fprintf(stderr, "usage: gen_hostile OUTPUT media|text BYTES\n");
        return 2;
    }
    const bool media = std::string(argv[2]) == "media";
    const zip_uint64_t bytes = std::strtoull(argv[3], nullptr, 10);

    const std::string sheet_open = std::string(DECL) + "<worksheet xmlns=\"" + NS_MAIN + "\">";
    Generated sheet;
    if (media) {
        sheet.prefix =
            sheet_open + "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>";
    } else {
        sheet.prefix = sheet_open + "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>";
        sheet.byte = 'x';
        sheet.fill = bytes;
        sheet.suffix = "</t></is></c></row></sheetData></worksheet>";
    }
    Generated image;
    image.fill = bytes;

    std::vector<std::pair<std::string, Generated*>> entries;
    std::vector<Generated> small;
    small.reserve(5);  // the pointers to them must stay
    auto add = [&](const std::string& name, std::string content) {
        small.push_back(Generated{.prefix = std::move(content)});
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
    for (auto& [name, content] : entries) {
        zip_source_t* src = zip_source_function(za, generate, content);
        const zip_int64_t at = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (at < 0 || zip_set_file_compression(za, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 6) != 0)
            die(name + ": " + zip_strerror(za));
    }
    if (zip_close(za) != 0) die(std::string(argv[1]) + ": " + zip_strerror(za));
    return 0;
}
