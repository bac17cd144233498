/*
 * Runs one analysis or repair over all paths and reports it as timed progress. `run` shows the
 * first milestones, calls the engine for each document in turn, shows the remaining milestones,
 * then stretches a short run to the minimum visible time. It ends with either `done` or `failed`,
 * handing over the reports collected so far. Engine log lines pass through as stage texts in
 * between.
 */
#include "app/worker.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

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

// Sent after the last document, so the bar rests at 31 during the engine's work, as log lines
// carry 0.
constexpr Milestone AFTER_ENGINE[] = {
    {46, "Analiza powiązań i elementów zależnych"},
    {61, "Kontrola metadanych i zakresów dokumentu"},
    {76, "Analiza elementów specyficznych dla Excel / Word"},
    {88, "Ocena wykrytych nieprawidłowości"},
};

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

Worker::Worker(QString mode_, QStringList paths_, WorkerTiming timing)
    : mode(std::move(mode_)), paths(std::move(paths_)), timing_(std::move(timing))
{
}

void Worker::_log(const std::string& msg)
{
    emit stage(0, QString::fromStdString(safe_stage(msg, mode.toStdString())));
}

// Blocks the worker thread after the signal, so each text stays readable; the seven milestones add
// about 1.26 s in total.
void Worker::_milestone(int pct, const QString& text)
{
    emit stage(pct, text);
    timing_.sleep(PAUSE_SECONDS);
}

void Worker::run()
{
    // Any mode other than "analyze" runs the repair.
    const bool analysis = mode == QLatin1String("analyze");
    ReportList reports;
    // Declared outside the `try` so that the handlers can still read it.
    int document = -1;  // the document the engine works on
    try {
        const double started = timing_.now();

        for (const Milestone& m : BEFORE_ENGINE) _milestone(m.pct, QString::fromUtf8(m.text));

        const LogCallback log = [this](const std::string& line) { _log(line); };
        for (document = 0; document < int(paths.size()); ++document) {
            const std::string source = QFile::encodeName(paths[document]).toStdString();
            reports.append(analysis ? engine.analyze(source, log) : engine.repair(source, "", log));
        }
        // The loop leaves the index at `paths.size()`; resetting it keeps a later failure from
        // being tied to a document.
        document = -1;

        for (const Milestone& m : AFTER_ENGINE) {
            const std::string text = m.text;
            _milestone(m.pct, QString::fromStdString(analysis ? text : safe_stage(text, "repair")));
        }

        const double elapsed = timing_.now() - started;
        // Spreads the missing time over eight equal steps: after 2 s, the remaining 3 s become
        // sleeps of 0.375 s.
        if (elapsed < MIN_VISIBLE_ANALYSIS_SECONDS) {
            const double remain = MIN_VISIBLE_ANALYSIS_SECONDS - elapsed;
            const QString text = analysis ? QStringLiteral("Końcowa ocena stanu dokumentu")
                                          : QStringLiteral("Weryfikacja poprawności naprawionego dokumentu");
            for (int n = 1; n <= PACING_STEPS; ++n) {
                // Integer division gives 90 for n = 1, 96 for n = 7 and 98 for n = 8, so the bar
                // moves on from 88 and leaves 100 for the end.
                emit stage(std::min(89 + 9 * n / PACING_STEPS, 98), text);
                timing_.sleep(remain / PACING_STEPS);
            }
        }

        emit stage(100,
                   analysis ? QStringLiteral("Analiza zakończona") : QStringLiteral("Naprawa zakończona"));
        // Read again after the pacing, so the reported time includes those sleeps.
        const double total = timing_.now() - started;
        // The reports leave the worker here; it keeps nothing of them.
        emit done(std::exchange(reports, {}), total);
    } catch (const std::exception& e) {
        // The documents finished before the failure keep their reports: what was written for
        // them stays on disk and the window names it.
        emit failed(QString::fromStdString(e.what()), std::exchange(reports, {}), document);
    } catch (...) {
        // Something thrown outside `std::exception` has no text to read, so the message is empty.
        emit failed(QString(), std::exchange(reports, {}), document);
    }
}

}  // namespace ostrevo
