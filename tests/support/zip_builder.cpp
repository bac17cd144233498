/*
 * Assembles ZIP archives byte by byte in a string, and supplies the XML parts of a small workbook
 * and a small document to fill them. Each item is first prepared into its payload and recorded
 * header values; build_zip then writes the local entries, the central directory and the end
 * records from that one result. Damage is applied at single points along this path, so everything
 * around it stays consistent. Tests usually take a list of parts, change it with put_part or
 * drop_part, and pass it on to build_zip, directly or as items.
 */
#include "tests/support/zip_builder.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ostrevo::test {

namespace {

// A fixed time stamp (2024-05-17 12:00:00) keeps the archives reproducible byte for byte.
constexpr uint16_t DOS_TIME = 12 << 11;
// The years since 1980 start at bit 9, the month at bit 5 and the day fills the low five bits: 44,
// 5 and 17 give 0x58B1.
constexpr uint16_t DOS_DATE = ((2024 - 1980) << 9) | (5 << 5) | 17;
// In ZIP64 archives these all-ones values tell a reader to take the real number from the ZIP64
// extra field or end record.
constexpr uint32_t MARK32 = 0xFFFFFFFFu;
constexpr uint16_t MARK16 = 0xFFFFu;

// ZIP stores numbers low byte first. Shifting instead of copying memory gives the same bytes on
// every host: 0x1234 becomes 34 12.
void put16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// The low half goes first, so the signature 0x04034b50 comes out as 50 4B 03 04, which reads as
// "PK" followed by 3 and 4.
void put32(std::string& out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

void put64(std::string& out, uint64_t v)
{
    put32(out, static_cast<uint32_t>(v & 0xFFFFFFFFu));
    put32(out, static_cast<uint32_t>(v >> 32));
}

uint32_t crc_of(const std::string& data)
{
    // With a null buffer crc32 returns its starting value, so empty data gives 0 without entering
    // the loop.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt; feed large inputs in slices.
    size_t pos = 0;
    while (pos < data.size()) {
        // A slice of at most 1 GiB fits in a 32-bit uInt, and passing the running value back in
        // makes the result equal to one pass over the whole data.
        const size_t n = std::min<size_t>(data.size() - pos, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + pos), static_cast<uInt>(n));
        pos += n;
    }
    return static_cast<uint32_t>(crc);
}

// Raw deflate (no zlib header), level 6, as ZIP method 8 stores it.
std::string deflate_raw(const std::string& data)
{
    z_stream zs{};
    // The negative window size is what selects raw deflate with a 32 KiB window. The zeroed stream
    // makes zlib use its default allocators.
    if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out;
    // deflateBound gives the worst case for this stream, so one deflate call with Z_FINISH can
    // write everything and no output loop is needed.
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const size_t written = zs.total_out;
    // The stream is released before the result is checked, so a failed deflate does not leak
    // zlib's state when it throws.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(written);
    return out;
}

// Carries one entry's values from the local header pass to the directory pass, so that both
// headers are written from the same numbers.
struct Prepared
{
    std::string payload;  // bytes written as the entry's data
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t size = 0;
    uint16_t flags = 0;
    uint16_t version_needed = 20;
    // Left at zero by prepare; build_zip fills it in once the entry's place in the archive is
    // known.
    uint64_t local_offset = 0;
};

// Works out the payload first, then the values that describe it, and applies the overrides last.
// An override therefore changes only what the headers claim, never the bytes written.
Prepared prepare(const ZipItem& item, bool zip64)
{
    Prepared p;
    if (item.raw_compressed) {
        // The headers describe `data`, or the raw bytes themselves when `data` is empty.
        p.payload = *item.raw_compressed;
        const std::string& content = item.data.empty() ? *item.raw_compressed : item.data;
        p.size = content.size();
        p.crc = crc_of(content);
    } else {
        // Only method 8 is compressed here. For another id the header names that method while the
        // payload stays plain.
        p.payload = item.method == 8 ? deflate_raw(item.data) : item.data;
        p.size = item.data.size();
        p.crc = crc_of(item.data);
    }
    // Taken from the payload itself and has no override, so the recorded length matches the bytes
    // that follow the local header.
    p.compressed_size = p.payload.size();
    if (item.crc_override) p.crc = *item.crc_override;
    if (item.size_override) p.size = *item.size_override;
    if (item.utf8_flag) p.flags |= 0x0800;
    if (item.encrypted_flag) p.flags |= 0x0001;
    if (item.data_descriptor) p.flags |= 0x0008;
    // The lowest ZIP version a reader must support: 4.5 for ZIP64, 2.0 for deflate, 1.0 otherwise.
    p.version_needed = zip64 ? 45 : (item.method == 8 ? 20 : 10);
    return p;
}

}  // namespace

// Runs over the items twice, first for headers with data and then for the directory. The directory
// needs each entry's offset, which is known only once the entries before it are written.
std::string build_zip(const std::vector<ZipItem>& items, const ZipOptions& options)
{
    const bool zip64 = options.force_zip64;
    std::string out;
    std::vector<Prepared> prepared;
    prepared.reserve(items.size());

    for (const ZipItem& item : items) {
        Prepared p = prepare(item, zip64);
        // Must be read before anything of this entry is appended. A plain stored first entry named
        // "a" with 3 bytes takes 30 + 1 + 3 bytes, so the second entry starts at offset 34.
        p.local_offset = out.size();
        // Only the local header uses this name; the directory keeps item.name, so setting
        // local_name makes the two disagree.
        const std::string& local_name = item.local_name ? *item.local_name : item.name;

        std::string extra;
        if (zip64) {
            put16(extra, 0x0001);
            // The length covers two 8-byte values. The uncompressed size comes first here, the
            // reverse of the order in the header.
            put16(extra, 16);
            put64(extra, p.size);
            put64(extra, p.compressed_size);
        }
        // The damaged signature differs in its last byte only and is still four bytes long, so no
        // later offset moves.
        if (item.bad_local_signature)
            out.append("PK\x03\x05", 4);
        else
            put32(out, 0x04034b50);
        put16(out, p.version_needed);
        put16(out, p.flags);
        put16(out, item.method);
        put16(out, DOS_TIME);
        put16(out, DOS_DATE);
        const bool described = item.data_descriptor && !zip64;
        put32(out, described ? 0 : p.crc);
        put32(out, zip64 ? MARK32 : described ? 0 : static_cast<uint32_t>(p.compressed_size));
        put32(out, zip64 ? MARK32 : described ? 0 : static_cast<uint32_t>(p.size));
        put16(out, static_cast<uint16_t>(local_name.size()));
        put16(out, static_cast<uint16_t>(extra.size()));
        out += local_name;
        out += extra;
        out += p.payload;
        if (described) {
            // The order is CRC-32, compressed size, uncompressed size, as in the headers. These
            // are the values the directory also records, overrides included.
            put32(out, 0x08074b50);
            put32(out, p.crc);
            put32(out, static_cast<uint32_t>(p.compressed_size));
            put32(out, static_cast<uint32_t>(p.size));
        }
        prepared.push_back(std::move(p));
    }

    // Everything written so far is local entries, so the current length is where the directory
    // begins.
    const uint64_t cd_offset = out.size();
    // Built apart from the archive so that its full size can be measured before it is cut.
    std::string cd;
    for (size_t i = 0; i < items.size(); ++i) {
        const ZipItem& item = items[i];
        const Prepared& p = prepared[i];
        std::string extra;
        if (zip64) {
            put16(extra, 0x0001);
            // Three 8-byte values this time, since the directory record also replaces the local
            // header offset with a marker.
            put16(extra, 24);
            put64(extra, p.size);
            put64(extra, p.compressed_size);
            put64(extra, p.local_offset);
        }
        put32(cd, 0x02014b50);
        put16(cd, zip64 ? 45 : 20);  // made by: MS-DOS attributes, version 2.0 / 4.5
        put16(cd, p.version_needed);
        put16(cd, p.flags);
        put16(cd, item.method);
        put16(cd, DOS_TIME);
        put16(cd, DOS_DATE);
        // Holds the real CRC-32 even when the local header was written with zero.
        put32(cd, p.crc);
        put32(cd, zip64 ? MARK32 : static_cast<uint32_t>(p.compressed_size));
        put32(cd, zip64 ? MARK32 : static_cast<uint32_t>(p.size));
        put16(cd, static_cast<uint16_t>(item.name.size()));
        put16(cd, static_cast<uint16_t>(extra.size()));
        put16(cd, 0);  // entry comment
        put16(cd, 0);  // disk number start
        put16(cd, 0);  // internal attributes
        put32(cd, 0);  // external attributes
        put32(cd, zip64 ? MARK32 : static_cast<uint32_t>(p.local_offset));
        cd += item.name;
        cd += extra;
    }
    // Measured before the cut below, because the end records must keep the full size.
    const uint64_t cd_size = cd.size();
    // A cut directory: the end record below still records the full size, so the directory
    // it points to runs into the end record and ends early.
    if (options.truncate_central_directory) cd.resize(cd.size() / 2);
    out += cd;

    if (zip64) {
        // The locator has to point at this record, so its position is noted before the record is
        // written.
        const uint64_t eocd64_offset = out.size();
        put32(out, 0x06064b50);
        // The signature and this size field are not counted: the whole record is 56 bytes, less 4
        // and 8.
        put64(out, 44);  // size of the rest of this record
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);  // this disk
        put32(out, 0);  // disk with the directory
        // The count is written twice, for this disk and for the whole archive; they are equal
        // because there is a single disk.
        put64(out, items.size());
        put64(out, items.size());
        put64(out, cd_size);
        put64(out, cd_offset);
        // The locator has to stand directly before the ordinary end record, since readers look for
        // it at a fixed distance ahead of that.
        put32(out, 0x07064b50);  // locator
        put32(out, 0);
        put64(out, eocd64_offset);
        put32(out, 1);  // total disks
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64 ? MARK16 : static_cast<uint16_t>(items.size()));
    put16(out, zip64 ? MARK16 : static_cast<uint16_t>(items.size()));
    put32(out, zip64 ? MARK32 : static_cast<uint32_t>(cd_size));
    put32(out, zip64 ? MARK32 : static_cast<uint32_t>(cd_offset));
    // The comment must be the last thing in the archive: readers search backwards for the end
    // record and use this length to confirm it.
    put16(out, static_cast<uint16_t>(options.comment.size()));
    out += options.comment;
    return out;
}

// Sets just name and data, so the default method and flags of ZipItem apply to each part.
std::string build_zip(const std::vector<std::pair<std::string, std::string>>& parts)
{
    std::vector<ZipItem> items;
    items.reserve(parts.size());
    for (const auto& [name, data] : parts) {
        ZipItem item;
        item.name = name;
        item.data = data;
        items.push_back(std::move(item));
    }
    return build_zip(items);
}

std::string build_zip(std::initializer_list<std::pair<std::string, std::string>> parts)
{
    // Naming the vector type selects the vector overload; passing the list on as it is would call
    // this function again.
    return build_zip(std::vector<std::pair<std::string, std::string>>(parts));
}

std::vector<ZipItem> items_of(const std::vector<std::pair<std::string, std::string>>& parts)
{
    std::vector<ZipItem> items;
    for (const auto& [name, data] : parts) items.push_back(ZipItem{.name = name, .data = data});
    return items;
}

void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    // Binary mode keeps line feed bytes from being translated on Windows, which would corrupt an
    // archive. An existing file is replaced.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot create " + path.string());
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path.string());
    // The extra parentheses keep this from being parsed as a function declaration. An empty file
    // gives an empty string.
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void put_part(std::vector<std::pair<std::string, std::string>>& parts, const std::string& name,
              const std::string& content)
{
    // The search does not stop at the first match, so if a name occurs more than once each
    // occurrence gets the new content. A new part goes to the end of the list.
    bool found = false;
    for (auto& [part_name, data] : parts) {
        if (part_name == name) {
            data = content;
            found = true;
        }
    }
    if (!found) parts.emplace_back(name, content);
}

void drop_part(std::vector<std::pair<std::string, std::string>>& parts, const std::string& name)
{
    // Removes every part with this name and does nothing when there is none.
    std::erase_if(parts, [&](const auto& p) { return p.first == name; });
}

namespace {

constexpr const char* XML_DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* NS_CT = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr const char* NS_PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships";
// Ends in a slash because the short type name is appended to it; NS_R below is the same text
// without the slash, used as the namespace of the r: prefix.
constexpr const char* REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr const char* NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* NS_S = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* NS_W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Common start of the content types; callers pass only the rest, such as
// "spreadsheetml.styles+xml".
constexpr const char* CT_OOXML = "application/vnd.openxmlformats-officedocument.";

// Part names must begin with a slash here, unlike the entry names in the archive. Nothing is
// escaped, so the values must not contain quotes, ampersands or angle brackets.
std::string content_types(const std::vector<std::pair<std::string, std::string>>& overrides)
{
    // The first operand has to be a std::string, since two character pointers cannot be added.
    std::string s = std::string(XML_DECL) + "<Types xmlns=\"" + NS_CT + "\">" +
                    "<Default Extension=\"rels\" "
                    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    for (const auto& [part, type] : overrides)
        s += "<Override PartName=\"" + part + "\" ContentType=\"" + CT_OOXML + type + "\"/>";
    return s + "</Types>";
}

// (id, type, target) triples.
std::string relationships(const std::vector<std::vector<std::string>>& rels)
{
    std::string s = std::string(XML_DECL) + "<Relationships xmlns=\"" + NS_PKG_REL + "\">";
    // Each inner list must hold at least three strings, as the indexes are not checked. The text
    // goes in unescaped.
    for (const auto& r : rels)
        s += "<Relationship Id=\"" + r[0] + "\" Type=\"" + REL_TYPE + r[1] + "\" Target=\"" + r[2] + "\"/>";
    return s + "</Relationships>";
}

}  // namespace

// The parts refer to each other, so change them together. The sheet's r:id "rId1" is looked up in
// xl/_rels/workbook.xml.rels, whose targets are relative to xl/. Cell B2 has s="1", which counts
// from zero and so means the second xf in cellXfs, the one with numFmtId 2. The count attributes
// match the number of children, and the dimension A1:B2 spans the two filled cells.
std::vector<std::pair<std::string, std::string>> sound_workbook_parts()
{
    const std::string ns = std::string(" xmlns=\"") + NS_S + "\" xmlns:r=\"" + NS_R + "\"";
    return {
        {"[Content_Types].xml", content_types({{"/xl/workbook.xml", "spreadsheetml.sheet.main+xml"},
                                               {"/xl/worksheets/sheet1.xml", "spreadsheetml.worksheet+xml"},
                                               {"/xl/styles.xml", "spreadsheetml.styles+xml"}})},
        {"_rels/.rels", relationships({{"rId1", "officeDocument", "xl/workbook.xml"}})},
        {"xl/workbook.xml", std::string(XML_DECL) + "<workbook" + ns +
                                "><bookViews><workbookView activeTab=\"0\"/></bookViews>"
                                "<sheets><sheet name=\"Arkusz1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
                                "<calcPr calcId=\"191029\"/></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         relationships({{"rId1", "worksheet", "worksheets/sheet1.xml"}, {"rId2", "styles", "styles.xml"}})},
        {"xl/worksheets/sheet1.xml",
         std::string(XML_DECL) + "<worksheet" + ns +
             "><dimension ref=\"A1:B2\"/>"
             "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
             "<sheetFormatPr defaultRowHeight=\"15\"/>"
             "<sheetData>"
             "<row r=\"1\" spans=\"1:2\"><c r=\"A1\" t=\"inlineStr\"><is><t>Kwota</t></is></c></row>"
             "<row r=\"2\" spans=\"1:2\"><c r=\"B2\" s=\"1\"><v>12.5</v></c></row>"
             "</sheetData>"
             "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
             "footer=\"0.3\"/></worksheet>"},
        {"xl/styles.xml",
         std::string(XML_DECL) + "<styleSheet xmlns=\"" + NS_S +
             "\">"
             "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family "
             "val=\"2\"/></font></fonts>"
             "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
             "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
             "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
             "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
             "borderId=\"0\"/></cellStyleXfs>"
             "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
             "<xf numFmtId=\"2\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
             "applyNumberFormat=\"1\"/>"
             "</cellXfs>"
             "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
             "<dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>"},
    };
}

// The paragraph's style "Normal" must exist as a styleId in word/styles.xml. Styles and settings
// are reached only through the relationships of document.xml, with targets relative to word/. The
// section properties stay last in the body, as the format requires. The text has letters outside
// ASCII, so this source must stay in UTF-8 to match the XML declaration.
std::vector<std::pair<std::string, std::string>> sound_document_parts()
{
    const std::string ns = std::string(" xmlns:w=\"") + NS_W + "\"";
    return {
        {"[Content_Types].xml", content_types({{"/word/document.xml", "wordprocessingml.document.main+xml"},
                                               {"/word/styles.xml", "wordprocessingml.styles+xml"},
                                               {"/word/settings.xml", "wordprocessingml.settings+xml"}})},
        {"_rels/.rels", relationships({{"rId1", "officeDocument", "word/document.xml"}})},
        {"word/document.xml",
         std::string(XML_DECL) + "<w:document" + ns + " xmlns:r=\"" + NS_R +
             "\"><w:body>"
             "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:t xml:space=\"preserve\">"
             "Zażółć gęślą jaźń.</w:t></w:r></w:p>"
             "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
             "<w:pgMar w:top=\"1417\" w:right=\"1417\" w:bottom=\"1417\" w:left=\"1417\" w:header=\"708\" "
             "w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>"
             "</w:body></w:document>"},
        {"word/_rels/document.xml.rels",
         relationships({{"rId1", "styles", "styles.xml"}, {"rId2", "settings", "settings.xml"}})},
        {"word/styles.xml",
         std::string(XML_DECL) + "<w:styles" + ns +
             "><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault>"
             "</w:docDefaults>"
             "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
             "<w:qFormat/></w:style></w:styles>"},
        {"word/settings.xml",
         std::string(XML_DECL) + "<w:settings" + ns +
             "><w:zoom w:percent=\"100\"/><w:defaultTabStop w:val=\"708\"/>"
             "<w:compat><w:compatSetting w:name=\"compatibilityMode\" "
             "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"15\"/></w:compat>"
             "</w:settings>"},
    };
}

}  // namespace ostrevo::test
