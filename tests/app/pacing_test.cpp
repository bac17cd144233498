// The one operation with the real clock and sleep: a small analysis stays on screen for about
// five seconds and the bar walks through every step once, in order.
#include <QElapsedTimer>
#include <QtTest>

#include "tests/app/documents.h"
#include "tests/app/window_support.h"
#include "tests/support/temp_dir.h"

using namespace ostrevo;
using namespace ostrevo::test;

class PacingTest : public QObject
{
    Q_OBJECT

  private slots:
    void small_analysis_lasts_about_five_seconds()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        MainWindow window;
        window.show();
        WorkPage* page = work_page(window, 0);
        QList<int> values;
        connect(page->_progress, &QProgressBar::valueChanged, this, [&](int v) { values << v; });

        QElapsedTimer clock;
        clock.start();
        window._accept_files({QString::fromStdString((dir / "a.xlsx").string())}, false);
        QVERIFY(wait_until_idle(window, 30000));
        const double seconds = clock.elapsed() / 1000.0;

        QCOMPARE(values, (QList<int>{1, 8, 18, 31, 46, 61, 76, 88, 90, 91, 92, 93, 94, 95, 96, 98, 100}));
        QVERIFY2(seconds > 4.9 && seconds < 7.0, qPrintable(QString::number(seconds)));
        const QString stage = page->_stage->text();
        QVERIFY(stage.startsWith(QStringLiteral("Zakończono · czas operacji ")));
        QVERIFY(stage.endsWith(QStringLiteral(" s")));
        const double shown = stage.section(QLatin1Char(' '), 4, 4).toDouble();
        QVERIFY2(shown >= 5.0 && shown < 6.0, qPrintable(stage));
    }
};

QTEST_MAIN(PacingTest)
#include "pacing_test.moc"
