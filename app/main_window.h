// The program's single window: a sidebar of navigation buttons and a stack of three work pages
// and the About page; file intake by dialog or drop, and the display of an operation's progress
// and results.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include "app/worker.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace ostrevo {

// One analysis or repair page.
class WorkPage : public QWidget
{
    Q_OBJECT

  public:
    using QWidget::QWidget;

    QTableWidget* _table = nullptr;
    QPlainTextEdit* _log = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _stage = nullptr;
    bool _repair = false;
};

class MainWindow : public QMainWindow
{
    Q_OBJECT

  public:
    MainWindow();
    // Waits for an operation that still runs, so its thread is never destroyed while running.
    ~MainWindow() override;

    QStackedWidget* pages = nullptr;
    QPushButton* btn_analyze = nullptr;
    QPushButton* btn_repair = nullptr;
    QPushButton* btn_batch = nullptr;
    QPushButton* btn_about = nullptr;

    // The thread and the worker of the operation started last. Both delete themselves once
    // the thread has finished, so these become null after every operation.
    QPointer<QThread> thread;
    QPointer<Worker> worker;

    // The clock and the sleep handed to every new worker.
    WorkerTiming timing = WorkerTiming::real();

    // True from `_start` until the operation's thread has finished.
    bool operation_running() const;

    WorkPage* _current_work_page() const;
    void _choose_files(bool repair, bool batch);
    void _accept_files(const QStringList& paths, bool repair);
    void _clear_results();

    void _start(const QString& mode, const QStringList& paths);
    void _stage(int pct, const QString& text);
    void _done(const ostrevo::ReportList& reports, double elapsed);
    void _failed(const QString& msg);

  protected:
    // Refused while an operation runs: the window closes once the operation has ended.
    void closeEvent(QCloseEvent* event) override;

  private:
    void _build_ui();
    QPushButton* _nav(const QString& text);
    WorkPage* _make_work_page(const QString& title, const QString& hint, bool repair, bool batch);
    QWidget* _make_about();
    // Shows why nothing starts while an operation runs; true when it did.
    bool _refuse_while_running();
};

}  // namespace ostrevo
