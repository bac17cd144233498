// The engine's front door: OfficeRepairEngine with its operations. Holds its setting only; each
// member hands the call to the free function of its layer, so that no layer includes this header.
#pragma once

#include <string>

#include "engine/export/export.h"
#include "engine/export/preview.h"
#include "engine/report.h"

namespace ostrevo {

class OfficeRepairEngine
{
  public:
    // `part_threads`: how many parts of one document its analyses check at the same time (the
    // report is the same with any number): 0 for the cores available, at most 8; 1 for one
    // after another on the calling thread. Engines run on several threads at once should share
    // the cores between them.
    explicit OfficeRepairEngine(unsigned part_threads = 0) : part_threads_(part_threads) {}
    unsigned part_threads() const { return part_threads_; }

    // Examines one document without changing it. Failures it does not turn into findings
    // leave it as EngineError (or a subclass) with a short text.
    RepairReport analyze(const std::string& source, const LogCallback& log = nullptr) const;

    // Writes a backup and a separate repaired copy beside the source and analyses the copy.
    RepairReport repair(const std::string& source, const std::string& output = "",
                        const LogCallback& log = nullptr) const;

    // The opt-in salvage: a repair that also reads packages whose directory is lost and keeps
    // what it can of damaged entries, with every loss among the actions (of kind loss, and
    // parts kept with data no checksum confirms of kind unconfirmed).
    RepairReport salvage(const std::string& source, const std::string& output = "",
                         const LogCallback& log = nullptr) const;

    // Writes what can be read of the document as plain data into `output_dir` (beside the
    // source when empty): a CSV file per sheet, or a text file of a Word document's
    // paragraphs, reading the package as the salvage does where it cannot be read whole.
    ExportResult export_data(const std::string& source, const std::string& output_dir = "",
                             const LogCallback& log = nullptr) const;
    // A read-only look at a written copy (a repaired or salvaged document): each sheet of a
    // workbook with the rows and cells it keeps and its first rows of values, or a Word
    // document's paragraph count and first paragraphs. Never writes anything.
    DocumentPreview preview(const std::string& path, const PreviewLimits& limits = {}) const;
    // Whether the salvage may rebuild the document whose analysis or repair gave `report`:
    // false for a file of another kind, of which it would write no document either, and for an
    // empty or zeroed file, which holds nothing to recover.
    bool salvage_may_rebuild(const RepairReport& report) const;

  private:
    unsigned part_threads_ = 0;
};

}  // namespace ostrevo
