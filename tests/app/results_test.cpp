// What an operation leaves on the window: the stage display, the rows and summary lines of
// `done`, the repair's message box, the failure display, the About page swallowing updates,
// and clearing a page.
#include <QtTest>
#include <filesystem>

#include "tests/app/documents.h"
#include "tests/app/window_support.h"
#include "tests/support/temp_dir.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

QString path_text(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

const QStringList REPAIRED_ROW = {"NAPRAWIONO", "REPAIR_OK", "Naprawa",
                                  "Wykryta nieprawidłowość została bezpiecznie skorygowana."};
const QString REPAIR_BOX = QStringLiteral(
    "Naprawa zakończona.\n\nUtworzono oddzielny plik NAPRAWIONY. Oryginał nie został nadpisany.");

QStringList row(const char* severity, const char* code, const char* area, const char* assessment)
{
    return {QString::fromUtf8(severity), QString::fromUtf8(code), QString::fromUtf8(area),
            QString::fromUtf8(assessment)};
}

const QStringList NO_PROBLEMS_ROW =
    row("INFO", "NO_PROBLEMS", "Wynik",
        "Nie wykryto typowych problemów strukturalnych obsługiwanych przez program.");
const QStringList NOT_ZIP_ROW = row("ERROR", "NOT_OOXML_ZIP", "Struktura dokumentu",
                                    "Wykryto nieprawidłowość w wewnętrznej strukturze dokumentu.");

struct Run
{
    std::vector<QStringList> rows;
    QStringList summary;
    QString stage;
    int progress;
    std::vector<ShownBox> boxes;
};

// Starts an operation on the page `index` with instant pacing and waits for its end.
Run run_on_page(int index, const QStringList& paths)
{
    MainWindow window;
    show_page(window, index);
    ModalWatcher watcher;
    window._accept_files(paths, index != 0);
    if (!wait_until_idle(window)) qFatal("the operation did not end");
    QTest::qWait(30);  // a message box shown by the last handler is answered
    WorkPage* page = work_page(window, index);
    return {table_rows(page), summary_lines(page), page->_stage->text(), page->_progress->value(),
            watcher.boxes};
}

}  // namespace

class ResultsTest : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase() { qRegisterMetaType<ostrevo::ReportList>("ostrevo::ReportList"); }

    // A percentage above 0 moves the bar, 0 leaves it where it is; the text always changes.
    void stage_display()
    {
        MainWindow window;
        WorkPage* page = work_page(window, 0);
        const struct
        {
            int pct;
            const char* text;
            int bar;
        } steps[] = {
            {46, "Analiza powiązań i elementów zależnych", 46},
            {0, "Weryfikacja struktur danych dokumentu", 46},
            {0, "", 46},
            {8, "Identyfikacja formatu i struktury dokumentu", 8},
            {100, "Analiza zakończona", 100},
        };
        for (const auto& s : steps) {
            window._stage(s.pct, QString::fromUtf8(s.text));
            QCOMPARE(page->_progress->value(), s.bar);
            QCOMPARE(page->_stage->text(), QString::fromUtf8(s.text));
        }
    }

    // Three documents in one repair: each document's findings, then its repair rows, in
    // document order; one output line per written copy, in order; one summary line for all.
    void rows_of_several_documents_in_order()
    {
        TempDir dir;
        write_file(dir / "Raport.xlsx", damaged_workbook());
        write_file(dir / "tekst.docx", not_a_package());
        write_file(dir / "Umowa.docx", sound_document_bytes());
        const Run run = run_on_page(2, {path_text(dir / "Raport.xlsx"), path_text(dir / "tekst.docx"),
                                        path_text(dir / "Umowa.docx")});

        const std::vector<QStringList> expected = {
            row("ERROR", "BROKEN_XML", "Struktura dokumentu",
                "Wykryto nieprawidłowość w wewnętrznej strukturze dokumentu."),
            row("WARNING", "ORPHAN_REL", "Powiązania wewnętrzne",
                "Wykryto nieprawidłowość w spójności elementów powiązanych."),
            row("WARNING", "STYLE_COUNT_MISMATCH", "Struktura arkusza",
                "Wykryto element skoroszytu wymagający korekty strukturalnej."),
            REPAIRED_ROW,
            REPAIRED_ROW,
            REPAIRED_ROW,
            NOT_ZIP_ROW,
            NO_PROBLEMS_ROW,
        };
        QCOMPARE(run.rows, expected);
        QCOMPARE(run.summary,
                 (QStringList{
                     QStringLiteral("Wybrano 3 plik(ów)."),
                     QStringLiteral("Naprawiony plik: ") + path_text(dir / "Raport_NAPRAWIONY.xlsx"),
                     QStringLiteral("Naprawiony plik: ") + path_text(dir / "Umowa_NAPRAWIONY.docx"),
                     QStringLiteral("Podsumowanie: błędy=2, ostrzeżenia=2."),
                 }));
        QCOMPARE(run.progress, 100);
        QCOMPARE(run.stage, QStringLiteral("Zakończono · czas operacji 5.0 s"));
        QCOMPARE(run.boxes.size(), size_t(1));
        QVERIFY(box_is(run.boxes[0], QMessageBox::Information, REPAIR_BOX));
    }

    // Which ends bring the repair's message box: a copy that still has critical problems
    // does, a repair that wrote nothing does not, an analysis never does.
    void repair_message_box()
    {
        TempDir dir;
        write_file(dir / "bez_relacji.xlsx", workbook_without_package_rels());
        write_file(dir / "tekst.docx", not_a_package());
        write_file(dir / "Umowa.docx", sound_document_bytes());
        const struct
        {
            const char* name;
            int page;
            const char* file;
            const char* output;  // expected copy, or none
        } cases[] = {
            {"copy written, repair not successful", 1, "bez_relacji.xlsx", "bez_relacji_NAPRAWIONY.xlsx"},
            {"not a ZIP package", 1, "tekst.docx", nullptr},
            {"analysis", 0, "Umowa.docx", nullptr},
        };
        for (const auto& c : cases) {
            const Run run = run_on_page(c.page, {path_text(dir / c.file)});
            QStringList outputs;
            for (const QString& line : run.summary)
                if (line.startsWith(QStringLiteral("Naprawiony plik: "))) outputs << line;
            if (c.output) {
                QCOMPARE(outputs,
                         QStringList{QStringLiteral("Naprawiony plik: ") + path_text(dir / c.output)});
                QCOMPARE(run.boxes.size(), size_t(1));
                QVERIFY(box_is(run.boxes[0], QMessageBox::Information, REPAIR_BOX));
                QVERIFY2(run.rows.front().value(1) == QStringLiteral("MISSING_CORE_PART"), c.name);
            } else {
                QVERIFY2(outputs.isEmpty(), c.name);
                QVERIFY2(run.boxes.empty(), c.name);
            }
        }
    }

    // The summary counts errors and warnings only: INFO findings and repair rows do not count.
    void summary_counts()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        write_file(dir / "b.docx", not_a_package());
        const Run run = run_on_page(
            0, {path_text(dir / "a.xlsx"), path_text(dir / "b.docx"), path_text(dir / "brak.xlsx")});
        QCOMPARE(run.rows.size(), size_t(3));
        QCOMPARE(run.summary,
                 (QStringList{QStringLiteral("Wybrano 3 plik(ów)."),
                              QStringLiteral("Analiza jest bezpłatna i nie modyfikuje dokumentu."),
                              QStringLiteral("Podsumowanie: błędy=2, ostrzeżenia=0.")}));
    }

    // A failure in the second of three documents: no rows at all, the failure on the page and
    // in a critical box.
    void failure_in_the_second_document()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        write_file(dir / "b.xlsx", package_with_cut_directory());
        write_file(dir / "c.docx", sound_document_bytes());
        const Run run =
            run_on_page(0, {path_text(dir / "a.xlsx"), path_text(dir / "b.xlsx"), path_text(dir / "c.docx")});
        QVERIFY(run.rows.empty());
        QCOMPARE(run.progress, 0);
        QCOMPARE(run.stage, QStringLiteral("Operacja przerwana"));
        QCOMPARE(run.summary.size(), 3);
        QVERIFY(run.summary[2].startsWith(QStringLiteral("BŁĄD: ")));
        const QString text = run.summary[2].mid(6);
        QVERIFY(!text.isEmpty());
        QCOMPARE(run.boxes.size(), size_t(1));
        QVERIFY(box_is(run.boxes[0], QMessageBox::Critical, text));
    }

    // While the About page is shown, stage updates and results go nowhere and no repair box
    // appears; a failure still shows its critical box. The work page keeps its reset state.
    void about_page_swallows_updates()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        write_file(dir / "cut.xlsx", package_with_cut_directory());
        const struct
        {
            const char* file;
            bool fails;
        } cases[] = {{"a.xlsx", false}, {"cut.xlsx", true}};
        for (const auto& c : cases) {
            MainWindow window;
            show_page(window, 1);
            ModalWatcher watcher;
            window._accept_files({path_text(dir / c.file)}, true);
            // Every signal of the worker is queued, so none is handled before this switch.
            window.btn_about->click();
            QVERIFY(wait_until_idle(window));
            QTest::qWait(30);
            WorkPage* page = work_page(window, 1);
            QCOMPARE(page->_progress->value(), 1);
            QCOMPARE(page->_stage->text(), QStringLiteral("Przygotowanie operacji"));
            QCOMPARE(summary_lines(page), QStringList{QStringLiteral("Wybrano 1 plik(ów).")});
            QVERIFY(table_rows(page).empty());
            QCOMPARE(watcher.boxes.size(), size_t(c.fails ? 1 : 0));
            if (c.fails) QCOMPARE(watcher.boxes[0].icon, QMessageBox::Critical);
            // Going back later does not bring the results back.
            window.btn_repair->click();
            QVERIFY(table_rows(page).empty());
        }
    }

    // Switching to another work page while an operation runs sends the rest to that page,
    // after the rows it already holds.
    void switching_work_pages_moves_the_updates()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        write_file(dir / "b.docx", not_a_package());
        MainWindow window;
        window.timing = instant_timing();
        window.show();
        ModalWatcher watcher;
        window.pages->setCurrentIndex(2);
        window._accept_files({path_text(dir / "b.docx")}, false);
        QVERIFY(wait_until_idle(window));
        window.pages->setCurrentIndex(0);
        window._accept_files({path_text(dir / "a.xlsx")}, false);
        window.pages->setCurrentIndex(2);
        QVERIFY(wait_until_idle(window));
        WorkPage* analysis = work_page(window, 0);
        WorkPage* batch = work_page(window, 2);
        QCOMPARE(analysis->_progress->value(), 1);
        QVERIFY(table_rows(analysis).empty());
        QCOMPARE(table_rows(batch), (std::vector<QStringList>{NOT_ZIP_ROW, NO_PROBLEMS_ROW}));
        QCOMPARE(batch->_progress->value(), 100);
        QCOMPARE(summary_lines(batch).last(), QStringLiteral("Podsumowanie: błędy=0, ostrzeżenia=0."));
    }

    // Clearing resets the page shown and nothing else; on the About page it does nothing.
    void clearing_results()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        MainWindow window;
        window.timing = instant_timing();
        window._accept_files({path_text(dir / "a.xlsx")}, false);
        QVERIFY(wait_until_idle(window));
        window.pages->setCurrentIndex(1);
        window._stage(50, QStringLiteral("x"));
        window.btn_about->click();
        window._clear_results();
        window.btn_analyze->click();
        WorkPage* page = work_page(window, 0);
        QCOMPARE(page->_table->rowCount(), 1);

        for (QPushButton* button : page->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Wyczyść wynik")) button->click();
        QCOMPARE(page->_table->rowCount(), 0);
        QVERIFY(page->_log->toPlainText().isEmpty());
        QCOMPARE(page->_progress->value(), 0);
        QCOMPARE(page->_stage->text(), QStringLiteral("Gotowy"));
        QCOMPARE(work_page(window, 1)->_progress->value(), 50);
    }
};

QTEST_MAIN(ResultsTest)
#include "results_test.moc"
