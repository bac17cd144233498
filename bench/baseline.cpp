// The least work an analysis or a repair of a package can do, for comparison with the engine.
//
//   baseline tree PACKAGE           inflate every entry once and parse every XML part once into
//                                   a tree (freed before the next part)
//   baseline sax PACKAGE            the same inflate plus one SAX2 pass with empty handlers per
//                                   XML part: the floor of any streaming analysis
//   baseline deflate PACKAGE        the SAX baseline plus one deflate at level 6 (libdeflate) of
//                                   every XML part, the output dropped: the floor of a streaming
//                                   repair that rewrites every part, on one thread
//   baseline repair PACKAGE OUTPUT  inflate every entry once, holding all of them in memory at
//                                   once, parse every XML part once into a tree, and write every
//                                   entry deflated at level 6 into the new archive OUTPUT
//
// XML parts are the entries whose names end in ".xml" or ".rels", in any letter case; they
// are parsed with the options the engine uses (no network, no built-in limits, CDATA as text).
#include <libdeflate.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int XML_OPTIONS = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOCDATA;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "baseline: %s\n", what.c_str());
    std::exit(1);
}

bool is_xml_part(const std::string& name)
{
    auto ends_with = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        if (name.size() < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != suffix[i])
                return false;
        return true;
    };
    return ends_with(".xml") || ends_with(".rels");
}

// Opens the archive and reads each entry whole (libzip checks the CRC-32 at the end of it).
class Reader
{
  public:
    explicit Reader(const std::string& path) : path_(path)
    {
        int err = 0;
        za_ = zip_open(path.c_str(), ZIP_RDONLY, &err);
        if (!za_) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            die(path + ": " + zip_error_strerror(&ze));
        }
    }
    ~Reader() { zip_discard(za_); }

    zip_uint64_t size() const { return static_cast<zip_uint64_t>(zip_get_num_entries(za_, 0)); }

    std::string name(zip_uint64_t i) const
    {
        const char* n = zip_get_name(za_, i, ZIP_FL_ENC_GUESS);
        if (!n) die(path_ + ": " + zip_strerror(za_));
        return n;
    }

    std::string read(zip_uint64_t i) const
    {
        zip_stat_t st;
        if (zip_stat_index(za_, i, 0, &st) != 0) die(path_ + ": " + zip_strerror(za_));
        zip_file_t* f = zip_fopen_index(za_, i, 0);
        if (!f) die(path_ + ": " + zip_strerror(za_));
        std::string data(st.size, '\0');
        zip_uint64_t got = 0;
        while (got < st.size) {
            const zip_int64_t n = zip_fread(f, data.data() + got, st.size - got);
            if (n < 0) die(name(i) + ": " + zip_file_strerror(f));
            if (n == 0) break;
            got += static_cast<zip_uint64_t>(n);
        }
        // One more read reaches the end of the entry, where the CRC-32 is compared.
        char probe;
        if (zip_fread(f, &probe, 1) != 0) die(name(i) + ": " + zip_file_strerror(f));
        zip_fclose(f);
        if (got != st.size) die(name(i) + ": short read");
        return data;
    }

  private:
    std::string path_;
    zip_t* za_ = nullptr;
};

void parse_tree(const std::string& name, const std::string& data)
{
    xmlDocPtr doc =
        xmlReadMemory(data.data(), static_cast<int>(data.size()), name.c_str(), nullptr, XML_OPTIONS);
    if (!doc || !xmlDocGetRootElement(doc)) die(name + ": XML parse failed");
    xmlFreeDoc(doc);
}

void quiet(void*, const char*, ...) {}

void on_start(void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
              const xmlChar**)
{
}

void parse_sax(const std::string& name, const std::string& data)
{
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = on_start;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, name.c_str());
    if (!ctxt) die(name + ": no parser");
    xmlCtxtUseOptions(ctxt, XML_OPTIONS);
    const int rc = xmlParseChunk(ctxt, data.data(), static_cast<int>(data.size()), 1);
    const bool ok = rc == 0 && ctxt->wellFormed;
    xmlFreeParserCtxt(ctxt);
    if (!ok) die(name + ": XML parse failed");
}

// Deflates the part at level 6 into a buffer of its own, which is dropped; returns its size.
size_t deflate_part(libdeflate_compressor* compressor, const std::string& name, const std::string& data)
{
    std::string out(libdeflate_deflate_compress_bound(compressor, data.size()), '\0');
    const size_t n =
        libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size());
    if (n == 0 && !data.empty()) die(name + ": deflate failed");
    return n;
}

void write_archive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts)
{
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        die(path + ": " + zip_error_strerror(&ze));
    }
    for (const auto& [name, data] : parts) {
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        const zip_int64_t at = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (at < 0 || zip_set_file_compression(za, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 6) != 0)
            die(name + ": " + zip_strerror(za));
    }
    if (zip_close(za) != 0) die(path + ": " + zip_strerror(za));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool repair = mode == "repair";
    const bool deflate = mode == "deflate";
    if ((mode != "tree" && mode != "sax" && !deflate && !repair) || argc != (repair ? 4 : 3)) {
        std::fprintf(stderr,
                     "usage: baseline tree|sax|deflate PACKAGE\n       baseline repair PACKAGE OUTPUT\n");
        return 2;
    }
    LIBXML_TEST_VERSION
    // Parse errors are failures here; their text goes nowhere.
    xmlSetGenericErrorFunc(nullptr, quiet);

    size_t entries = 0, xml_parts = 0;
    unsigned long long bytes = 0, deflated = 0;
    libdeflate_compressor* compressor = deflate ? libdeflate_alloc_compressor(6) : nullptr;
    if (deflate && !compressor) die("no compressor");
    std::vector<std::pair<std::string, std::string>> held;
    {
        Reader reader(argv[2]);
        entries = reader.size();
        for (zip_uint64_t i = 0; i < reader.size(); ++i) {
            std::string name = reader.name(i);
            std::string data = reader.read(i);
            bytes += data.size();
            if (is_xml_part(name)) {
                ++xml_parts;
                if (mode == "sax" || deflate) {
                    parse_sax(name, data);
                    if (deflate) deflated += deflate_part(compressor, name, data);
                } else {
                    parse_tree(name, data);
                }
            }
            if (repair) held.emplace_back(std::move(name), std::move(data));
        }
    }
    if (repair) write_archive(argv[3], held);
    if (compressor) libdeflate_free_compressor(compressor);
    std::printf("%s: %zu entries, %zu XML parts, %llu bytes inflated", mode.c_str(), entries, xml_parts,
                bytes);
    if (deflate) std::printf(", %llu bytes deflated", deflated);
    std::printf("\n");
    xmlCleanupParser();
    return 0;
}
