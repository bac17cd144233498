#include "app/result_table.h"

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyledItemDelegate>
#include <algorithm>

namespace ostrevo {

namespace {

// Marks the first cell of a document row.
constexpr int DOCUMENT_ROLE = Qt::UserRole + 1;

// Leaving `Qt::ItemIsEditable` out of the flags makes the cell itself read-only, whatever the
// table's edit triggers are. The item has no owner until `setItem` hands it to the table.
QTableWidgetItem* read_only_item(const QString& text, const QString& tip)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setToolTip(tip);
    return item;
}

// The text colour of an action's row: a loss in red, unconfirmed data in amber, an entry left
// out in grey blue; a correction and a finding in the table's own colour.
std::optional<QColor> action_colour(std::optional<ActionKind> action)
{
    if (!action) return std::nullopt;
    switch (*action) {
        case ActionKind::correction:
            return std::nullopt;
        case ActionKind::loss:
            return QColor(0xFF, 0x8A, 0x80);
        case ActionKind::unconfirmed:
            return QColor(0xFF, 0xD1, 0x80);
        case ActionKind::left_out:
            return QColor(0x9F, 0xB3, 0xC8);
    }
    return std::nullopt;
}

// Draws a document row's name elided in the middle, so that a long name keeps its start and its
// suffix, and gives that row no width of its own: the name spans the row and is cut to it, so it
// never widens the first column.
class DocumentRowDelegate : public QStyledItemDelegate
{
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (index.data(DOCUMENT_ROLE).toBool()) size.setWidth(0);
        return size;
    }

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(DOCUMENT_ROLE).toBool()) option->textElideMode = Qt::ElideMiddle;
    }
};

}  // namespace

ResultTable::ResultTable(const QStringList& headers, QWidget* parent)
    : QTableWidget(0, int(headers.size()), parent)
{
    setHorizontalHeaderLabels(headers);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Tab leaves the table for the next widget instead of walking its cells.
    setTabKeyNavigation(false);
    setItemDelegate(new DocumentRowDelegate(this));
}

int ResultTable::_append_row()
{
    const int row = rowCount();
    insertRow(row);
    return row;
}

void ResultTable::add_result_row(const QStringList& cells, const QString& tip,
                                 std::optional<ActionKind> action)
{
    // Result rows are numbered on their own: the number of the last result row above, plus one.
    int number = 1;
    for (int r = rowCount() - 1; r >= 0; --r) {
        if (is_document_row(r)) continue;
        number = verticalHeaderItem(r) ? verticalHeaderItem(r)->text().toInt() + 1 : r + 2;
        break;
    }
    const int row = _append_row();
    setVerticalHeaderItem(row, new QTableWidgetItem(QString::number(number)));
    const std::optional<QColor> colour = action_colour(action);
    for (int column = 0; column < columnCount(); ++column) {
        QTableWidgetItem* item = read_only_item(cells.value(column), tip);
        if (colour) item->setForeground(*colour);
        setItem(row, column, item);
    }
}

void ResultTable::add_document_row(const QString& name, const QString& tip)
{
    const int row = _append_row();
    // The empty item is needed: without one, Qt shows the row's position as its number.
    setVerticalHeaderItem(row, new QTableWidgetItem(QString()));
    QTableWidgetItem* item = read_only_item(name, tip);
    item->setData(DOCUMENT_ROLE, true);
    // The colours of the table's header, so the row reads as a heading, not as a result.
    item->setBackground(QColor(0x16, 0x1C, 0x22));
    item->setForeground(QColor(0xFF, 0xFF, 0xFF));
    QFont bold = font();
    bold.setBold(true);
    item->setFont(bold);
    setItem(row, 0, item);
    // Qt warns about a span of a single cell, so a one-column table gets none.
    if (columnCount() > 1) setSpan(row, 0, 1, columnCount());
}

bool ResultTable::is_document_row(int row) const
{
    const QTableWidgetItem* first = item(row, 0);
    return first && first->data(DOCUMENT_ROLE).toBool();
}

QString ResultTable::selected_text() const
{
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows << index.row();
    if (rows.isEmpty()) return {};
    // The selection lists rows in no promised order; sorting restores table order.
    std::sort(rows.begin(), rows.end());

    QStringList header;
    for (int column = 0; column < columnCount(); ++column) {
        const QTableWidgetItem* h = horizontalHeaderItem(column);
        header << (h ? h->text() : QString());
    }
    QString text = header.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (int row : rows) {
        QStringList cells;
        // Steps over spanned columns: a heading spanning four columns yields one cell and ends the
        // loop. The minimum of 1 keeps the loop advancing.
        for (int column = 0; column < columnCount(); column += std::max(1, columnSpan(row, column))) {
            const QTableWidgetItem* cell = item(row, column);
            cells << (cell ? cell->text() : QString());
        }
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

void ResultTable::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        const QString text = selected_text();
        if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
        // Accepted even with nothing selected, and kept from the base class, whose own copy
        // handling would put the current cell's text on the clipboard.
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

}  // namespace ostrevo
