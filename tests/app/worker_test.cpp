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

// One emission of `Worker::stage`. A percentage of 0 marks a line that came from the engine; a
// positive one marks a milestone or a pacing step.
struct Stage
{
    int pct;
    QString text;
};

// Unpacks the spy's untyped records into `Stage` values. The spy keeps one list of variants per
// emission, in the order of the signal's arguments: percentage first, then text. The order of
// emission is kept, and the tests rely on it when they index the result.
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
    // Dropping percentage 0 removes the engine's lines, so a comparison with `expected_milestones`
    // does not depend on how many lines the engine reports for a document.
    for (const Stage& s : all)
        if (s.pct > 0) out << QStringLiteral("%1 %2").arg(s.pct).arg(s.text);
    return out;
}

// The milestones of a run: those of one document, or with `step` (the stage that moves the bar
// on to the second of two documents) those of a run over two, whose bar has passed the middle
// milestones but the last when the engine's calls end.
QStringList expected_milestones(const QString& middle, const QString& pacing, const QString& last,
                                const QString& step = {})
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
    if (!step.isEmpty()) out << step;
    for (int i = step.isEmpty() ? 0 : 3; i < 4; ++i)
        out << QStringLiteral("%1 %2")
                   .arg(middle_pcts[i])
                   .arg(middle.isEmpty() ? analysis_middle[i] : middle);
    if (!pacing.isEmpty())
        for (int pct : {90, 91, 92, 93, 94, 95, 96, 98}) out << QStringLiteral("%1 %2").arg(pct).arg(pacing);
    out << QStringLiteral("100 ") + last;
    return out;
}

}  // namespace

const QString SECOND = QStringLiteral("59 Dokument 2 z 2: b.docx");

class WorkerTest : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase()
    {
        qRegisterMetaType<ostrevo::ReportList>("ostrevo::ReportList");
        qRegisterMetaType<ostrevo::ExportList>("ostrevo::ExportList");
    }

    // Each mode's milestones, pacing steps and closing text, in order, for a run over two
    // documents: the bar moves on with the second one, named with its place in the run; the
    // reports arrive once, with `done`, one per path in path order, with no error.
    void milestones_and_pacing_per_mode()
    {
        const struct
        {
            const char* mode;
            QStringList expected;
        } cases[] = {
            {"analyze", expected_milestones({}, QStringLiteral("Końcowa ocena stanu dokumentu"),
                                            QStringLiteral("Analiza zakończona"), SECOND)},
            {"repair", expected_milestones(QStringLiteral("Bezpieczna naprawa wykrytych nieprawidłowości"),
                                           QStringLiteral("Weryfikacja poprawności naprawionego dokumentu"),
                                           QStringLiteral("Naprawa zakończona"), SECOND)},
            {"salvage", expected_milestones(QStringLiteral("Porządkowanie ocalonych danych"),
                                            QStringLiteral("Sprawdzanie ocalonej kopii dokumentu"),
                                            QStringLiteral("Ocalanie zakończone"), SECOND)},
            {"export", expected_milestones(QStringLiteral("Porządkowanie odczytanych danych"),
                                           QStringLiteral("Sprawdzanie zapisanych plików z danymi"),
                                           QStringLiteral("Eksport zakończony"), SECOND)},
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
            QSignalSpy exported(&worker, &Worker::exported);
            worker.run();

            QCOMPARE(milestones(stages(stage)), c.expected);
            QCOMPARE(stages(stage)[3].pct, 0);
            QCOMPARE(stages(stage)[3].text, QStringLiteral("Dokument 1 z 2: a.xlsx"));
            QCOMPARE(failed.count(), 0);
            QCOMPARE(done.count(), 1);
            const auto reports = done[0][0].value<ReportList>();
            QCOMPARE(reports.size(), 2);
            QCOMPARE(QString::fromStdString(reports[0].source), paths[0]);
            QCOMPARE(QString::fromStdString(reports[1].source), paths[1]);
            QCOMPARE(reports[0].kind, std::string("EXCEL"));
            QCOMPARE(reports[1].kind, std::string("WORD"));
            const bool exporting = c.mode == std::string("export");
            QCOMPARE(reports[0].output_path.empty(), c.mode == std::string("analyze") || exporting);
            // An export's results come once, before `done`, one per path, each with its file.
            QCOMPARE(exported.count(), exporting ? 1 : 0);
            if (exporting) {
                const auto results = exported[0][0].value<ExportList>();
                QCOMPARE(results.size(), 2);
                QCOMPARE(results[0].files.size(), size_t(1));
                QVERIFY(results[0].files[0].sheet.has_value());
                QCOMPARE(results[1].files.size(), size_t(1));
                QVERIFY(!results[1].files[0].sheet.has_value());
            }
            // Pacing to five seconds.
            QVERIFY(qAbs(done[0][1].toDouble() - MIN_VISIBLE_ANALYSIS_SECONDS) < 1e-9);
            QCOMPARE(done[0][2].toStringList(), (QStringList{QString(), QString()}));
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
            // The expected lines come from a direct engine run on a second copy, in its own
            // folder, so neither run meets files the other has written. The file name is the same
            // in both.
            TempDir other;
            write_file(other / "Raport.xlsx", damaged_workbook());
            const auto collect = [&](const std::string& line) { engine_lines.push_back(line); };
            if (std::string(mode) == "analyze")
                engine.analyze((other / "Raport.xlsx").string(), collect);
            else
                engine.repair((other / "Raport.xlsx").string(), "", collect);
            // Without at least one line the loop below would compare nothing and the test would
            // pass idly.
            QVERIFY(!engine_lines.empty());

            QSignalSpy stage(&worker, &Worker::stage);
            worker.run();
            const std::vector<Stage> all = stages(stage);
            // Three milestones come before the engine's lines, then four middle ones, eight pacing
            // steps and the closing 100. With 5 engine lines that makes 21 stages, and the lines
            // take the indexes 3 to 7.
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
        // The pauses alone take 7 × 0.18 = 1.26 s, so pacing to five seconds is needless once the
        // engine takes more than 3.74 s. 3.8 lies just above that limit: 3.8 + 1.26 = 5.06.
        for (const double engine_seconds : {3.8, 4.0, 12.0}) {
            // Held through shared pointers so that both functions, and any copies of them, move
            // and read the same clock; a number captured by value would be separate in each.
            auto now = std::make_shared<double>(0.0);
            auto reads = std::make_shared<int>(0);
            // The second reading of the clock comes after the engine calls.
            WorkerTiming timing{[now, reads, engine_seconds] {
                                    if (++*reads == 2) *now += engine_seconds;
                                    return *now;
                                },
                                [now](double seconds) { *now += seconds; }};
            // A path that does not exist still ends in `done` and not in `failed`, so this test
            // needs no document on disk.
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

    // A failure of the engine on one document ends a run of that document alone: `failed`
    // with its text, no report and its index, no milestone after the engine calls. In a run
    // over several documents the others are still processed: `done` with a report for each
    // path, the failing one holding only its source, and its text among the errors; the engine's
    // lines name the document being worked on.
    void failure_of_one_document()
    {
        if (ON_WINDOWS) QSKIP("the failing path leans on a POSIX system's answer");
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        const std::string failing = name_too_long(dir, ".xlsx");
        write_file(dir / "c.docx", sound_document_bytes());
        write_file(dir / "d.xlsx", sound_workbook_bytes());
        QString expected_text;
        try {
            OfficeRepairEngine().analyze(failing);
            QFAIL("a name too long for the file system must end the analysis with a failure");
        } catch (const std::exception& e) {
            expected_text = QString::fromStdString(e.what());
        }
        QVERIFY(!expected_text.isEmpty());
        const QStringList paths = {QString::fromStdString((dir / "a.xlsx").string()),
                                   QString::fromStdString(failing),
                                   QString::fromStdString((dir / "c.docx").string()),
                                   QString::fromStdString((dir / "d.xlsx").string())};

        for (const char* mode : {"analyze", "repair", "salvage"}) {
            QString expected_text;
            try {
                const OfficeRepairEngine engine;
                if (std::string(mode) == "analyze")
                    engine.analyze(failing);
                else if (std::string(mode) == "repair")
                    engine.repair(failing);
                else
                    engine.salvage(failing);
                QFAIL("a name too long for the file system must end the engine's call with a failure");
            } catch (const std::exception& e) {
                expected_text = QString::fromStdString(e.what());
            }
            QVERIFY(!expected_text.isEmpty());
            Worker alone(QString::fromLatin1(mode), {paths[1]}, instant_timing());
            QSignalSpy alone_stage(&alone, &Worker::stage);
            QSignalSpy alone_done(&alone, &Worker::done);
            QSignalSpy alone_failed(&alone, &Worker::failed);
            alone.run();
            QCOMPARE(alone_done.count(), 0);
            QCOMPARE(alone_failed.count(), 1);
            QCOMPARE(alone_failed[0][0].toString(), expected_text);
            QVERIFY(alone_failed[0][1].value<ReportList>().isEmpty());
            QCOMPARE(alone_failed[0][2].toInt(), 0);
            QCOMPARE(milestones(stages(alone_stage)).size(), 3);

            Worker worker(QString::fromLatin1(mode), paths, instant_timing());
            QSignalSpy stage(&worker, &Worker::stage);
            QSignalSpy done(&worker, &Worker::done);
            QSignalSpy failed(&worker, &Worker::failed);
            worker.run();
            QCOMPARE(failed.count(), 0);
            QCOMPARE(done.count(), 1);
            const auto reports = done[0][0].value<ReportList>();
            QCOMPARE(reports.size(), 4);
            for (int i = 0; i < 4; ++i) QCOMPARE(QString::fromStdString(reports[i].source), paths[i]);
            QVERIFY(reports[1].findings.empty());
            QCOMPARE(reports[3].kind, std::string("EXCEL"));
            QCOMPARE(done[0][2].toStringList(), (QStringList{{}, expected_text, {}, {}}));
            // The bar moves with the documents: 31, then a quarter of the way to 88 for each one.
            QStringList steps;
            for (const Stage& s : stages(stage))
                if (s.text.startsWith(QStringLiteral("Dokument ")))
                    steps << QStringLiteral("%1 %2").arg(s.pct).arg(s.text);
            QCOMPARE(steps.mid(0, 1), QStringList{QStringLiteral("0 Dokument 1 z 4: a.xlsx")});
            QVERIFY(steps.contains(QStringLiteral("45 Dokument 2 z 4: ") + QFileInfo(paths[1]).fileName()));
            QVERIFY(steps.contains(QStringLiteral("59 Dokument 3 z 4: c.docx")));
            QVERIFY(steps.contains(QStringLiteral("73 Dokument 4 z 4: d.xlsx")));
            // The engine's lines in between name their document too.
            QVERIFY2(steps.size() > 4, qPrintable(steps.join('|')));
        }
    }

    // A failure of the clock or the sleep ends the run the same way: nothing escapes `run`.
    void failure_outside_the_engine()
    {
        WorkerTiming timing = instant_timing();
        // Only the sleep is replaced; the clock still works, so the failure comes at the first
        // pause.
        timing.sleep = [](double) { throw std::runtime_error("brak zegara"); };
        Worker worker(QStringLiteral("analyze"), {QStringLiteral("/nonexistent/a.xlsx")}, timing);
        QSignalSpy stage(&worker, &Worker::stage);
        QSignalSpy done(&worker, &Worker::done);
        QSignalSpy failed(&worker, &Worker::failed);
        worker.run();
        // The first stage is sent before the first pause, so exactly one gets out ahead of the
        // exception.
        QCOMPARE(stage.count(), 1);
        QCOMPARE(done.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed[0][0].toString(), QStringLiteral("brak zegara"));
        QVERIFY(failed[0][1].value<ReportList>().isEmpty());
        QCOMPARE(failed[0][2].toInt(), -1);  // before any document
    }
};

// Supplies `main`. The include after it brings in the generated meta-object code, which a
// `Q_OBJECT` class declared in a source file needs in order to link.
QTEST_MAIN(WorkerTest)
#include "worker_test.moc"
