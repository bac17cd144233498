/*
 * Fills the dialog either at once, from a preview handed to the constructor, or later, from one
 * that a thread reads. Both ways end in `_show` or `_fail`, which set the status line, then
 * `ready_`, then emit `shown`. The reader thread and the dialog share two heap slots, one for the
 * preview and one for the error text, and the dialog looks at them only after the thread's
 * `finished` signal. Tables and labels are created without a parent and get their owner when
 * `_tab` and the tab widget take them in.
 */
#include "app/preview_dialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "presentation/salvage_losses.h"

namespace ostrevo {

namespace {

QString text_of(const std::string& s) { return QString::fromStdString(s); }

// The letters of column `n` (1 for A).
QString column_letters(int n)
{
    QString out;
    // Letters have no zero digit, hence the `n - 1` in both places. For 28, 27 % 26 = 1 gives B
    // and 27 / 26 = 1 goes round again to put A in front: "AB". For 26 the result is "Z" and the
    // loop ends; 0 gives an empty string.
    for (; n > 0; n = (n - 1) / 26) out.prepend(QChar(u'A' + (n - 1) % 26));
    return out;
}

QTableWidget* read_only_table(int rows, int columns)
{
    auto* table = new QTableWidget(rows, columns);
    table->setObjectName(QStringLiteral("Values"));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setTabKeyNavigation(false);
    table->setWordWrap(false);
    return table;
}

QTableWidgetItem* value_item(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // Word wrap is off in these tables, so a value wider than its column is cut; the tooltip gives
    // it whole.
    item->setToolTip(text);
    return item;
}

// Reads the preview of one copy on a thread of its own and leaves the preview, or the failure's
// text, in the places it is given.
class PreviewReader : public QThread
{
  public:
    PreviewReader(std::string path, std::shared_ptr<std::optional<DocumentPreview>> result,
                  std::shared_ptr<QString> error)
        : path_(std::move(path)), result_(std::move(result)), error_(std::move(error))
    {
    }

  protected:
    void run() override
    {
        // An exception must not leave `run`, as Qt would end the program. A failure leaves
        // `result_` empty, and that, not the error text, is what the dialog tests.
        try {
            *result_ = OfficeRepairEngine().preview(path_);
        } catch (const std::exception& e) {
            *error_ = QString::fromStdString(e.what());
        } catch (...) {
            *error_ = QStringLiteral("nieznany błąd");
        }
    }

  private:
    const std::string path_;
    // Shared with the handler of `finished`, so the values outlive this object. No lock is needed,
    // because the handler reads them only after `run` has returned.
    const std::shared_ptr<std::optional<DocumentPreview>> result_;
    const std::shared_ptr<QString> error_;
};

// How the first rows and paragraphs are bounded, for the line above the tabs.
QString shown_line(const DocumentPreview& preview)
{
    // The numbers named are the defaults of `PreviewLimits`, not something the preview carries.
    const PreviewLimits limits;
    if (preview.kind == "WORD")
        return QStringLiteral("Widoczne są pierwsze akapity dokumentu (do %1).").arg(limits.paragraphs);
    return QStringLiteral(
               "Widoczne są pierwsze wiersze z danymi (do %1) i pierwsze kolumny (do %2) każdego arkusza.")
        .arg(limits.rows)
        .arg(limits.columns);
}

}  // namespace

PreviewDialog::PreviewDialog(const QString& copy, std::optional<DocumentPreview> preview, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Podgląd: %1").arg(QFileInfo(copy).fileName()));
    resize(980, 620);
    auto* layout = new QVBoxLayout(this);
    status = new QLabel;
    status->setObjectName(QStringLiteral("Hint"));
    status->setWordWrap(true);
    layout->addWidget(status);
    tabs = new QTabWidget;
    layout->addWidget(tabs, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Zamknij"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // With a preview in hand, `shown` is emitted before the constructor returns, when no caller
    // can be connected yet; such a caller has to ask `ready()`.
    if (preview)
        _show(*preview);
    else
        _read(copy);
}

void PreviewDialog::_read(const QString& copy)
{
    status->setText(QStringLiteral("Wczytywanie podglądu..."));
    // The thread owns its result until it has finished; the dialog takes it only if it still
    // stands then, and the thread object goes once it has finished either way.
    auto result = std::make_shared<std::optional<DocumentPreview>>();
    auto error = std::make_shared<QString>();
    // Created without a parent, so closing and deleting the dialog does not destroy a thread that
    // still runs.
    auto* thread = new PreviewReader(QFile::encodeName(copy).toStdString(), result, error);
    // `this` as the context makes Qt run the handler on the dialog's thread, where widgets may be
    // touched, and drop the connection if the dialog is deleted first.
    connect(thread, &QThread::finished, this, [this, result, error] {
        if (*result)
            _show(**result);
        else
            _fail(*error);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void PreviewDialog::_fail(const QString& error)
{
    status->setText(QStringLiteral("Nie udało się odczytać kopii: %1").arg(error));
    // A failed read counts as ready too, with no tabs added. The flag is set before the signal so
    // that a slot asking `ready()` gets true.
    ready_ = true;
    emit shown();
}

QWidget* PreviewDialog::_tab(const QString& kept, QTableWidget* table)
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* label = new QLabel(kept);
    label->setObjectName(QStringLiteral("Kept"));
    layout->addWidget(label);
    layout->addWidget(table, 1);
    return tab;
}

// Adds tabs without removing earlier ones, so it is meant to run once per dialog.
void PreviewDialog::_show(const DocumentPreview& preview)
{
    status->setText(shown_line(preview));
    if (preview.kind == "WORD") {
        auto* table = read_only_table(int(preview.first_paragraphs.size()), 1);
        table->setHorizontalHeaderLabels({QStringLiteral("Akapit")});
        table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int r = 0; r < table->rowCount(); ++r) {
            table->setVerticalHeaderItem(r, new QTableWidgetItem(QString::number(r + 1)));
            table->setItem(r, 0, value_item(text_of(preview.first_paragraphs[size_t(r)])));
        }
        tabs->addTab(_tab(text_of(kept_paragraphs(preview.paragraphs)), table), QStringLiteral("Dokument"));
    }
    for (const PreviewSheet& sheet : preview.sheets) {
        int columns = 0;
        // Rows may differ in length, so the longest sets the column count; rows of 2, 5 and 3
        // values give 5 columns, A to E.
        for (const PreviewRow& row : sheet.first_rows) columns = std::max(columns, int(row.values.size()));
        auto* table = read_only_table(int(sheet.first_rows.size()), columns);
        QStringList letters;
        for (int c = 1; c <= columns; ++c) letters << column_letters(c);
        table->setHorizontalHeaderLabels(letters);
        for (int r = 0; r < table->rowCount(); ++r) {
            const PreviewRow& row = sheet.first_rows[size_t(r)];
            // The row's own number from the sheet, which can differ from its place in this table.
            table->setVerticalHeaderItem(r, new QTableWidgetItem(QString::number(row.number)));
            for (size_t c = 0; c < row.values.size(); ++c)
                if (!row.values[c].empty()) table->setItem(r, int(c), value_item(text_of(row.values[c])));
        }
        // A lost sheet still gets its tab, with this notice in place of the counts.
        const QString kept = sheet.lost ? QStringLiteral("nie udało się odczytać arkusza")
                                        : text_of(kept_rows_and_cells(sheet.rows, sheet.cells));
        tabs->addTab(_tab(kept, table), text_of(sheet.name));
    }
    // Replaces the line set at the top of this method, which would speak of rows when there is no
    // sheet to show.
    if (preview.kind != "WORD" && preview.sheets.empty())
        status->setText(QStringLiteral("W kopii nie znaleziono arkuszy."));
    ready_ = true;
    emit shown();
}

}  // namespace ostrevo
