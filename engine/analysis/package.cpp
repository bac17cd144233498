#include "engine/analysis/package.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "engine/platform/thread_pool.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {

namespace {

class EntrySource : public XmlByteSource
{
  public:
    // `tap`, when given, sees every piece read.
    EntrySource(ZipEntryStream& stream, PartCollector* tap) : stream_(stream), tap_(tap) {}
    size_t read(char* out, size_t n) override
    {
        const size_t got = stream_.read(out, n);
        // The tap gets the piece before the parser does, since the parser sees it only once this
        // call returns.
        if (tap_ && got > 0) tap_->bytes(std::string_view(out, got));
        return got;
    }

  private:
    ZipEntryStream& stream_;
    PartCollector* tap_;
};

// The analysis' collectors of a part, and the listener's last, as the handlers of its pass.
std::vector<XmlStreamHandler*> handlers_of(const PartCollectors& collectors, PartCollector* last)
{
    // These pointers do not own: the collectors must outlive the fan-out built from them.
    std::vector<XmlStreamHandler*> to;
    for (const auto& c : collectors) to.push_back(c.second.get());
    if (last) to.push_back(last);
    return to;
}

thread_local PartThreads current_part_threads;

}  // namespace

PartThreads part_threads() { return current_part_threads; }

unsigned threads_for_parts(size_t parts, uint64_t total, uint64_t largest)
{
    const PartThreads setting = current_part_threads;
    const unsigned threads =
        setting.threads ? setting.threads : std::min(cores_available(), DEFAULT_PART_THREADS_CAP);
    if (threads < 2 || parts < 2 || total - largest < setting.least_bytes) return 1;
    return std::min(threads, shared_pool().width() + 1);
}

PartThreadsScope::PartThreadsScope(PartThreads setting) : before_(current_part_threads)
{
    current_part_threads = setting;
}

PartThreadsScope::~PartThreadsScope() { current_part_threads = before_; }

// The passes read_ahead started: one slot per part, taken by a worker or by the caller.
struct Package::Ahead
{
    enum class State { waiting, running, done, taken };
    struct Slot
    {
        std::string name;
        State state = State::waiting;
        PartScan scan;
        std::exception_ptr read_failure;  // the entry could not be read (EntryReadError)
        std::exception_ptr error;         // the pass itself failed
    };

    // The next slot for a worker: the first waiting one after the first waiting one, which the
    // caller is likely to ask for next, or that one when it is the last. npos when none waits.
    size_t pick()
    {
        while (first < slots.size() && slots[first].state != State::waiting) ++first;
        if (first == slots.size()) return std::string::npos;
        size_t i = std::max(cursor, first + 1);
        while (i < slots.size() && slots[i].state != State::waiting) ++i;
        if (i == slots.size()) return first;
        cursor = i + 1;
        return i;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Slot> slots;
    std::unordered_map<std::string, size_t> slot_of;
    size_t first = 0;   // no slot before it waits
    size_t cursor = 0;  // where the workers' search goes on
    unsigned active = 0;  // workers that began and have not ended
    bool stop = false;
};

Package::~Package()
{
    if (!ahead_) return;
    std::unique_lock<std::mutex> lock(ahead_->mutex);
    ahead_->stop = true;
    ahead_->changed.wait(lock, [this] { return ahead_->active == 0; });
}

void Package::read_ahead(const std::vector<std::string>& parts, ThreadPool& pool, unsigned threads)
{
    if (ahead_ || threads < 2) return;
    auto ahead = std::make_shared<Ahead>();
    for (const std::string& name : parts)
        if (!scans_.count(name) && !(known_scans_ && known_scans_->count(name)) &&
            ahead->slot_of.emplace(name, ahead->slots.size()).second)
            ahead->slots.emplace_back().name = name;
    if (ahead->slots.size() < 2) return;
    const size_t workers = std::min<size_t>(threads - 1, ahead->slots.size() - 1);
    ahead_ = ahead;
    for (size_t i = 0; i < workers; ++i) pool.submit([ahead, this] { run_ahead(ahead, *this); });
}

void Package::run_ahead(const std::shared_ptr<Ahead>& ahead, const Package& package)
{
    // A worker reads through an archive of its own; when it cannot open the file as the
    // caller did, it leaves every part to the caller.
    {
        // A worker that starts after its package has gone does nothing: the package waits only
        // for the workers that began, so that one whose pool never runs it holds nobody up.
        const std::lock_guard<std::mutex> lock(ahead->mutex);
        if (ahead->stop) return;
        ++ahead->active;
    }
    std::optional<ZipArchive> own;
    try {
        own.emplace(package.path_);
        if (own->entries().size() != package.archive_.entries().size()) own.reset();
    } catch (...) {
        own.reset();
    }
    for (;;) {
        size_t i = std::string::npos;
        {
            const std::lock_guard<std::mutex> lock(ahead->mutex);
            if (own && !ahead->stop) i = ahead->pick();
            if (i == std::string::npos) break;
            ahead->slots[i].state = Ahead::State::running;
        }
        Ahead::Slot& slot = ahead->slots[i];
        PartScan scan;
        std::exception_ptr read_failure, error;
        try {
            scan = package.pass(*own, slot.name, read_failure);
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(ahead->mutex);
            slot.scan = std::move(scan);
            slot.read_failure = read_failure;
            slot.error = error;
            slot.state = Ahead::State::done;
        }
        ahead->changed.notify_all();
    }
    // The file is closed before the package may end: once the analysis returns, no handle of
    // it stays open (Windows would refuse to remove or rename the document meanwhile).
    own.reset();
    const std::lock_guard<std::mutex> lock(ahead->mutex);
    --ahead->active;
    ahead->changed.notify_all();
}

const PartCollector* PartScan::find(PartCheck check) const
{
    if (!ok()) return nullptr;
    for (const auto& [c, collector] : collected)
        if (c == check) return collector.get();
    return nullptr;
}

void Package::read_through(const std::string& name)
{
    if (_is_xml_part(name)) {
        run_pass(name, true);
        return;
    }
    const size_t index = archive_.last_index_of(name);
    if (index == std::string::npos)
        throw EntryReadError(name, "KeyError", false, "Brak wpisu w archiwum: " + name);
    auto stream = archive_.open(index);
    if (known_) {
        const auto it = known_->find(name);
        if (it != known_->end() && stream->confirm_stored(it->second)) {
            tell_read(index, *stream);
            return;
        }
        // A fresh stream, so that drain covers the entry from its first byte whatever the
        // comparison has consumed.
        if (it != known_->end()) stream = archive_.open(index);  // the bytes differ: read them
    }
    stream->drain();
    tell_read(index, *stream);
}

void Package::tell_read(size_t index, const ZipEntryStream& stream) const
{
    if (!listener_ || !stream.verified()) return;
    const std::lock_guard<std::mutex> lock(listener_mutex_);
    listener_->entry_read(index, stream);
}

const PartScan& Package::scan(const std::string& name) { return run_pass(name, false); }

void Package::hand_scans_to_listener()
{
    if (!listener_) return;
    for (auto& [name, scan] : scans_) {
        if (!scan.ok()) continue;
        const size_t index = archive_.last_index_of(name);
        if (index != std::string::npos) listener_->scanned(index, name, std::move(scan));
    }
    scans_.clear();
}

bool Package::take_known_scan(const std::string& name)
{
    if (!known_scans_) return false;
    const auto known = known_scans_->find(name);
    if (known == known_scans_->end()) return false;
    KnownScan taken = std::move(known->second);
    known_scans_->erase(known);
    const size_t index = archive_.last_index_of(name);
    if (index == std::string::npos) return false;
    try {
        const auto stream = archive_.open(index);
        if (!stream->confirm_stored(taken.stored_crc)) return false;
        tell_read(index, *stream);
    } catch (const EntryReadError&) {
        return false;  // the pass reads it and says what fails
    }
    scans_[name] = std::move(taken.scan);
    return true;
}

PartScan& Package::run_pass(const std::string& name, bool rethrow_read_failure)
{
    if (auto it = scans_.find(name); it != scans_.end()) return it->second;
    if (take_known_scan(name)) return scans_[name];
    std::exception_ptr read_failure;
    std::optional<PartScan> ready;
    if (ahead_) {
        if (const auto at = ahead_->slot_of.find(name); at != ahead_->slot_of.end()) {
            std::unique_lock<std::mutex> lock(ahead_->mutex);
            Ahead::Slot& slot = ahead_->slots[at->second];
            // A slot the caller took before (whose pass threw) is read again, as it would be
            // with one thread.
            if (slot.state == Ahead::State::running || slot.state == Ahead::State::done) {
                ahead_->changed.wait(lock, [&] { return slot.state == Ahead::State::done; });
                slot.state = Ahead::State::taken;
                if (slot.error) std::rethrow_exception(std::exchange(slot.error, nullptr));
                ready.emplace(std::move(slot.scan));
                read_failure = slot.read_failure;
            }
            slot.state = Ahead::State::taken;
        }
    }
    if (!ready) ready.emplace(pass(archive_, name, read_failure));
    PartScan& stored = scans_[name] = std::move(*ready);
    if (read_failure && rethrow_read_failure) std::rethrow_exception(read_failure);
    return stored;
}

PartScan Package::pass(ZipArchive& archive, const std::string& name, std::exception_ptr& read_failure) const
{
    PartScan scan;
    PartCollectors collectors = collectors_ ? collectors_(name) : PartCollectors();
    try {
        const size_t index = archive.last_index_of(name);
        if (index == std::string::npos)
            throw EntryReadError(name, "KeyError", false, "Brak wpisu w archiwum: " + name);
        const auto stream = archive.open(index);
        std::unique_ptr<PartCollector> extra;
        if (listener_) {
            const std::lock_guard<std::mutex> lock(listener_mutex_);
            extra = listener_->listen(name, index);
        }
        EntrySource source(*stream, extra.get());
        XmlFanOut fan(handlers_of(collectors, extra.get()));
        try {
            scan.document_type = _stream_xml(source, fan).document_type;
        } catch (const XmlParseError&) {
            tell_read(index, *stream);  // the part was read to its end all the same
            throw;
        }
        tell_read(index, *stream);
        for (auto& c : collectors) c.second->finish();
        if (extra) {
            const std::lock_guard<std::mutex> lock(listener_mutex_);
            extra->finish();
        }
        scan.collected = std::move(collectors);
    } catch (const EntryReadError& e) {
        scan.failure_kind = e.kind();
        read_failure = std::current_exception();
    } catch (const XmlParseError& e) {
        scan.failure_kind = e.kind();
    } catch (const std::bad_alloc&) {
        scan.failure_kind = "MemoryError";
    }
    return scan;
}

PartScan scan_part_bytes(const std::string& name, std::string_view bytes, const CollectorFactory& collectors)
{
    PartScan scan;
    PartCollectors collected = collectors ? collectors(name) : PartCollectors();
    try {
        XmlMemorySource source(bytes);
        XmlFanOut fan(handlers_of(collected, nullptr));
        scan.document_type = _stream_xml(source, fan).document_type;
        for (auto& c : collected) c.second->finish();
        scan.collected = std::move(collected);
    } catch (const XmlParseError& e) {
        scan.failure_kind = e.kind();
    } catch (const std::bad_alloc&) {
        scan.failure_kind = "MemoryError";
    }
    return scan;
}

}  // namespace ostrevo
