// The program's single window: a sidebar of navigation buttons and a stack of three work pages
// and the About page; file intake by dialog or drop, and the display of an operation's progress
// and results.
#pragma once

#include <QMainWindow>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <utility>
#include <optional>

#include "app/worker.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace ostrevo {

class DropArea;
class ResultTable;
struct ResultTally;

// A document of a page's results: its source, the copy written of it (empty when none) and the
// copy's preview, once read.
struct ResultCopy
{
    QString source;
    QString copy;
    std::optional<DocumentPreview> preview;
};

// One analysis or repair page.
class WorkPage : public QWidget
{
    Q_OBJECT

  public:
    using QWidget::QWidget;

    ResultTable* _table = nullptr;
    QPlainTextEdit* _log = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _stage = nullptr;
    bool _repair = false;
    DropArea* _drop = nullptr;
    QPushButton* _choose = nullptr;
    QPushButton* _salvage = nullptr;  // on the repair pages: starts the salvage of chosen documents
    QPushButton* _export = nullptr;   // on the repair pages: starts the export of chosen documents
    QPushButton* _preview = nullptr;  // on the repair pages: opens the preview of a copy
    QList<ResultCopy> _copies;        // the documents of the results shown, in their order
    QPushButton* _clear = nullptr;
};

// What the window holds of the operation started last: the work page it was started on, which
// all its updates and results go to whatever page is shown, its mode ("analyze", "repair",
// "salvage" or "export"), its paths and the folder its files go to (empty: each document's own).
// The same for an operation waiting to start. What the worker told of the operation besides
// its reports: the export's results and the documents whose folder took no new file.
struct Operation
{
    Operation(WorkPage* page_ = nullptr, QString mode_ = QString(), QStringList paths_ = QStringList(),
              QString output_dir_ = QString())
        : page(page_), mode(std::move(mode_)), paths(std::move(paths_)), output_dir(std::move(output_dir_))
    {
    }

    WorkPage* page = nullptr;
    QString mode;
    QStringList paths;
    QString output_dir;
    ExportList exports;
    QList<int> refused;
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
    Operation operation;

    // The clock and the sleep handed to every new worker.
    WorkerTiming timing = WorkerTiming::real();

    // True from `_start` until the operation's thread has finished.
    bool operation_running() const;

    WorkPage* _current_work_page() const;
    // The file dialog, then the operation of `mode` (or of the page's repair or analysis) on
    // the documents chosen; a cancelled dialog does nothing.
    void _choose_files(bool repair, bool batch);
    void _choose_files(const QString& mode, bool batch);
    // Starts the operation on the documents among `paths` (see intake.h): files of supported
    // suffixes and the documents found in folders; the summary names the folders' counts and
    // the files left out. When none is left, a warning says so and why.
    void _accept_files(const QStringList& paths, bool repair);
    void _accept_files(const QStringList& paths, const QString& mode);
    // The documents given to the program, taken as `_accept_files` takes them: the analysis page
    // shows them and their analysis starts.
    void open_documents(const QStringList& paths);
    void _clear_results();

    // Starts an operation on `page` (the page shown when null), writing into `output_dir` when
    // that is given.
    void _start(const QString& mode, const QStringList& paths, WorkPage* page = nullptr,
                const QString& output_dir = QString());
    void _stage(int pct, const QString& text);
    void _done(const ostrevo::ReportList& reports, double elapsed, const QStringList& errors = {});
    void _failed(const QString& msg, const ostrevo::ReportList& finished, int document);
    void _previewed(int document, const ostrevo::DocumentPreview& preview);

    // The document of `page` whose copy the preview shows: the one of the first selected row,
    // else the first with a copy; -1 when that has no copy.
    int _preview_document(const WorkPage* page) const;
    // Opens the preview of that document's copy on `page`.
    void _open_preview(WorkPage* page);

  protected:
    // Refused while an operation runs: after a repair, a salvage or an export the window closes
    // once the operation has ended and shown its results; after an analysis it stays with its
    // results until closed again.
    void closeEvent(QCloseEvent* event) override;

  private:
    void _build_ui();
    QPushButton* _nav(const QString& text);
    WorkPage* _make_work_page(const QString& title, const QString& hint, bool repair, bool batch);
    QWidget* _make_about();
    // Shows why nothing starts while an operation runs; true when it did.
    bool _refuse_while_running();
    // Shows a notice without waiting for it; a new notice, or the end of the operation,
    // takes the one still shown away, so boxes never stack.
    void _notify(const QString& text);
    // Fills the table and the summary of `page` with the reports of the first documents of
    // the operation, in order, and returns what they come to; `failures` counts the documents
    // the engine failed on (`errors`, one text per report, empty for none).
    ResultTally _show_reports(WorkPage* page, const ReportList& reports, const QStringList& errors,
                              size_t& failures);
    // The table, the summary and the closing box of an export.
    void _show_exports(WorkPage* page, const QStringList& errors, bool closing_box);
    // After an operation whose copies or files could not be written in a document's folder:
    // offers to choose another folder and, when one is chosen, runs the operation again for
    // those documents, writing there.
    void _offer_other_folder();
    // Closes the window when a close was refused during the operation that has now ended.
    void _close_if_pending();
    // Once an operation's thread has finished: the pending close, else the salvage accepted
    // while the thread was still ending.
    void _after_operation();
    // After a repair's results: offers the salvage for the documents it may still help, and
    // starts it on the repair's page when accepted.
    void _offer_salvage(const ReportList& reports, const QStringList& errors);

    // Enables each page's preview button when no operation runs and its document has a copy.
    void _update_preview_buttons();

    const OfficeRepairEngine engine_{};
    QHash<int, DocumentPreview> _previews;  // of the operation's documents, by index in its paths
    Operation _pending;  // the salvage accepted, waiting for the repair's thread to end

    QPointer<QMessageBox> _notice;
    bool _close_pending = false;  // a close was refused while an operation ran
    bool _showing_end = false;    // `_done` or `_failed` is showing the end of an operation
};

}  // namespace ostrevo
