/*
 * Streams a workbook's sheets or a Word document's body through the export's own readers, counting
 * everything while keeping only the first values. preview_document checks the kind and the file,
 * opens the package and hands over to one of two functions. Each gives pass_part a factory that
 * builds a fresh reader, whose kept values land directly in the result and whose counts are copied
 * afterwards. Parts that are cut or lost are added to the preview's list of losses instead of
 * ending it.
 */
#include "engine/export/preview.h"

#include <memory>
#include <set>
#include <utility>

#include "engine/export/export_package.h"
#include "engine/export/workbook_export.h"
#include "engine/platform/engine_error.h"
#include "engine/platform/platform.h"

namespace ostrevo {

namespace {

// Counts a sheet's rows and cells and keeps the values of its first rows and columns.
class SheetPreviewReader : public SheetCellReader
{
  public:
    SheetPreviewReader(const CellTexts& texts, const PreviewLimits& limits, PreviewSheet& sheet)
        : SheetCellReader(texts), limits_(limits), sheet_(sheet)
    {
    }

    void finish() override {}

  private:
    void cell(long long row, long long column, const std::string& value) override
    {
        const uint64_t number = static_cast<uint64_t>(row);
        // A change of number marks a new row, so rows without a value are not counted. Numbers
        // start at 1, which makes the initial 0 differ from the first.
        if (number != last_row_) {
            last_row_ = number;
            ++rows;
            if (sheet_.first_rows.size() < limits_.rows) sheet_.first_rows.push_back({number, {}});
            // Once the limit is reached nothing is pushed and the last kept number no longer
            // matches. With a limit of 2 and rows 1, 4 and 9, row 9 is compared with 4 and only
            // counted.
            keeping_ = !sheet_.first_rows.empty() && sheet_.first_rows.back().number == number;
        }
        if (!keeping_ || column < 1 || static_cast<uint64_t>(column) > limits_.columns) return;
        std::vector<std::string>& values = sheet_.first_rows.back().values;
        // Gaps become empty text: values in A and D give four entries, the second and third empty.
        if (values.size() < static_cast<size_t>(column)) values.resize(static_cast<size_t>(column));
        values[static_cast<size_t>(column) - 1] = value;
    }

    const PreviewLimits& limits_;
    PreviewSheet& sheet_;
    uint64_t last_row_ = 0;
    bool keeping_ = false;
};

// Counts a document's paragraphs and keeps the first ones.
class ParagraphPreviewReader : public ParagraphReader
{
  public:
    ParagraphPreviewReader(size_t keep, std::vector<std::string>& kept) : keep_(keep), kept_(kept) {}

    void finish() override {}

  private:
    void paragraph(const std::string& text) override
    {
        if (kept_.size() < keep_) kept_.push_back(text);
    }

    size_t keep_;
    std::vector<std::string>& kept_;
};

void preview_workbook(ExportPackage& package, const PreviewLimits& limits, DocumentPreview& preview)
{
    const WorkbookContents contents = read_workbook(package, preview.lost);
    std::set<std::string> read;
    for (const auto& [name, part] : contents.sheets) {
        // Several sheet entries may name one part; it is shown once, under the first name.
        if (!read.insert(part).second) continue;
        PreviewSheet sheet;
        sheet.name = name;
        sheet.part = part;
        std::unique_ptr<SheetPreviewReader> reader;
        const PartPass pass = pass_part(package, part, [&]() -> ExportHandler& {
            // The reader appends to the sheet it refers to, so each call of the factory must drop
            // what an earlier one kept.
            sheet.first_rows.clear();
            reader = std::make_unique<SheetPreviewReader>(contents.texts, limits, sheet);
            return *reader;
        });
        if (pass == PartPass::lost) {
            // Values kept before the failure are dropped, and the counts stay at 0.
            sheet.first_rows.clear();
            sheet.lost = true;
            preview.lost.push_back({ExportLossType::part_lost, part});
        } else {
            sheet.rows = reader->rows;
            sheet.cells = reader->cells;
            sheet.cut = pass == PartPass::cut;
            if (sheet.cut) preview.lost.push_back({ExportLossType::part_cut, part});
        }
        preview.sheets.push_back(std::move(sheet));
    }
    if (contents.sheets.empty()) preview.lost.push_back({ExportLossType::nothing_found, contents.workbook});
}

void preview_text(ExportPackage& package, const PreviewLimits& limits, DocumentPreview& preview)
{
    preview.document_part = document_part_of(package);
    std::unique_ptr<ParagraphPreviewReader> reader;
    const PartPass pass = pass_part(package, preview.document_part, [&]() -> ExportHandler& {
        preview.first_paragraphs.clear();
        reader = std::make_unique<ParagraphPreviewReader>(limits.paragraphs, preview.first_paragraphs);
        return *reader;
    });
    if (pass == PartPass::lost) {
        preview.first_paragraphs.clear();
        preview.lost.push_back(
            {package.has(preview.document_part) ? ExportLossType::part_lost : ExportLossType::nothing_found,
             preview.document_part});
        return;
    }
    preview.paragraphs = reader->rows;
    preview.cut = pass == PartPass::cut;
    if (preview.cut) preview.lost.push_back({ExportLossType::part_cut, preview.document_part});
}

}  // namespace

DocumentPreview preview_document(const std::string& path, const PreviewLimits& limits)
{
    DocumentPreview preview;
    preview.path = normal_path(path);
    preview.kind = _kind_for(preview.path);
    // The branch below treats every kind other than EXCEL as a Word document, so unknown kinds
    // must leave here.
    if (preview.kind == "UNKNOWN")
        throw EngineError("Nieobsługiwany rodzaj pliku: " + file_name_of(preview.path));
    FileKind kind;
    // A folder can carry a document's suffix too, so the name alone does not decide.
    if (file_kind(path, true, kind) != 0 || kind != FileKind::regular)
        throw EngineError("Nie można odczytać pliku: " + preview.path);
    ExportPackage package(path);
    if (preview.kind == "EXCEL")
        preview_workbook(package, limits, preview);
    else
        preview_text(package, limits, preview);
    return preview;
}

}  // namespace ostrevo
