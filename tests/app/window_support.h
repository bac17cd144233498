// Helpers of the window's tests: a clock that costs no real time, a watcher that answers the
// window's modal boxes and dialogs, real drops, and readers of a work page.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/drop_area.h"
#include "app/main_window.h"
#include "app/result_table.h"
#include "app/worker.h"

namespace ostrevo::test {

// A path as the window takes it.
inline QString path_text(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// The closing box of a repair that wrote no copy.
inline const QString NO_COPY_BOX = QStringLiteral(
    "Naprawa nie powiodła się.\n\nNie utworzono pliku NAPRAWIONY. Oryginał nie został zmieniony.");

// The offer of the salvage after a repair of one document.
inline const QString OFFER = QStringLiteral(
    "Program może spróbować ocalić jak najwięcej danych z uszkodzonego pliku. Ocalona kopia zostanie "
    "zapisana jako oddzielny plik; część danych (np. formaty, dalsza część uciętego arkusza) może zostać "
    "utracona. Oryginał nie zostanie zmieniony.\n\nSpróbować?");

// A clock that moves only when the worker sleeps: an operation paces itself as usual, reports
// the usual elapsed time, and takes no real time for it.
inline WorkerTiming instant_timing()
{
    auto now = std::make_shared<double>(100.0);
    return {[now] { return *now; }, [now](double seconds) { *now += seconds; }};
}

struct ShownBox
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QWidget* parent;
    size_t shown_with;  // how many message boxes were shown at that moment, this one included
};

// The message boxes shown at this moment.
inline std::vector<QMessageBox*> visible_boxes()
{
    std::vector<QMessageBox*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) out.push_back(box);
    return out;
}

struct ShownDialog
{
    QString title;
    QStringList filters;
    QFileDialog::FileMode mode;
    QWidget* parent;
};

// While it lives, answers every modal message box (with its default button; a question with
// Yes and No with `question`) and every file dialog (cancelled, or accepted with `choose` when
// that is set), noting what each showed. A box that shows the text `hold` is left open.
class ModalWatcher : public QObject
{
  public:
    ModalWatcher()
    {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(5);
    }

    std::vector<ShownBox> boxes;
    std::vector<ShownDialog> dialogs;
    QString choose;
    QString hold;
    QMessageBox::StandardButton question = QMessageBox::No;

  private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (!hold.isEmpty() && box->text() == hold) return;
            boxes.push_back(
                {box->icon(), box->windowTitle(), box->text(), box->parentWidget(), visible_boxes().size()});
            if (QAbstractButton* answer = box->button(question); answer && box->button(QMessageBox::Yes))
                answer->click();
            else
                box->done(QMessageBox::Ok);
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            dialogs.push_back(
                {dialog->windowTitle(), dialog->nameFilters(), dialog->fileMode(), dialog->parentWidget()});
            if (choose.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(choose);
                static_cast<QDialog*>(dialog)->accept();  // QFileDialog keeps its override protected
            }
        }
    }

    QTimer timer_;
};

// The widget the toolkit hands a drag over `widget` to: the nearest one upwards, `widget`
// included, that accepts drops.
inline QWidget* drag_receiver(QWidget* widget)
{
    while (widget && !widget->acceptDrops()) widget = widget->parentWidget();
    return widget;
}

struct DragOutcome
{
    bool entered;                 // the drag-enter was accepted
    Qt::DropAction enter_action;  // the action it was accepted with
    bool lit;                     // the page's drop target lit up while the drag was over it
    bool dropped;                 // the drop was accepted
    Qt::DropAction drop_action;   // the action it was accepted with
};

// Drags `urls` over `widget` and drops them there, as the toolkit delivers a drag: to the widget
// that takes it (`drag_receiver`), a drag-enter, a drag-move and the drop. The source offers
// `actions`; `modifiers` choose the proposed one (Shift proposes a move). The window takes a
// drop's files one turn of the event loop later; that call is delivered before this returns.
inline DragOutcome drag_and_drop(QWidget* widget, const QList<QUrl>& urls,
                                 Qt::DropActions actions = Qt::CopyAction,
                                 Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* receiver = drag_receiver(widget);
    DropArea* area = qobject_cast<DropArea*>(receiver);
    if (!area && receiver) area = receiver->findChild<DropArea*>();
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), actions, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(receiver, &enter);
    QDragMoveEvent move(QPoint(6, 6), actions, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(receiver, &move);
    const bool lit = area && area->lit();
    QDropEvent drop(QPointF(6, 6), actions, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(receiver, &drop);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    return {enter.isAccepted(), enter.dropAction(), lit, drop.isAccepted(), drop.dropAction()};
}

// Drops `urls` on the drop target; true when the drag-enter and the drop were accepted.
inline bool drop_urls(DropArea* area, const QList<QUrl>& urls)
{
    const DragOutcome outcome = drag_and_drop(area, urls);
    return outcome.entered && outcome.dropped;
}

// Gives the window instant pacing, shows it and turns to the page `index`.
inline void show_page(MainWindow& window, int index)
{
    window.timing = instant_timing();
    window.show();
    window.pages->setCurrentIndex(index);
}

// True when the box is a question offering the salvage.
inline bool is_salvage_offer(const ShownBox& box)
{
    return box.icon == QMessageBox::Question && box.title == QStringLiteral("Ostrevo") &&
           box.text.startsWith(QStringLiteral("Program może spróbować ocalić"));
}

// True when the box is of the kind `icon`, bears the program's name and shows `text`.
inline bool box_is(const ShownBox& box, QMessageBox::Icon icon, const QString& text)
{
    return box.icon == icon && box.title == QStringLiteral("Ostrevo") && box.text == text;
}

inline WorkPage* work_page(const MainWindow& window, int index)
{
    return qobject_cast<WorkPage*>(window.pages->widget(index));
}

inline DropArea* drop_area(const MainWindow& window, int index)
{
    return work_page(window, index)->findChild<DropArea*>();
}

// Waits until no operation runs and its thread object is gone.
inline bool wait_until_idle(const MainWindow& window, int timeout_ms = 20000)
{
    return QTest::qWaitFor([&] { return !window.operation_running() && window.thread.isNull(); }, timeout_ms);
}

inline QStringList summary_lines(const WorkPage* page)
{
    const QString text = page->_log->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The cells of each row; a row naming a document shows as its name followed by three empty
// cells.
inline std::vector<QStringList> table_rows(const WorkPage* page)
{
    std::vector<QStringList> rows;
    for (int r = 0; r < page->_table->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < page->_table->columnCount(); ++c) {
            const QTableWidgetItem* item = page->_table->item(r, c);
            row << (item ? item->text() : QString());
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace ostrevo::test
