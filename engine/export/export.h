// The export: what can be read of a document written out as plain data, for a document no
// package that opens can be rebuilt from. A workbook gives one CSV file per sheet, a Word
// document one text file with a line per paragraph. The package is read as the standard
// repair reads it and, where that fails, as the salvage does, so that the sound start of a cut
// part still gives its rows. The source is never written and no existing file is replaced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/report.h"

namespace ostrevo {

// A file the export wrote: a sheet's CSV file (`sheet` names the sheet, `rows` its lines,
// `cells` the cells with a value) or a document's text file (no sheet, `rows` its paragraphs).
struct ExportedFile
{
    std::string path;
    std::optional<std::string> sheet;
    uint64_t rows = 0;
    uint64_t cells = 0;
};

// What of a document the export could not write out.
enum class ExportLossType {
    workbook_lost,        // no sheet list: sheets in part-name order, named after their part
    styles_lost,          // no number formats: dates written as the numbers stored
    shared_strings_lost,  // some or all shared strings unread: their cells left empty
    part_cut,             // a sheet or the document cut off: its rows up to the cut
    part_lost,            // a sheet or the document unreadable: no file for it
    nothing_found         // no sheet or document text in the package
};

struct ExportLoss
{
    ExportLossType type;
    std::string part;
};

// The loss's code for machines ("PART_CUT") and its text for the user, in Polish.
std::string export_loss_code(ExportLossType type);
std::string export_loss_text(const ExportLoss& loss);

struct ExportResult
{
    std::string source;
    std::string kind;  // "EXCEL" or "WORD"
    bool salvaged = false;  // the package was read with the salvage's reading
    std::vector<ExportedFile> files;
    std::vector<ExportLoss> lost;
};

// Writes the data of `source` into `output_dir` (the source's folder when empty). Failures
// that leave no result (the file cannot be read, is no document of a known kind, holds no
// package, a file cannot be written) leave as EngineError with a short text.
ExportResult export_document(const std::string& source, const std::string& output_dir = "",
                             const LogCallback& log = nullptr);

}  // namespace ostrevo
