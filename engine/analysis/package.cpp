#include "engine/analysis/package.h"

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
    std::vector<XmlStreamHandler*> to;
    for (const auto& c : collectors) to.push_back(c.second.get());
    if (last) to.push_back(last);
    return to;
}

}  // namespace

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
        if (it != known_->end()) stream = archive_.open(index);  // the bytes differ: read them
    }
    stream->drain();
    tell_read(index, *stream);
}

void Package::tell_read(size_t index, const ZipEntryStream& stream) const
{
    if (listener_ && stream.verified()) listener_->entry_read(index, stream);
}

const PartScan& Package::scan(const std::string& name) { return run_pass(name, false); }

PartScan& Package::run_pass(const std::string& name, bool rethrow_read_failure)
{
    if (auto it = scans_.find(name); it != scans_.end()) return it->second;
    PartScan scan;
    PartCollectors collectors = collectors_ ? collectors_(name) : PartCollectors();
    try {
        const size_t index = archive_.last_index_of(name);
        if (index == std::string::npos)
            throw EntryReadError(name, "KeyError", false, "Brak wpisu w archiwum: " + name);
        const auto stream = archive_.open(index);
        const std::unique_ptr<PartCollector> extra = listener_ ? listener_->listen(name, index) : nullptr;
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
        if (extra) extra->finish();
        scan.collected = std::move(collectors);
    } catch (const EntryReadError& e) {
        scan.failure_kind = e.kind();
        if (rethrow_read_failure) {
            scans_[name] = std::move(scan);
            throw;
        }
    } catch (const XmlParseError& e) {
        scan.failure_kind = e.kind();
    } catch (const std::bad_alloc&) {
        scan.failure_kind = "MemoryError";
    }
    return scans_[name] = std::move(scan);
}

}  // namespace ostrevo
