// The worker run on the test's own thread, so every signal arrives at once and in order: the
// milestones and pacing steps of each mode, the engine's lines as stage texts, and failures.
#include <QSignalSpy>
#include <QtTest>

#include "presentation/presentation.h"
#include "tests/app/documents.h"
#include "tests/app/window_support.h"
#include "tests/support/temp_dir.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

struct Stage
{
    int pct;
    QString text;
};

std::vector<Stage> stages(const QSignalSpy& spy)
{
    std::vector<Stage> out;
    for (const QList<QVariant>& args : spy) out.push_back({args[0].toInt(), args[1].toString()});
    return out;
}

// The stages with a percentage, as "pct text" lines.
QStringList milestones(const std::vector<Stage>& all)
{
    QStringList out;
    for (const Stage& s : all)
        if (s.pct > 0) out << QStringLiteral("%1 %2").arg(s.pct).arg(s.text);
    return out;
}

QStringList expected_milestones(const QString& middle, const QString& pacing, const QString& last)
{
    QStringList out = {
        QStringLiteral("8 Identyfikacja formatu i struktury dokumentu"),
        QStringLiteral("18 Kontrola integralności pakietu Office"),
        QStringLiteral("31 Weryfikacja wewnętrznych struktur danych"),
    };
    const QStringList analysis_middle = {
        QStringLiteral("Analiza powiązań i elementów zależnych"),
        QStringLiteral("Kontrola metadanych i zakresów dokumentu"),
        QStringLiteral("Analiza elementów specyficznych dla Excel / Word"),
        QStringLiteral("Ocena wykrytych nieprawidłowości"),
    };
    const int middle_pcts[] = {46, 61, 76, 88};
    for (int i = 0; i < 4; ++i)
        out << QStringLiteral("%1 %2")
                   .arg(middle_pcts[i])
                   .arg(middle.isEmpty() ? analysis_middle[i] : middle);
    if (!pacing.isEmpty())
        for (int pct : {90, 91, 92, 93, 94, 95, 96, 98}) out << QStringLiteral("%1 %2").arg(pct).arg(pacing);
    out << QStringLiteral("100 ") + last;
    return out;
}

}  // namespace

class WorkerTest : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase() { qRegisterMetaType<ostrevo::ReportList>("ostrevo::ReportList"); }

    // Each mode's milestones, pacing steps and closing text, in order; the reports arrive
    // once, with `done`, one per path in path order.
    void milestones_and_pacing_per_mode()
    {
        const struct
        {
            const char* mode;
            QStringList expected;
        } cases[] = {
            {"analyze", expected_milestones({}, QStringLiteral("Końcowa ocena stanu dokumentu"),
                                            QStringLiteral("Analiza zakończona"))},
            {"repair", expected_milestones(QStringLiteral("Bezpieczna naprawa wykrytych nieprawidłowości"),
                                           QStringLiteral("Weryfikacja poprawności naprawionego dokumentu"),
                                           QStringLiteral("Naprawa zakończona"))},
        };
        for (const auto& c : cases) {
            TempDir dir;
            write_file(dir / "a.xlsx", sound_workbook_bytes());
            write_file(dir / "b.docx", sound_document_bytes());
            const QStringList paths = {QString::fromStdString((dir / "a.xlsx").string()),
                                       QString::fromStdString((dir / "b.docx").string())};
            Worker worker(QString::fromLatin1(c.mode), paths, instant_timing());
            QSignalSpy stage(&worker, &Worker::stage);
            QSignalSpy done(&worker, &Worker::done);
            QSignalSpy failed(&worker, &Worker::failed);
            worker.run();

            QCOMPARE(milestones(stages(stage)), c.expected);
            QCOMPARE(failed.count(), 0);
            QCOMPARE(done.count(), 1);
            const auto reports = done[0][0].value<ReportList>();
            QCOMPARE(reports.size(), 2);
            QCOMPARE(QString::fromStdString(reports[0].source), paths[0]);
            QCOMPARE(QString::fromStdString(reports[1].source), paths[1]);
            QCOMPARE(reports[0].kind, std::string("EXCEL"));
            QCOMPARE(reports[1].kind, std::string("WORD"));
            QCOMPARE(reports[0].output_path.empty(), c.mode == std::string("analyze"));
            // Seven pauses of 0.18 s, then pacing to five seconds.
            QVERIFY(qAbs(done[0][1].toDouble() - MIN_VISIBLE_ANALYSIS_SECONDS) < 1e-9);
        }
    }

    // The engine's lines come between milestones 31 and 46 with percentage 0, each replaced by
    // its stage text for the mode.
    void engine_lines_become_stage_texts()
    {
        for (const char* mode : {"analyze", "repair"}) {
            TempDir dir;
            write_file(dir / "Raport.xlsx", damaged_workbook());
            Worker worker(QString::fromLatin1(mode), {QString::fromStdString((dir / "Raport.xlsx").string())},
                          instant_timing());
            std::vector<std::string> engine_lines;
            OfficeRepairEngine engine;
            TempDir other;
            write_file(other / "Raport.xlsx", damaged_workbook());
            const auto collect = [&](const std::string& line) { engine_lines.push_back(line); };
            if (std::string(mode) == "analyze")
                engine.analyze((other / "Raport.xlsx").string(), collect);
            else
                engine.repair((other / "Raport.xlsx").string(), "", collect);
            QVERIFY(!engine_lines.empty());

            QSignalSpy stage(&worker, &Worker::stage);
            worker.run();
            const std::vector<Stage> all = stages(stage);
            QCOMPARE(all.size(), 3 + engine_lines.size() + 4 + 8 + 1);
            for (size_t i = 0; i < engine_lines.size(); ++i) {
                const Stage& s = all[3 + i];
                QCOMPARE(s.pct, 0);
                QCOMPARE(s.text, QString::fromStdString(safe_stage(engine_lines[i], mode)));
            }
            QCOMPARE(all[2].pct, 31);
            QCOMPARE(all[3 + engine_lines.size()].pct, 46);
        }
    }

    // When the engine's calls took long, 88 is followed by 100 and the real elapsed time.
    void no_pacing_after_a_slow_operation()
    {
        for (const double engine_seconds : {3.8, 4.0, 12.0}) {
            auto now = std::make_shared<double>(0.0);
            auto reads = std::make_shared<int>(0);
            // The second reading of the clock comes after the engine calls.
            WorkerTiming timing{[now, reads, engine_seconds] {
                                    if (++*reads == 2) *now += engine_seconds;
                                    return *now;
                                },
                                [now](double seconds) { *now += seconds; }};
            Worker worker(QStringLiteral("analyze"), {QStringLiteral("/nonexistent/brak.xlsx")}, timing);
            QSignalSpy stage(&worker, &Worker::stage);
            QSignalSpy done(&worker, &Worker::done);
            worker.run();
            QCOMPARE(milestones(stages(stage)),
                     expected_milestones({}, {}, QStringLiteral("Analiza zakończona")));
            QCOMPARE(done.count(), 1);
            QVERIFY(qAbs(done[0][1].toDouble() - (1.26 + engine_seconds)) < 1e-9);
        }
    }

    // A failure in the second of three documents ends the run: only `failed`, with the text of
    // the failure, the report of the first document and the index of the second, and no
    // milestone after the engine calls.
    void failure_ends_the_run()
    {
        if (ON_WINDOWS) QSKIP("the failing path leans on a POSIX system's answer");
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        const std::string failing = name_too_long(dir, ".xlsx");
        write_file(dir / "c.docx", sound_document_bytes());
        QString expected_text;
        try {
            OfficeRepairEngine().analyze(failing);
            QFAIL("a name too long for the file system must end the analysis with a failure");
        } catch (const std::exception& e) {
            expected_text = QString::fromStdString(e.what());
        }
        QVERIFY(!expected_text.isEmpty());

        for (const char* mode : {"analyze", "repair"}) {
            Worker worker(QString::fromLatin1(mode),
                          {QString::fromStdString((dir / "a.xlsx").string()), QString::fromStdString(failing),
                           QString::fromStdString((dir / "c.docx").string())},
                          instant_timing());
            QSignalSpy stage(&worker, &Worker::stage);
            QSignalSpy done(&worker, &Worker::done);
            QSignalSpy failed(&worker, &Worker::failed);
            worker.run();
            QCOMPARE(done.count(), 0);
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed[0][0].toString(), expected_text);
            const auto finished = failed[0][1].value<ReportList>();
            QCOMPARE(finished.size(), 1);
            QCOMPARE(QString::fromStdString(finished[0].source),
                     QString::fromStdString((dir / "a.xlsx").string()));
            QCOMPARE(failed[0][2].toInt(), 1);
            QCOMPARE(milestones(stages(stage)).size(), 3);
        }
    }

    // A failure of the clock or the sleep ends the run the same way: nothing escapes `run`.
    void failure_outside_the_engine()
    {
        WorkerTiming timing = instant_timing();
        timing.sleep = [](double) { throw std::runtime_error("brak zegara"); };
        Worker worker(QStringLiteral("analyze"), {QStringLiteral("/nonexistent/a.xlsx")}, timing);
        QSignalSpy stage(&worker, &Worker::stage);
        QSignalSpy done(&worker, &Worker::done);
        QSignalSpy failed(&worker, &Worker::failed);
        worker.run();
        QCOMPARE(stage.count(), 1);
        QCOMPARE(done.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed[0][0].toString(), QStringLiteral("brak zegara"));
        QVERIFY(failed[0][1].value<ReportList>().isEmpty());
        QCOMPARE(failed[0][2].toInt(), -1);  // before any document
    }
};

QTEST_MAIN(WorkerTest)
#include "worker_test.moc"
