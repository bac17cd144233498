// The two kinds of export: a workbook's worksheets, each as a CSV file, and a Word document's
// body as text; and the readings they stand on, which the preview shares: the workbook's sheets
// with what their cells need, a worksheet's cells as text and a document's paragraphs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/export/export.h"
#include "engine/export/export_package.h"
#include "engine/export/sheet_values.h"

namespace ostrevo {

// A workbook's worksheets in its sheet list's order, each as (name, part), and what their cells
// need to be read as text.
struct WorkbookContents
{
    std::string workbook;  // the workbook part
    std::vector<std::pair<std::string, std::string>> sheets;
    CellTexts texts;
};

// Reads the sheet list, the shared strings and the number formats; what cannot be read whole
// is added to `lost` (a workbook without a sheet list gives its worksheets in part order, named
// after their parts).
WorkbookContents read_workbook(ExportPackage& package, std::vector<ExportLoss>& lost);

// Reads a worksheet's cells and hands each cell with a value to `cell` as the export writes it:
// a shared string resolved, an inline string's text, TRUE or FALSE for a boolean, a number as
// stored or as an ISO date where its format shows a date. Rows and columns count from 1; a row
// or a cell without a usable reference follows the one before it. Counts the cells in `cells`.
class SheetCellReader : public ExportHandler
{
  public:
    explicit SheetCellReader(const CellTexts& texts);

    void start_element(const XmlStartTag& tag) override;
    void end_element(int depth) override;
    void text(int depth, std::string_view t) override;

  protected:
    virtual void cell(long long row, long long column, const std::string& value) = 0;

  private:
    std::string value() const;

    const CellTexts& texts_;
    bool in_data_ = false;
    bool in_inline_ = false;
    int skip_ = 0;
    long long row_ = 0;
    long long column_ = 0;       // the column of the row's last cell
    long long cell_column_ = 0;  // the column of the cell being read
    std::string type_;
    int style_ = -1;
    std::string value_;
    std::string inline_;
    std::string* collect_ = nullptr;
};

// Reads a Word document's body and hands each paragraph's text to `paragraph`: the text of its
// runs, a tab for a tab, a line break for a break. A paragraph inside another (in a text box)
// comes before the outer one; the fallback content that repeats a choice is passed over. Counts
// the paragraphs in `rows`.
class ParagraphReader : public ExportHandler
{
  public:
    void start_element(const XmlStartTag& tag) override;
    void end_element(int depth) override;
    void text(int depth, std::string_view t) override;

  protected:
    virtual void paragraph(const std::string& text) = 0;

  private:
    std::vector<std::string> names_;                   // the open elements' local names in w:
    std::vector<std::pair<int, std::string>> lines_;  // open paragraphs: depth and text so far
    int skip_ = 0;
    bool in_text_ = false;
};

// The main document part of a Word package: the target of its package relationship, else
// word/document.xml.
std::string document_part_of(ExportPackage& package);

// Writes each worksheet of the workbook in `package` as "{stem}_{sheet}.csv" into `folder`:
// UTF-8 with a byte order mark, CRLF line ends, line N for row N, each line up to its last cell.
void export_workbook(ExportPackage& package, const std::string& folder, const std::string& stem,
                     ExportResult& result, const LogCallback& log);

// Writes the Word document's body as "{stem}.txt" into `folder`, a line per paragraph.
void export_document_text(ExportPackage& package, const std::string& folder, const std::string& stem,
                          ExportResult& result, const LogCallback& log);

}  // namespace ostrevo
