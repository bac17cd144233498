#include "engine/analysis/package.h"

#include "engine/xml/xml_policy.h"

namespace ostrevo {

namespace {

class EntrySource : public XmlByteSource
{
  public:
    explicit EntrySource(ZipEntryStream& stream) : stream_(stream) {}
    size_t read(char* out, size_t n) override { return stream_.read(out, n); }

  private:
    ZipEntryStream& stream_;
};

// Hands every event of the pass to each collector in turn.
class FanOut : public XmlStreamHandler
{
  public:
    explicit FanOut(const PartCollectors& collectors)
    {
        for (const auto& c : collectors) to_.push_back(c.second.get());
    }
    void start_element(const XmlStartTag& tag) override
    {
        for (auto* c : to_) c->start_element(tag);
    }
    void end_element(int depth) override
    {
        for (auto* c : to_) c->end_element(depth);
    }
    void text(int depth, std::string_view t) override
    {
        for (auto* c : to_) c->text(depth, t);
    }
    void comment(int depth) override
    {
        for (auto* c : to_) c->comment(depth);
    }
    void processing_instruction(int depth, std::string_view data) override
    {
        for (auto* c : to_) c->processing_instruction(depth, data);
    }
    void entity_reference(int depth) override
    {
        for (auto* c : to_) c->entity_reference(depth);
    }

  private:
    std::vector<PartCollector*> to_;
};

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
    archive_.open(index)->drain();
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
        EntrySource source(*stream);
        FanOut fan(collectors);
        _stream_xml(source, fan);
        for (auto& c : collectors) c.second->finish();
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
