// The preview: a read-only look at a written copy, as the export reads it. For a workbook each
// sheet in the workbook's order with the rows and cells it keeps and the values of its first
// rows and columns; for a Word document its paragraph count and first paragraphs. The whole copy
// is streamed and counted, but only the first values are kept, so a large copy costs no more
// memory than a small one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/export/export.h"

namespace ostrevo {

// How much of the values a preview keeps.
struct PreviewLimits
{
    size_t rows = 20;        // the first rows that hold a value
    size_t columns = 20;     // the columns A, B, ... of those rows
    size_t paragraphs = 20;  // a document's first paragraphs
};

// One row of a sheet's first rows: its number (from 1) and the values of its first columns,
// column A first, up to its last value among them (empty text for a cell without one).
struct PreviewRow
{
    uint64_t number = 0;
    std::vector<std::string> values;

    bool operator==(const PreviewRow&) const = default;
};

struct PreviewSheet
{
    std::string name;
    std::string part;
    uint64_t rows = 0;   // rows that hold at least one value
    uint64_t cells = 0;  // cells with a value
    bool cut = false;    // the part broke off or only its start was kept: these are the rows before
    bool lost = false;   // the part could not be read at all
    std::vector<PreviewRow> first_rows;
};

struct DocumentPreview
{
    std::string path;
    std::string kind;  // "EXCEL" or "WORD"
    std::vector<PreviewSheet> sheets;
    std::string document_part;  // a Word document's main part
    uint64_t paragraphs = 0;
    bool cut = false;  // the document's part broke off
    std::vector<std::string> first_paragraphs;
    // What could not be read, as the export names it.
    std::vector<ExportLoss> lost;
};

// The preview of the document at `path`, which is never written. Failures that leave nothing to
// show (the file cannot be read, is of no known kind, holds no package) leave as EngineError with
// a short text.
DocumentPreview preview_document(const std::string& path, const PreviewLimits& limits = {});

}  // namespace ostrevo
