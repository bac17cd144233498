// Whole packages: the first byte picks a workbook or a Word document (bit 0) and whether the
// salvage runs too (bit 1); the rest is the file. Runs the analysis, the repair and maybe the
// salvage into a private folder, and checks that the source is untouched and that a backup,
// when made, holds the source's bytes. Failures the engine lets
// through on purpose (EngineError) are fine; anything else reaching here is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/repair_engine.h"
#include "engine/salvage/salvage.h"
#include "fuzz/scratch_dir.h"

using namespace ostrevo;

namespace {

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const fuzz::ScratchDir dir;
    const std::string source = dir / ((data[0] & 1) ? "Dokument.docx" : "Raport.xlsx");
    fuzz::write_bytes(source, data + 1, size - 1);
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const OfficeRepairEngine engine;
    try {
        engine.analyze(source);
    } catch (const EngineError&) {
    }
    try {
        const RepairReport report = engine.repair(source);
        if (!report.backup_path.empty() && fuzz::read_bytes(report.backup_path) != bytes)
            broken("the backup differs from the source");
        if (!report.output_path.empty() && report.findings.back().code == "REPAIR_EXCEPTION")
            broken("an output path beside REPAIR_EXCEPTION");
    } catch (const EngineError&) {
    }
    if (data[0] & 2) {
        try {
            const RepairReport report = salvage(source);
            if (!report.backup_path.empty() && fuzz::read_bytes(report.backup_path) != bytes)
                broken("the salvage's backup differs from the source");
        } catch (const EngineError&) {
        }
    }
    if (fuzz::read_bytes(source) != bytes) broken("the source changed");
    dir.clear();
    return 0;
}
