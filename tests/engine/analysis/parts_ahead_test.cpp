// The passes over a document's parts read ahead on a pool of threads: each part's outcome, a
// failed read, a part that does not parse and a check that throws part-way through are met
// where one thread meets them, and an analysis or a repair gives the same report (and copy)
// with one thread as with several.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>

#include "engine/analysis/analysis.h"
#include "engine/analysis/package.h"
#include "engine/platform/thread_pool.h"
#include "engine/repair/repair_pipeline.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/package_corpus.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

// Counts the elements of a part; throws in the middle of the part named `throw_in`.
class CountingCollector : public PartCollector
{
  public:
    CountingCollector(std::string part, std::string throw_in)
        : part_(std::move(part)), throw_in_(std::move(throw_in))
    {
    }
    void start_element(const XmlStartTag&) override
    {
        if (++elements_ == 2 && part_ == throw_in_) throw std::runtime_error("check failed in " + part_);
    }
    void end_element(int) override {}
    int elements() const { return elements_; }

  private:
    std::string part_, throw_in_;
    int elements_ = 0;
};

// Hears the reads as the repair does: a map of what it heard, kept without a lock of its own.
class Recorder : public PassListener
{
  public:
    class Tap : public PartCollector
    {
      public:
        Tap(Recorder& r, size_t index) : r_(r), index_(index) {}
        void start_element(const XmlStartTag&) override {}
        void end_element(int) override {}
        void bytes(std::string_view piece) override { size_ += piece.size(); }
        void finish() override { r_.tapped[index_] += size_; }

      private:
        Recorder& r_;
        size_t index_;
        size_t size_ = 0;
    };
    std::unique_ptr<PartCollector> listen(const std::string&, size_t index) override
    {
        ++listened[index];
        return std::make_unique<Tap>(*this, index);
    }
    void entry_read(size_t index, const ZipEntryStream& stream) override { read[index] += stream.produced(); }

    std::map<size_t, int> listened;
    std::map<size_t, size_t> tapped, read;
};

struct Outcome
{
    std::vector<std::string> lines;
    std::map<size_t, int> listened;
    std::map<size_t, size_t> tapped, read;
    bool operator==(const Outcome&) const = default;
};

// Reads every part through, in directory order, as the analysis' CRC test does, going on past
// every failure, and then asks for each part's scan.
Outcome read_parts(const std::filesystem::path& file, const std::vector<std::string>& names,
                   const std::string& throw_in, ThreadPool* pool, unsigned threads)
{
    Recorder recorder;
    Outcome out;
    {
        Package pkg(
            file.string(),
            [&](const std::string& part) {
                PartCollectors c;
                c.emplace_back(PartCheck::Structure, std::make_unique<CountingCollector>(part, throw_in));
                return c;
            },
            &recorder);
        if (pool) pkg.read_ahead(names, *pool, threads);
        for (const std::string& name : names) {
            try {
                pkg.read_through(name);
                out.lines.push_back(name + " read");
            } catch (const EntryReadError& e) {
                out.lines.push_back(name + " " + e.kind());
            } catch (const std::runtime_error& e) {
                out.lines.push_back(name + " threw: " + e.what());
            }
        }
        for (const std::string& name : names) {
            try {
                const PartScan& scan = pkg.scan(name);
                const auto* c = static_cast<const CountingCollector*>(scan.find(PartCheck::Structure));
                out.lines.push_back(name + " scan [" + scan.failure_kind + "] " +
                                    (c ? std::to_string(c->elements()) : std::string("-")));
            } catch (const std::runtime_error& e) {
                out.lines.push_back(name + " threw again: " + e.what());
            }
        }
    }
    out.listened = recorder.listened;
    out.tapped = recorder.tapped;
    out.read = recorder.read;
    return out;
}

std::string part_with(int elements)
{
    std::string xml = "<r>";
    for (int i = 1; i < elements; ++i) xml += "<a>" + std::string(static_cast<size_t>(i) * 100, 'x') + "</a>";
    return xml + "</r>";
}

}  // namespace

TEST(PartsAheadTest, EveryOutcomeIsMetWhereOneThreadMeetsIt)
{
    TempDir dir;
    constexpr int parts = 12;
    std::vector<ZipItem> items;
    std::vector<std::string> names;
    for (int i = 0; i < parts; ++i) {
        names.push_back("p" + std::to_string(i) + ".xml");
        items.push_back({.name = names.back(), .data = part_with(i + 2)});
    }
    items[3].crc_override = 0x1234;                              // fails its CRC-32
    items[6].data = "<r><a></r>";                                // does not parse
    items[8].encrypted_flag = true;                              // cannot be read at all
    items.push_back({.name = "p1.xml", .data = part_with(40)});  // the last entry of a name counts
    const std::filesystem::path file = dir / "parts.zip";
    write_file(file, build_zip(items));

    struct Case
    {
        const char* label;
        std::string throw_in;
    };
    const Case cases[] = {{"no check fails", ""},
                          {"a check throws in the middle of p5.xml", "p5.xml"},
                          {"a check throws in the first part", "p0.xml"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome one = read_parts(file, names, c.throw_in, nullptr, 1);
        // What one thread meets, stated: the failures stay with their parts, the others are whole.
        EXPECT_EQ(one.lines[3], "p3.xml BadZipFile");
        EXPECT_EQ(one.lines[parts + 1], "p1.xml scan [] 40");
        EXPECT_EQ(one.lines[parts + 6], "p6.xml scan [XMLSyntaxError] -");
        EXPECT_EQ(one.lines[parts + 8], "p8.xml scan [EncryptedEntry] -");
        EXPECT_EQ(one.lines[parts + 11], "p11.xml scan [] 13");
        if (!c.throw_in.empty()) {
            const size_t at = static_cast<size_t>(c.throw_in[1] - '0');
            EXPECT_EQ(one.lines[at], c.throw_in + " threw: check failed in " + c.throw_in);
            EXPECT_EQ(one.lines[parts + at], c.throw_in + " threw again: check failed in " + c.throw_in);
        }
        for (const unsigned width : {1u, 2u, 3u}) {
            ThreadPool pool(width);
            for (const unsigned threads : {2u, width + 1, 16u}) {
                SCOPED_TRACE("pool of " + std::to_string(width) + ", " + std::to_string(threads) +
                             " threads");
                for (int round = 0; round < 5; ++round)
                    EXPECT_EQ(read_parts(file, names, c.throw_in, &pool, threads), one);
            }
        }
    }
}

TEST(PartsAheadTest, APackageLeftBeforeItsPartsAreAskedForWaitsForItsWorkers)
{
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> parts;
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) {
        names.push_back("p" + std::to_string(i) + ".xml");
        parts.emplace_back(names.back(), part_with(300));
    }
    const std::filesystem::path file = dir / "parts.zip";
    write_file(file, build_zip(parts));
    ThreadPool pool(3);
    for (int round = 0; round < 20; ++round) {
        Package pkg(file.string(), nullptr);
        pkg.read_ahead(names, pool, 4);
        if (round % 2) pkg.read_through(names[round % names.size()]);
    }  // each package waits for the passes it started; the pool is still of use after
    Package pkg(file.string(), nullptr);
    pkg.read_ahead(names, pool, 4);
    for (const std::string& name : names) EXPECT_TRUE(pkg.scan(name).ok()) << name;

    // A pool whose one worker is held by another task never runs the package's workers: the
    // caller reads every part itself and the package goes without waiting for them.
    std::promise<void> release;
    {
        ThreadPool busy(1);
        busy.submit([gate = release.get_future().share()] { gate.wait(); });
        {
            Package held(file.string(), nullptr);
            held.read_ahead(names, busy, 4);
            for (const std::string& name : names) EXPECT_TRUE(held.scan(name).ok()) << name;
        }
        release.set_value();
    }  // the workers queued behind the held task start after their package has gone
}

namespace {

std::vector<std::string> report_lines(const RepairReport& r, const std::vector<std::string>& log)
{
    std::vector<std::string> out = {r.kind};
    auto add = [&](const char* tag, const std::vector<Finding>& findings) {
        for (const Finding& f : findings)
            out.push_back(std::string(tag) + f.severity + " " + f.code + " [" + f.part + "] " + f.message +
                          (f.repairable ? " (r)" : ""));
    };
    add("", r.findings);
    add("copy: ", r.copy_findings);
    for (const std::string& a : r.repaired_actions) out.push_back("action: " + a);
    for (const std::string& l : log) out.push_back("log: " + l);
    out.push_back(r.success ? "success" : "no success");
    return out;
}

// Each entry of the written copy, name and content, or the reason it cannot be read.
std::vector<std::string> entries_of(const std::string& path)
{
    std::vector<std::string> out;
    if (!std::filesystem::exists(path)) return {"no copy"};
    ZipArchive archive(path);
    for (size_t i = 0; i < archive.entries().size(); ++i)
        out.push_back(archive.entries()[i].name + "\n" + archive.read(i));
    return out;
}

// Every package of the corpus built in code and every sample document (where the samples are at
// hand: a clean clone has none beside it).
std::vector<CorpusPackage> documents()
{
    std::vector<CorpusPackage> out = package_corpus();
    const std::filesystem::path samples = OSTREVO_SAMPLES_DIR;
    if (!std::filesystem::exists(samples)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(samples)) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() ||
            (ext.size() != 5 || (ext.rfind(".xl", 0) != 0 && ext.rfind(".do", 0) != 0)))
            continue;
        out.push_back({e.path().stem().string(), ext, read_file(e.path())});
    }
    return out;
}

}  // namespace

TEST(PartsAheadTest, AnalysisAndRepairAreTheSameOnOneThreadAndOnMany)
{
    TempDir dir;
    const std::vector<CorpusPackage> docs = documents();
    ASSERT_FALSE(docs.empty());
    size_t n = 0;
    for (const CorpusPackage& doc : docs) {
        SCOPED_TRACE(doc.label + doc.suffix);
        const std::filesystem::path source = dir / (std::to_string(n++) + doc.suffix);
        write_file(source, doc.bytes);
        std::vector<std::string> analyses, repairs, copies;
        for (const unsigned threads : {1u, 4u}) {
            // Read ahead whatever the parts hold, so that the small fixtures take the same path
            // as large documents.
            const PartThreadsScope scope({threads, 0});
            std::vector<std::string> log;
            const LogCallback keep = [&](const std::string& line) { log.push_back(line); };
            const RepairReport analysis = analyze_document(source.string(), keep);
            const std::vector<std::string> a = report_lines(analysis, log);
            log.clear();
            const std::string copy = (dir / ("copy" + doc.suffix)).string();
            std::vector<std::string> r;
            try {
                RepairReport repair = repair_document(source.string(), copy, keep);
                r = report_lines(repair, log);
            } catch (const EngineError& e) {
                r = {std::string("failed: ") + e.what()};
            }
            const std::vector<std::string> c = entries_of(copy);
            if (threads == 1) {
                analyses = a, repairs = r, copies = c;
            } else {
                EXPECT_EQ(a, analyses);
                EXPECT_EQ(r, repairs);
                EXPECT_EQ(c, copies);
            }
            std::filesystem::remove(copy);
            for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                if (e.path().filename().string().find("_BACKUP") != std::string::npos)
                    std::filesystem::remove(e.path());
        }
    }
}
