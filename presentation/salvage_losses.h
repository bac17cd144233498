// What a salvage lost, said in a user's words rather than in the parts' names: from the report's
// actions and the preview of the copy it wrote. The window shows these lines in its summary; the
// command line can print the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/repair_engine.h"

namespace ostrevo {

// A count as Polish writes it: digits grouped by three with a non-breaking space from 1 000 on.
std::string grouped_number(uint64_t n);

// "zachowano 1 wiersz, 5 komórek": what a sheet of the preview keeps, the nouns in the form
// their counts ask for.
std::string kept_rows_and_cells(uint64_t rows, uint64_t cells);

// "zachowano 12 akapitów": what a document of the preview keeps.
std::string kept_paragraphs(uint64_t paragraphs);

// One line per loss a user notices, in the order: number formats, the date system of a rebuilt
// workbook, shared strings, each sheet removed, each sheet or the document cut short (with the rows
// or paragraphs the copy keeps, when `preview` is given), each sheet or the document with data to
// check (from the row or paragraph on that the report names), all sheets or the whole text lost.
// Empty when the salvage lost none of these.
std::vector<std::string> salvage_loss_lines(const RepairReport& report, const DocumentPreview* preview);

}  // namespace ostrevo
