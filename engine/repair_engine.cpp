/*
 * Runs each document operation in the same order: xml_library_ready first, then a PartThreadsScope
 * holding the engine's setting, then the free function whose result is returned unchanged. The
 * members are const and keep nothing between calls. Whether a salvage may rebuild a document is
 * judged from a report passed in.
 */
#include "engine/repair_engine.h"

#include "engine/analysis/analysis.h"
#include "engine/analysis/file_kind.h"
#include "engine/analysis/package.h"
#include "engine/repair/repair_pipeline.h"
#include "engine/salvage/salvage.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {

RepairReport OfficeRepairEngine::analyze(const std::string& source, const LogCallback& log) const
{
    xml_library_ready();
    // A named local, so it lasts until the analysis has returned; an unnamed temporary would end
    // at its own semicolon.
    const PartThreadsScope threads({part_threads_});
    return analyze_document(source, log);
}

RepairReport OfficeRepairEngine::repair(const std::string& source, const std::string& output,
                                        const LogCallback& log) const
{
    xml_library_ready();
    const PartThreadsScope threads({part_threads_});
    return repair_document(source, output, log);
}

RepairReport OfficeRepairEngine::salvage(const std::string& source, const std::string& output,
                                         const LogCallback& log) const
{
    xml_library_ready();
    const PartThreadsScope threads({part_threads_});
    // The qualification is needed: inside the class the plain name finds this member, which would
    // call itself without end.
    return ostrevo::salvage(source, output, log);
}

ExportResult OfficeRepairEngine::export_data(const std::string& source, const std::string& output_dir,
                                             const LogCallback& log) const
{
    xml_library_ready();
    const PartThreadsScope threads({part_threads_});
    return export_document(source, output_dir, log);
}

DocumentPreview OfficeRepairEngine::preview(const std::string& path, const PreviewLimits& limits) const
{
    xml_library_ready();
    const PartThreadsScope threads({part_threads_});
    return preview_document(path, limits);
}

bool OfficeRepairEngine::salvage_may_rebuild(const RepairReport& report) const
{
    // Either code settles the answer before the document's kind is asked; findings of the copy
    // play no part.
    for (const Finding& f : report.findings)
        if (f.code == "FILE_EMPTY" || f.code == "FILE_ZEROED") return false;
    return kind_rebuildable(report, Rebuild::salvage);
}

}  // namespace ostrevo
