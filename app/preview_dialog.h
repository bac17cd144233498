// The preview of a written copy: a read-only look at what a repair or a salvage kept. A workbook
// shows a tab per sheet, in the workbook's order, each saying how many rows and cells the sheet
// keeps above a table of its first rows; a Word document its paragraph count above its first
// paragraphs. The copy's file name stands in the title. A preview not yet read is read on a
// thread of its own, so that a large copy does not hold up the window.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>

#include "engine/repair_engine.h"

class QLabel;
class QTabWidget;
class QTableWidget;
class QVBoxLayout;

namespace ostrevo {

class PreviewDialog : public QDialog
{
    Q_OBJECT

  public:
    // Shows `preview` of the copy at `copy`, or reads it first when none is given.
    PreviewDialog(const QString& copy, std::optional<DocumentPreview> preview, QWidget* parent = nullptr);

    // The line above the tabs: what is shown, a failure, or that the preview is being read.
    QLabel* status = nullptr;
    // A tab per sheet, or one for the document's paragraphs; each holds a label with what it
    // keeps (object name "Kept") and a table (object name "Values").
    QTabWidget* tabs = nullptr;
    bool ready() const { return ready_; }

  signals:
    // The preview has been read (or could not be) and is shown.
    void shown();

  private:
    void _show(const DocumentPreview& preview);
    void _fail(const QString& error);
    void _read(const QString& copy);
    QWidget* _tab(const QString& kept, QTableWidget* table);

    bool ready_ = false;
};

}  // namespace ostrevo
