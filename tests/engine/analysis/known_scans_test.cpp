// A pass made over a part in one file serves the analysis of another that holds the part's
// stored bytes as they were: it is taken once those bytes prove the same, on one thread or with
// the parts read ahead, and a part whose bytes differ is read and parsed anew.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/analysis/package.h"
#include "engine/platform/thread_pool.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

class ElementCount : public PartCollector
{
  public:
    void start_element(const XmlStartTag&) override { ++elements; }
    void end_element(int) override {}
    int elements = 0;
};

PartCollectors counting(const std::string&)
{
    PartCollectors out;
    out.emplace_back(PartCheck::Structure, std::make_unique<ElementCount>());
    return out;
}

// Keeps the passes the package hands over.
class Keeper : public PassListener
{
  public:
    std::unique_ptr<PartCollector> listen(const std::string&, size_t) override { return nullptr; }
    void entry_read(size_t, const ZipEntryStream&) override {}
    void scanned(size_t, const std::string& part, PartScan&& scan) override { kept[part] = std::move(scan); }
    std::map<std::string, PartScan> kept;
};

// The CRC-32 of the stored bytes of the file's entry `name`, a deflate stream.
uint32_t stored_crc(const std::filesystem::path& file, const std::string& name)
{
    ZipArchive archive(file.string());
    const auto stream = archive.open(archive.last_index_of(name));
    stream->drain();
    std::ifstream in(file, std::ios::binary);
    std::string bytes(stream->deflate_stream_size(), '\0');
    in.seekg(static_cast<std::streamoff>(stream->data_offset()));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

TEST(KnownScansTest, APassIsTakenOnlyWhereTheStoredBytesProveTheSame)
{
    TempDir dir;
    const std::string big(3000, 'x');
    const auto parts = [&](const std::string& second) {
        return build_zip({{"a.xml", "<a><b/><b/>" + big + "</a>"}, {"b.xml", second}, {"c.xml", "<c/>"}});
    };
    const std::filesystem::path source = dir / "source.zip";
    write_file(source, parts("<b><x/></b>"));
    const std::filesystem::path same = dir / "same.zip";
    write_file(same, parts("<b><x/></b>"));
    const std::filesystem::path other = dir / "other.zip";
    write_file(other, parts("<b><x/><x/><x/></b>"));

    ThreadPool pool(2);
    for (const unsigned threads : {1u, 3u}) {
        for (const bool differs : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) + (differs ? " other" : " same"));
            Keeper keeper;
            {
                Package pkg(source.string(), counting, &keeper);
                for (const std::string name : {"a.xml", "b.xml", "c.xml"}) pkg.read_through(name);
                pkg.hand_scans_to_listener();
            }
            ASSERT_EQ(keeper.kept.size(), 3u);
            // What the source's passes left for a.xml and b.xml, which the copy holds as they were
            // (b.xml only in the one whose bytes are the same).
            // Each known pass is marked by a count no pass over these parts gives, so that a pass
            // taken tells itself from one made anew (whose collector may reuse its memory).
            constexpr int kMark = 1000;
            KnownScans known;
            for (const std::string name : {"a.xml", "b.xml"}) {
                PartScan& scan = keeper.kept[name];
                static_cast<ElementCount*>(scan.collected.at(0).second.get())->elements += kMark;
                known.emplace(name, KnownScan{stored_crc(source, name), std::move(scan)});
            }
            const std::filesystem::path copy = differs ? other : same;
            Package pkg(copy.string(), counting, nullptr, nullptr, &known);
            if (threads > 1) pkg.read_ahead({"a.xml", "b.xml", "c.xml"}, pool, threads);
            for (const std::string name : {"a.xml", "b.xml", "c.xml"}) pkg.read_through(name);
            EXPECT_EQ(pkg.collected<ElementCount>("a.xml", PartCheck::Structure)->elements, kMark + 3);
            const auto* b = pkg.collected<ElementCount>("b.xml", PartCheck::Structure);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->elements, differs ? 4 : kMark + 2);
            EXPECT_EQ(pkg.collected<ElementCount>("c.xml", PartCheck::Structure)->elements, 1);
            EXPECT_TRUE(known.empty());  // each known pass was taken or dropped
        }
    }
}
