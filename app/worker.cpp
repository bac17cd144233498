#include "app/worker.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "engine/platform/system_error.h"
#include "presentation/document_list.h"
#include "presentation/presentation.h"

namespace ostrevo {

namespace {

constexpr double PAUSE_SECONDS = 0.18;  // after each milestone
constexpr int PACING_STEPS = 8;

struct Milestone
{
    int pct;
    const char* text;
};

constexpr Milestone BEFORE_ENGINE[] = {
    {8, "Identyfikacja formatu i struktury dokumentu"},
    {18, "Kontrola integralności pakietu Office"},
    {31, "Weryfikacja wewnętrznych struktur danych"},
};

// The milestones after the engine's calls; a run over several documents shows only those its
// documents have not passed, the bar having moved with the documents up to the last of them.
constexpr Milestone AFTER_ENGINE[] = {
    {46, "Analiza powiązań i elementów zależnych"},
    {61, "Kontrola metadanych i zakresów dokumentu"},
    {76, "Analiza elementów specyficznych dla Excel / Word"},
    {88, "Ocena wykrytych nieprawidłowości"},
};

// Where the bar stands when the engine's calls begin and where a run over several documents
// has brought it when they end.
constexpr int DOCUMENTS_FROM = 31;
constexpr int DOCUMENTS_TO = 88;

// The mode's texts that the analysis's stage table does not give: those of the milestones
// after the engine's calls, of the pacing and of the end.
struct ModeTexts
{
    const char* after;  // null: the milestone's own text through the mode's stage table
    const char* pacing;
    const char* end;
};

ModeTexts mode_texts(const QString& mode)
{
    if (mode == QLatin1String("analyze"))
        return {nullptr, "Końcowa ocena stanu dokumentu", "Analiza zakończona"};
    if (mode == QLatin1String("salvage"))
        return {"Porządkowanie ocalonych danych", "Sprawdzanie ocalonej kopii dokumentu",
                "Ocalanie zakończone"};
    if (mode == QLatin1String("export"))
        return {"Porządkowanie odczytanych danych", "Sprawdzanie zapisanych plików z danymi",
                "Eksport zakończony"};
    return {nullptr, "Weryfikacja poprawności naprawionego dokumentu", "Naprawa zakończona"};
}

}  // namespace

WorkerTiming WorkerTiming::real()
{
    return {
        [] {
            using namespace std::chrono;
            return duration<double>(steady_clock::now().time_since_epoch()).count();
        },
        [](double seconds) {
            // A zero or negative time returns at once.
            if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        },
    };
}

Worker::Worker(QString mode_, QStringList paths_, WorkerTiming timing, QString output_dir_)
    : mode(std::move(mode_)), paths(std::move(paths_)), output_dir(std::move(output_dir_)),
      timing_(std::move(timing))
{
}

void Worker::_log(const std::string& msg)
{
    emit stage(0, prefix_ + QString::fromStdString(safe_stage(msg, mode.toStdString())));
}

// Blocks the worker thread after the signal, so each text stays readable; the seven milestones add
// about 1.26 s in total.
void Worker::_milestone(int pct, const QString& text)
{
    emit stage(pct, text);
    timing_.sleep(PAUSE_SECONDS);
}

RepairReport Worker::_process(const std::string& source, const LogCallback& log)
{
    if (mode == QLatin1String("analyze")) return engine.analyze(source, log);
    const std::string folder = QFile::encodeName(output_dir).toStdString();
    if (mode == QLatin1String("export")) {
        exports_.append(engine.export_data(source, folder, log));
        RepairReport report;
        report.source = source;
        report.kind = exports_.back().kind;
        return report;
    }
    const std::string output = folder.empty() ? std::string() : copy_in_folder(source, folder);
    if (mode == QLatin1String("salvage")) return engine.salvage(source, output, log);
    return engine.repair(source, output, log);
}

void Worker::run()
{
    const bool analysis = mode == QLatin1String("analyze");
    const ModeTexts texts = mode_texts(mode);
    const int count = int(paths.size());
    const bool several = count > 1;
    ReportList reports;
    QStringList errors;
    int document = -1;  // the document the engine works on
    try {
        const double started = timing_.now();

        for (const Milestone& m : BEFORE_ENGINE) _milestone(m.pct, QString::fromUtf8(m.text));

        const LogCallback log = [this](const std::string& line) { _log(line); };
        for (document = 0; document < count; ++document) {
            const QString& path = paths[document];
            // A run over several documents names the one worked on in its stage texts, and its
            // bar moves on with each document.
            if (several) {
                prefix_ = QStringLiteral("Dokument %1 z %2: ").arg(document + 1).arg(count);
                const int pct =
                    document == 0 ? 0 : DOCUMENTS_FROM + (DOCUMENTS_TO - DOCUMENTS_FROM) * document / count;
                emit stage(pct, prefix_ + QFileInfo(path).fileName());
            }
            const std::string source = QFile::encodeName(path).toStdString();
            // One document's failure ends a run of that document alone; a run over several goes
            // on with the next one and hands the failure on with the reports.
            QString error;
            try {
                reports.append(_process(source, log));
            } catch (const FolderRefusedError& e) {
                emit folder_refused(document);
                if (!several) throw;
                error = QString::fromStdString(e.what());
            } catch (const std::exception& e) {
                if (!several) throw;
                error = QString::fromStdString(e.what());
            } catch (...) {
                if (!several) throw;
            }
            if (reports.size() == document) {
                RepairReport unread;
                unread.source = source;
                reports.append(std::move(unread));
                if (error.isEmpty()) error = QStringLiteral("nieznany błąd");
            }
            if (mode == QLatin1String("export") && exports_.size() < reports.size()) {
                ExportResult unread;
                unread.source = source;
                exports_.append(std::move(unread));
            }
            errors.append(error);
            // The salvage's copy is read once here, off the window's thread: its summary says
            // what the copy keeps, and its preview opens without reading the copy again.
            if (mode == QLatin1String("salvage") && error.isEmpty() && !reports.back().output_path.empty()) {
                try {
                    emit previewed(document, engine.preview(reports.back().output_path));
                } catch (const std::exception&) {
                }
            }
        }
        document = -1;
        prefix_.clear();

        const int reached = several ? DOCUMENTS_TO : DOCUMENTS_FROM;
        for (const Milestone& m : AFTER_ENGINE) {
            if (m.pct < reached) continue;
            const std::string text = m.text;
            _milestone(m.pct, analysis      ? QString::fromStdString(text)
                              : texts.after ? QString::fromUtf8(texts.after)
                                            : QString::fromStdString(safe_stage(text, "repair")));
        }

        const double elapsed = timing_.now() - started;
        if (elapsed < MIN_VISIBLE_ANALYSIS_SECONDS) {
            const double remain = MIN_VISIBLE_ANALYSIS_SECONDS - elapsed;
            const QString text = QString::fromUtf8(texts.pacing);
            for (int n = 1; n <= PACING_STEPS; ++n) {
                emit stage(std::min(89 + 9 * n / PACING_STEPS, 98), text);
                timing_.sleep(remain / PACING_STEPS);
            }
        }

        emit stage(100, QString::fromUtf8(texts.end));
        const double total = timing_.now() - started;
        // The reports leave the worker here; it keeps nothing of them.
        if (mode == QLatin1String("export")) emit exported(std::exchange(exports_, {}));
        emit done(std::exchange(reports, {}), total, std::exchange(errors, {}));
    } catch (const std::exception& e) {
        // The documents finished before the failure keep their reports: what was written for
        // them stays on disk and the window names it.
        if (mode == QLatin1String("export")) emit exported(std::exchange(exports_, {}));
        emit failed(QString::fromStdString(e.what()), std::exchange(reports, {}), document);
    } catch (...) {
        if (mode == QLatin1String("export")) emit exported(std::exchange(exports_, {}));
        emit failed(QString(), std::exchange(reports, {}), document);
    }
}

}  // namespace ostrevo
