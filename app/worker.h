// One operation (the analysis, the repair, the salvage or the export of a list of documents) run
// on a worker thread, with staged, paced progress. The worker reaches the window only through its
// signals.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "engine/repair_engine.h"
#include "engine/report.h"

namespace ostrevo {

// Shortest time an operation stays on screen, counted from the start of `run`.
inline constexpr double MIN_VISIBLE_ANALYSIS_SECONDS = 5.0;

// The reports of one operation, one per path in the order of the paths.
using ReportList = QList<RepairReport>;
// What an export wrote and lost, one result per path in the order of the paths.
using ExportList = QList<ExportResult>;

// The clock and the sleep that pace an operation. Both run on the worker thread.
struct WorkerTiming
{
    std::function<double()> now;        // monotonic time in seconds
    std::function<void(double)> sleep;  // blocks the calling thread for that many seconds

    // The steady clock and a real sleep.
    static WorkerTiming real();
};

class Worker : public QObject
{
    Q_OBJECT

  public:
    Worker(QString mode, QStringList paths, WorkerTiming timing = WorkerTiming::real(),
           QString output_dir = QString());

    const QString mode;       // "analyze", "repair", "salvage" or "export"
    const QStringList paths;  // never empty
    // The folder the copies (their backups too, when a document's own folder takes no new file)
    // or the exported files go to; empty: each document's own folder.
    const QString output_dir;
    const OfficeRepairEngine engine{};

  public slots:
    void run();

  signals:
    // A percentage (0 leaves the bar where it is) and a stage text.
    void stage(int pct, const QString& text);
    // The reports, one per path; `errors` holds one text per path, empty for a document the
    // engine has finished, else the failure that stopped the engine on it (its report then
    // holds only its source). Only a run over several documents goes on past such a failure.
    void done(const ostrevo::ReportList& reports, double elapsed, const QStringList& errors);
    // The text of the failure that ended the run, the reports of the documents finished before
    // it, and the index in `paths` of the document it happened in (-1 when it happened outside
    // the engine's calls). A run of one document ends so when the engine fails on it.
    void failed(const QString& msg, const ostrevo::ReportList& finished, int document);
    // Before `done` or `failed` of an export: the export's results, one per path; a document the
    // engine failed on has a result that holds only its source.
    void exported(const ostrevo::ExportList& results);
    // Before `done` or `failed`: the document (its index in `paths`) whose copy, backup or
    // exported file could not be written because the folder takes no new file.
    void folder_refused(int document);
    // The preview of the copy a salvage wrote of the document at `document` in `paths`, sent
    // before `done` or `failed`; a copy that cannot be previewed sends none.
    void previewed(int document, const ostrevo::DocumentPreview& preview);

  private:
    void _log(const std::string& msg);
    RepairReport _process(const std::string& source, const LogCallback& log);
    void _milestone(int pct, const QString& text);

    const WorkerTiming timing_;
    ExportList exports_;  // the export's results so far
    QString prefix_;  // "Dokument k z n: " while a run over several documents works on one
};

}  // namespace ostrevo
