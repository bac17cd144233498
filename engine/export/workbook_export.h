// The two kinds of export: a workbook's worksheets, each as a CSV file, and a Word document's
// body as text.
#pragma once

#include <string>

#include "engine/export/export.h"
#include "engine/export/export_package.h"

namespace ostrevo {

// Writes each worksheet of the workbook in `package` as "{stem}_{sheet}.csv" into `folder`:
// UTF-8 with a byte order mark, CRLF line ends, line N for row N, each line up to its last cell.
void export_workbook(ExportPackage& package, const std::string& folder, const std::string& stem,
                     ExportResult& result, const LogCallback& log);

// Writes the Word document's body as "{stem}.txt" into `folder`, a line per paragraph.
void export_document_text(ExportPackage& package, const std::string& folder, const std::string& stem,
                          ExportResult& result, const LogCallback& log);

}  // namespace ostrevo
