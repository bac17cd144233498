// The salvage in the window: offered after a repair that left a document without a sound copy,
// run on the repair's page when accepted, nothing written when refused; started directly by
// the repair pages' own button.
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "tests/app/documents.h"
#include "tests/app/window_support.h"
#include "tests/support/temp_dir.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

const QString SALVAGED_BOX = QStringLiteral(
    "Ocalanie zakończone.\n\nUtworzono oddzielny plik z ocalonymi danymi. To, czego nie udało się ocalić, "
    "wymienia podsumowanie. Oryginał nie został zmieniony.");
const QString SHEET_LOSS =
    QStringLiteral("Zachowano początek uciętej części: xl/worksheets/sheet1.xml (434 z 606 bajtów)");
const QStringList LOSS_ROW = {"UTRATA", "REPAIR_LOSS", "Utrata danych", SHEET_LOSS};

// Waits until the operation of `mode` has ended and no other has started after it.
bool wait_for_end_of(const MainWindow& window, const char* mode)
{
    return QTest::qWaitFor(
        [&] {
            return window.operation.mode == QLatin1String(mode) && !window.operation_running() &&
                   window.thread.isNull();
        },
        20000);
}

}  // namespace

class SalvageTest : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase() { qRegisterMetaType<ostrevo::ReportList>("ostrevo::ReportList"); }

    // A workbook cut short: its repair writes no copy, and the salvage is offered after the
    // repair's box. Accepted, it runs on the repair's page: a copy is written, its loss is a loss
    // row in the action's own words, the summary names the copy and the loss, and its box says
    // what was done. Refused, nothing is written.
    void offer_after_a_repair_without_copy()
    {
        for (const bool accept : {true, false}) {
            TempDir dir;
            write_file(dir / "Raport.xlsx", truncated_workbook());
            MainWindow window;
            show_page(window, 1);
            ModalWatcher watcher;
            watcher.question = accept ? QMessageBox::Yes : QMessageBox::No;
            window._accept_files({path_text(dir / "Raport.xlsx")}, true);
            QVERIFY(wait_for_end_of(window, accept ? "salvage" : "repair"));
            QTest::qWait(30);

            QVERIFY(watcher.boxes.size() >= 2);
            QVERIFY(box_is(watcher.boxes[0], QMessageBox::Warning, NO_COPY_BOX));
            QVERIFY(box_is(watcher.boxes[1], QMessageBox::Question, OFFER));
            WorkPage* page = work_page(window, 1);
            const QString copy = path_text(dir / "Raport_NAPRAWIONY.xlsx");
            if (!accept) {
                QCOMPARE(watcher.boxes.size(), size_t(2));
                QVERIFY(!std::filesystem::exists(dir / "Raport_NAPRAWIONY.xlsx"));
                QCOMPARE(summary_lines(page).value(1),
                         "Nie utworzono pliku NAPRAWIONY: " + path_text(dir / "Raport.xlsx"));
                continue;
            }
            QCOMPARE(watcher.boxes.size(), size_t(3));
            QVERIFY(box_is(watcher.boxes[2], QMessageBox::Information, SALVAGED_BOX));
            QVERIFY(std::filesystem::exists(dir / "Raport_NAPRAWIONY.xlsx"));
            QCOMPARE(listing(dir.path()),
                     (std::set<std::string>{"Raport.xlsx", "Raport_BACKUP.xlsx", "Raport_NAPRAWIONY.xlsx"}));
            const std::vector<QStringList> rows = table_rows(page);
            QCOMPARE(std::count(rows.begin(), rows.end(), LOSS_ROW), 1);
            const QStringList summary = summary_lines(page);
            QCOMPARE(summary.mid(0, 4),
                     (QStringList{
                         QStringLiteral("Wybrano 1 plik(ów)."),
                         QStringLiteral("Ocalanie danych zapisuje oddzielną kopię i nie zmienia oryginału."),
                         "Ocalona kopia: " + copy, "Utrata danych: " + SHEET_LOSS}));
            QCOMPARE(summary.last(),
                     QStringLiteral("Podsumowanie: błędy=1, ostrzeżenia=0; w naprawionej kopii: "
                                    "błędy=0, ostrzeżenia=0."));
            QCOMPARE(page->_progress->value(), 100);
            QCOMPARE(OfficeRepairEngine().analyze(copy.toStdString()).error_count(), 0);
        }
    }

    // Several documents: the offer names those the salvage may help (a cut one and one whose
    // copy still has critical problems), not a sound one nor an empty file, which holds nothing
    // to recover; accepted, the salvage runs for those two alone and each line of a loss names
    // its document.
    void several_documents_some_salvageable()
    {
        TempDir dir;
        write_file(dir / "Raport.xlsx", truncated_workbook());
        write_file(dir / "Umowa.docx", sound_document_bytes());
        write_file(dir / "Faktury.xlsx", workbook_without_package_rels());
        write_file(dir / "Pusty.xlsx", "");
        MainWindow window;
        show_page(window, 2);
        ModalWatcher watcher;
        watcher.question = QMessageBox::Yes;
        window._accept_files({path_text(dir / "Raport.xlsx"), path_text(dir / "Umowa.docx"),
                              path_text(dir / "Faktury.xlsx"), path_text(dir / "Pusty.xlsx")},
                             true);
        QVERIFY(wait_for_end_of(window, "salvage"));
        QTest::qWait(30);

        QCOMPARE(watcher.boxes.size(), size_t(3));
        QVERIFY(box_is(
            watcher.boxes[1], QMessageBox::Question,
            QStringLiteral("Program może spróbować ocalić jak najwięcej danych z uszkodzonych plików:\n"
                           "Raport.xlsx\nFaktury.xlsx\n\nOcalone kopie zostaną zapisane jako oddzielne "
                           "pliki; część danych (np. formaty, dalsza część uciętego arkusza) może "
                           "zostać utracona. Oryginały nie zostaną zmienione.\n\nSpróbować?")));
        QCOMPARE(window.operation.paths,
                 (QStringList{path_text(dir / "Raport.xlsx"), path_text(dir / "Faktury.xlsx")}));
        QCOMPARE(window.operation.page, work_page(window, 2));
        const QStringList summary = summary_lines(work_page(window, 2));
        QVERIFY2(summary.contains("Raport.xlsx: Utrata danych: " + SHEET_LOSS),
                 qPrintable(summary.join('\n')));
        QVERIFY(summary.contains("Ocalona kopia: " + path_text(dir / "Raport_NAPRAWIONY.xlsx")));
        QCOMPARE(summary.filter(QRegularExpression(QStringLiteral("^Ocalona kopia"))).size(), 2);
        const std::vector<QStringList> rows = table_rows(work_page(window, 2));
        QCOMPARE(rows.front(), (QStringList{"Raport.xlsx", {}, {}, {}}));
    }

    // The repair pages' button starts the salvage of the documents chosen in the page's dialog,
    // with no offer after it; a cancelled dialog starts nothing.
    void salvage_button()
    {
        const struct
        {
            int page;
            const char* title;
            QFileDialog::FileMode mode;
        } cases[] = {
            {1, "Wybierz dokument", QFileDialog::ExistingFile},
            {2, "Wybierz dokumenty", QFileDialog::ExistingFiles},
        };
        for (const auto& c : cases) {
            TempDir dir;
            write_file(dir / "Raport.xlsx", truncated_workbook());
            MainWindow window;
            show_page(window, c.page);
            ModalWatcher watcher;
            work_page(window, c.page)->_salvage->click();
            QCOMPARE(watcher.dialogs.size(), size_t(1));
            QVERIFY(window.thread.isNull());

            watcher.choose = path_text(dir / "Raport.xlsx");
            work_page(window, c.page)->_salvage->click();
            QVERIFY(wait_for_end_of(window, "salvage"));
            QTest::qWait(30);
            QCOMPARE(watcher.dialogs.size(), size_t(2));
            QCOMPARE(watcher.dialogs[1].title, QString::fromUtf8(c.title));
            QCOMPARE(watcher.dialogs[1].mode, c.mode);
            QCOMPARE(watcher.boxes.size(), size_t(1));
            QVERIFY(box_is(watcher.boxes[0], QMessageBox::Information, SALVAGED_BOX));
            QVERIFY(std::filesystem::exists(dir / "Raport_NAPRAWIONY.xlsx"));
            const std::vector<QStringList> rows = table_rows(work_page(window, c.page));
            QCOMPARE(std::count(rows.begin(), rows.end(), LOSS_ROW), 1);
        }
    }
};

QTEST_MAIN(SalvageTest)
#include "salvage_test.moc"
