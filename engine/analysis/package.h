// The open package that the analysis hands to every check: the archive, its entries read in
// pieces, and the results of one streaming pass over each XML part, gathered by the collectors
// that whoever opens the package asks for (the analysis' registry of checks, part_checks.h).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/report.h"
#include "engine/xml/xml_stream.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

// The checks that look inside parts, each with what it gathers during the pass over a part.
enum class PartCheck {
    Relationships,
    RelationshipReferences,
    SheetStructure,
    SheetContent,
    Styles,
    Table,
    Workbook,
    WordTrackChanges,
    Conformance,
    Structure,
};

// Gathers, during the pass over one part, what one check needs of it.
class PartCollector : public XmlStreamHandler
{
  public:
    // Called once the pass has ended well, to give back memory that only the pass needed.
    virtual void finish() {}
    // The part's bytes as they go to the parser, for a collector that asks for them (see
    // PassListener).
    virtual void bytes(std::string_view) {}
};

struct PartScan;

// Listens to the package's reads beside the analysis' own checks, for whoever opens the package
// to learn more of it than the analysis needs (the repair), so that it need not read the entries
// again. It must not throw: what it hears never changes what the analysis finds.
class PassListener
{
  public:
    virtual ~PassListener() = default;
    // A collector of the listener's own for the pass over entry `index`, the last entry of the
    // XML part `part`, or null. It hears the pass after the analysis' collectors and is given
    // the part's bytes too; finish() comes only when the pass ended well.
    virtual std::unique_ptr<PartCollector> listen(const std::string& part, size_t index) = 0;
    // Entry `index` was read to its end through `stream`, and its CRC-32 matched.
    virtual void entry_read(size_t index, const ZipEntryStream& stream) = 0;
    // Once the analysis is done: what the pass over entry `index`, the last entry of the XML
    // part `part`, left when it ended well, for the listener to keep (KnownScans).
    virtual void scanned(size_t /*index*/, const std::string& /*part*/, PartScan&& /*scan*/) {}
};

// A listener's collector of type T made of `args`, or null when it cannot be made: a listener
// must not throw.
template <typename T, typename... Args>
std::unique_ptr<PartCollector> collector_or_null(Args&&... args)
{
    try {
        return std::make_unique<T>(std::forward<Args>(args)...);
    } catch (...) {
        return nullptr;
    }
}

// What one pass over an XML part left: the failure that made it unreadable or unparsable
// (empty when it was read and parsed), and, only when it succeeded, the collectors of the
// checks that look inside it.
using PartCollectors = std::vector<std::pair<PartCheck, std::unique_ptr<PartCollector>>>;

// Gives the collectors that look inside a part of that name.
using CollectorFactory = std::function<PartCollectors(const std::string& part)>;

struct PartScan
{
    std::string failure_kind;
    PartCollectors collected;
    bool document_type = false;  // the part parsed and declares a document type

    bool ok() const { return failure_kind.empty(); }
    const PartCollector* find(PartCheck check) const;
};

// What a pass over an XML part left, kept for the analysis of another file that holds the part's
// stored bytes as they were: `stored_crc`, the CRC-32 of its deflate stream there (KnownStreams).
// That analysis takes the pass as its own once the stored bytes prove the same, so it neither
// inflates nor parses the part again: the same bytes give the same pass.
struct KnownScan
{
    uint32_t stored_crc = 0;
    PartScan scan;
};
using KnownScans = std::unordered_map<std::string, KnownScan>;

// The pass that a package makes over the XML part `name`, with the collectors `collectors` gives,
// made over `bytes`, the part's content at hand: for whoever writes a part and knows its bytes,
// so that an analysis of what was written can take the pass (KnownScans).
PartScan scan_part_bytes(const std::string& name, std::string_view bytes, const CollectorFactory& collectors);

// How many of a document's XML parts the analysis reads at the same time: on the calling thread
// and on workers of the process's pool (shared_pool), the report being the same in every case.
struct PartThreads
{
    // Parts at once; 0 for the cores available, at most DEFAULT_PART_THREADS_CAP, and never
    // more than the pool's width; 1 reads them one after another on the calling thread.
    unsigned threads = 0;
    // The XML parts other than the largest must hold at least this many bytes between them
    // (by the central directory) for more threads to pay for their start.
    uint64_t least_bytes = uint64_t(1) << 20;
};

// The setting of the calling thread, which every analysis it runs follows.
PartThreads part_threads();

// The threads that the calling thread's setting gives `parts` independent parts holding `total`
// bytes, the largest of them `largest`, on the process's pool (shared_pool): 1 for fewer than
// two parts or when the parts beside the largest hold less than the setting's least_bytes,
// otherwise the setting's threads, never more than the pool's width and the caller.
unsigned threads_for_parts(size_t parts, uint64_t total, uint64_t largest);

// Sets the calling thread's PartThreads for its lifetime and restores the one before.
class PartThreadsScope
{
  public:
    explicit PartThreadsScope(PartThreads setting);
    ~PartThreadsScope();
    PartThreadsScope(const PartThreadsScope&) = delete;
    PartThreadsScope& operator=(const PartThreadsScope&) = delete;

  private:
    PartThreads before_;
};

class ThreadPool;

class Package
{
  public:
    // Opens the archive; each XML part's pass feeds the collectors `collectors` gives for it.
    // `listener`, when given, hears every read as well.
    // An entry that is no XML part and whose stored bytes `known` vouches for is read through
    // without being inflated (ZipEntryStream::confirm_stored).
    // `scans`, when given, holds passes made over the same stored bytes in another file; each
    // one the package takes, once the bytes prove the same, it removes from there.
    Package(const std::string& path, CollectorFactory collectors, PassListener* listener = nullptr,
            const KnownStreams* known = nullptr, KnownScans* scans = nullptr)
        : archive_(path),
          path_(path),
          collectors_(std::move(collectors)),
          listener_(listener),
          known_(known),
          known_scans_(scans)
    {
    }

    // Waits for the passes read_ahead started.
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    std::vector<std::string> entry_names() const { return archive_.names(); }
    const std::vector<ZipEntry>& entries() const { return archive_.entries(); }

    // Starts the passes over the XML parts `parts` (distinct names, in the order they will be
    // asked for) on `pool`, `threads` - 1 of them at a time, each worker reading the file
    // through an archive of its own; the calling thread is the last of `threads`: a part that
    // no worker has begun when it is asked for is read by the caller. read_through and scan
    // then give what the part's pass left, as they would have found it themselves, and a
    // failure of the pass is thrown there as the caller's own pass would have thrown it. The
    // listener hears the workers' reads one at a time.
    void read_ahead(const std::vector<std::string>& parts, ThreadPool& pool, unsigned threads);

    // Reads the last entry of the name to its end in pieces, through its CRC-32; for an XML
    // part this is its pass. Throws EntryReadError; the outcome of an XML part is kept.
    void read_through(const std::string& name);

    // The pass over the last entry of the name, made once per package and kept.
    const PartScan& scan(const std::string& name);

    // Hands the passes over XML parts that ended well to the listener (PassListener::scanned);
    // the package holds them no more.
    void hand_scans_to_listener();

    // The collector of `check` for the part, or nullptr when the part cannot be read or parsed.
    template <typename T>
    const T* collected(const std::string& part, PartCheck check)
    {
        return static_cast<const T*>(scan(part).find(check));
    }

  private:
    struct Ahead;

    PartScan& run_pass(const std::string& name, bool rethrow_read_failure);
    // Takes the known pass over `name` as this package's when the part's stored bytes prove the
    // same; false, with the known pass gone, otherwise.
    bool take_known_scan(const std::string& name);
    // The pass over the last entry of `name` in `archive`. A failure to read the entry is kept
    // in `read_failure` beside its kind; a failure of a collector is thrown.
    PartScan pass(ZipArchive& archive, const std::string& name, std::exception_ptr& read_failure) const;
    void tell_read(size_t index, const ZipEntryStream& stream) const;
    static void run_ahead(const std::shared_ptr<Ahead>& ahead, const Package& package);

    ZipArchive archive_;
    std::string path_;
    CollectorFactory collectors_;
    PassListener* listener_ = nullptr;
    const KnownStreams* known_ = nullptr;
    KnownScans* known_scans_ = nullptr;
    std::unordered_map<std::string, PartScan> scans_;
    mutable std::mutex listener_mutex_;  // the listener hears one read at a time
    std::shared_ptr<Ahead> ahead_;
};

}  // namespace ostrevo
