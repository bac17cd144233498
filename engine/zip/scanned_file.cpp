// The scanned file as the source of the entries that read whole: their data read again, whole
// or in pieces, from the bytes the scan read, and their stored bytes handed on as they are.
#include <zlib.h>

#include "engine/platform/platform.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "engine/zip/zip_format.h"
#include "engine/zip/zip_reader.h"
#include "engine/zip/zip_scan.h"

namespace ostrevo {

namespace {

// The data of one entry read again in pieces. They were read whole once, so a difference now
// is a fault of the engine rather than of the file; it is thrown all the same, as a failed read.
class ScannedStream : public PartStream
{
  public:
    ScannedStream(const zip_format::Bytes& file, std::string name, const ScannedData& where)
        : file_(file), name_(std::move(name)), where_(where), in_(file.at(where.offset))
    {
        if (where_.method == zip_format::kDeflated && inflateInit2(&zs_, -MAX_WBITS) != Z_OK)
            throw EntryReadError(name_, "DataError", false, "Nie można odczytać części " + name_);
        inflating_ = where_.method == zip_format::kDeflated;
    }
    ~ScannedStream() override
    {
        if (inflating_) inflateEnd(&zs_);
    }
    ScannedStream(const ScannedStream&) = delete;
    ScannedStream& operator=(const ScannedStream&) = delete;

    size_t read(char* out, size_t n) override
    {
        const size_t got = where_.method == zip_format::kDeflated ? inflate_some(out, n) : copy_some(out, n);
        if (used_ - released_ >= zip_format::kReleaseStep) {
            file_.release(where_.offset + released_, where_.offset + used_);
            released_ = used_;
        }
        crc_ = zip_format::crc32_add(crc_, out, got);
        produced_ += got;
        if (got == 0 && (produced_ != where_.size || crc_ != where_.crc))
            throw EntryReadError(name_, "BadCRC", true, "Dane części " + name_ + " zmieniły się przy odczycie");
        return got;
    }

  private:
    size_t copy_some(char* out, size_t n)
    {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(n, where_.stored - used_));
        std::copy(in_ + used_, in_ + used_ + k, out);
        used_ += k;
        return k;
    }

    size_t inflate_some(char* out, size_t n)
    {
        n = std::min<size_t>(n, std::numeric_limits<uInt>::max());
        size_t got = 0;
        while (got == 0 && !ended_) {
            zs_.next_in = const_cast<Bytef*>(in_ + used_);
            zs_.avail_in = static_cast<uInt>(std::min<uint64_t>(where_.stored - used_, 1 << 16));
            zs_.next_out = reinterpret_cast<Bytef*>(out);
            zs_.avail_out = static_cast<uInt>(n);
            const uInt had = zs_.avail_in;
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            used_ += had - zs_.avail_in;
            got = n - zs_.avail_out;
            if (rc == Z_STREAM_END) ended_ = true;
            else if ((rc != Z_OK && rc != Z_BUF_ERROR) || (got == 0 && used_ == where_.stored))
                throw EntryReadError(name_, "DataError", false, "Nie można rozpakować części " + name_);
        }
        return got;
    }

    zip_format::Bytes file_;
    std::string name_;
    ScannedData where_;
    const Bytef* in_;
    z_stream zs_{};
    bool inflating_ = false;
    bool ended_ = false;
    uint64_t used_ = 0;
    uint64_t released_ = 0;  // stored bytes whose pages were let go
    uint64_t produced_ = 0;
    uint32_t crc_ = 0;
};

// Stored bytes go to the copy in pieces of this size.
constexpr size_t kCopyPiece = size_t(1) << 20;

}  // namespace

ScannedFile::ScannedFile(std::string bytes) : bytes_(std::move(bytes)) {}
ScannedFile::ScannedFile(std::unique_ptr<MappedFile> map) : map_(std::move(map)) {}
ScannedFile::~ScannedFile() = default;

const char* ScannedFile::data() const { return map_ ? map_->data() : bytes_.data(); }
uint64_t ScannedFile::size() const { return map_ ? map_->size() : bytes_.size(); }

size_t ScannedFile::add(const std::string& name, const ScannedData& where)
{
    entries_.emplace_back(name, where);
    return entries_.size() - 1;
}

SourcePart ScannedFile::part(const std::shared_ptr<ScannedFile>& self, size_t index) const
{
    const ScannedData& where = entries_.at(index).second;
    SourcePart part;
    part.from = self;
    part.index = index;
    part.crc = where.crc;
    part.size = where.size;
    part.data_offset = where.offset;
    if (where.method == zip_format::kDeflated) part.deflated = where.stored;
    if (where.method == zip_format::kStored && where.stored == where.size) part.stored = true;
    return part;
}

std::string ScannedFile::read(size_t index)
{
    const auto& [name, where] = entries_.at(index);
    ScannedStream stream(zip_format::Bytes(data(), size(), map()), name, where);
    std::string out(static_cast<size_t>(where.size), '\0');
    size_t at = 0;
    while (at < out.size()) {
        const size_t got = stream.read(out.data() + at, out.size() - at);
        if (got == 0) break;
        at += got;
    }
    char probe = 0;
    if (at != out.size() || stream.read(&probe, 1) != 0)
        throw EntryReadError(name, "BadCRC", true, "Dane części " + name + " zmieniły się przy odczycie");
    return out;
}

std::unique_ptr<PartStream> ScannedFile::stream(size_t index)
{
    const auto& [name, where] = entries_.at(index);
    return std::make_unique<ScannedStream>(zip_format::Bytes(data(), size(), map()), name, where);
}

void ScannedFile::copy_bytes(uint64_t offset, uint64_t size, const Sink& sink)
{
    if (offset > this->size() || size > this->size() - offset)
        throw EngineError("Nie można odczytać danych części spoza pliku");
    while (size > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kCopyPiece));
        sink(data() + offset, n);
        if (map_) map_->release(offset, n);
        offset += n;
        size -= n;
    }
    if (map_ && map_->changed()) throw EngineError("Plik źródłowy zmienił się podczas odczytu");
}

}  // namespace ostrevo
