// The ZIP reader alone: end record, central directory (ZIP64 included), local headers and
// inflate. Every entry is read by index and by name; read failures are the reader's answer.
#include <cstdint>
#include <string>

#include "engine/zip/zip_reader.h"
#include "fuzz/scratch_dir.h"

using namespace ostrevo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::ScratchDir dir;
    const std::string path = dir / "a.zip";
    fuzz::write_bytes(path, data, size);
    if (!has_end_record(path)) return 0;
    try {
        ZipArchive zip(path);
        for (size_t i = 0; i < zip.entries().size(); ++i) {
            try {
                zip.read(i);
            } catch (const EntryReadError&) {
            }
        }
        for (const std::string& name : zip.names()) {
            try {
                zip.read(name);
            } catch (const EntryReadError&) {
            }
        }
    } catch (const EntryReadError&) {
        __builtin_trap();  // entry failures belong to reads, not to opening
    } catch (const EngineError&) {
    }
    return 0;
}
