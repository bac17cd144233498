// The result table of a work page: read-only rows of four columns, selected by whole rows and
// copied with the standard copy key as tab-separated text. A run over several documents puts
// a row naming each document before that document's rows; its name is elided in the middle where
// it does not fit, and the row's tooltip gives it whole.
#pragma once

#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <optional>

#include "engine/actions.h"

namespace ostrevo {

class ResultTable : public QTableWidget
{
    Q_OBJECT

  public:
    explicit ResultTable(const QStringList& headers, QWidget* parent = nullptr);

    // Appends a result row of one cell per column; `tip` is the row's tooltip. The row of an
    // action that lost data, kept data unconfirmed or left an entry out is drawn in a colour of
    // its own, so that it does not read as one more correction.
    void add_result_row(const QStringList& cells, const QString& tip,
                        std::optional<ActionKind> action = std::nullopt);
    // Appends the row naming a document: `name` across all columns. It is not numbered.
    void add_document_row(const QString& name, const QString& tip);
    bool is_document_row(int row) const;

    // The header line and the selected rows, in table order, as tab-separated lines (a document
    // row gives its name alone); empty when no row is selected.
    QString selected_text() const;

  protected:
    // The copy key puts `selected_text` on the clipboard; it leaves the clipboard alone when no
    // row is selected.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int _append_row();
};

}  // namespace ostrevo
