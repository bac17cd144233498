// What an operation leaves on the window: the stage display, the rows and summary lines of
// `done`, the repair's closing box for each outcome, the failure display with what was done
// before it, an operation's results staying on its own page, copying rows, and clearing a page.
#include <QClipboard>
#include <QtTest>
#include <algorithm>
#include <filesystem>

#include "tests/app/documents.h"
#include "tests/app/window_support.h"
#include "tests/support/temp_dir.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

const QStringList REPAIRED_ROW = {"NAPRAWIONO", "REPAIR_OK", "Naprawa",
                                  "Wykryta nieprawidłowość została bezpiecznie skorygowana."};
const QString REPAIR_BOX = QStringLiteral(
    "Naprawa zakończona.\n\nUtworzono oddzielny plik NAPRAWIONY. Oryginał nie został nadpisany.");
const QString FLAWED_BOX = QStringLiteral(
    "Naprawa nie usunęła wszystkich problemów krytycznych.\n\nUtworzono oddzielny plik NAPRAWIONY, ale "
    "nadal ma on krytyczne problemy. Oryginał nie został nadpisany.");


// A row naming a document, as `table_rows` shows it.
QStringList document_row(const char* name) { return {QString::fromUtf8(name), {}, {}, {}}; }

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
    QStringList row_numbers;     // the labels of the rows' vertical header
    std::vector<bool> document;  // which rows name a document
    QStringList tips;            // each row's tooltip, from its last cell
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
    Run run{table_rows(page),
            summary_lines(page),
            page->_stage->text(),
            page->_progress->value(),
            watcher.boxes,
            {},
            {},
            {}};
    ResultTable* table = page->_table;
    for (int r = 0; r < table->rowCount(); ++r) {
        run.row_numbers << table->model()->headerData(r, Qt::Vertical).toString();
        run.document.push_back(table->is_document_row(r));
        run.tips << table->item(r, run.document.back() ? 0 : 3)->toolTip();
    }
    return run;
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
        window.operation.page = page;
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

    // Three documents in one repair: a row naming each document, not numbered, then its
    // findings and its repair rows, in document order, each row's tooltip naming its document
    // and its full assessment; one line per document, in order; the counts of copies, since
    // not every copy is sound; one summary line for all; the warning box with the counts.
    void rows_of_several_documents_in_order()
    {
        TempDir dir;
        write_file(dir / "Raport.xlsx", damaged_workbook());
        write_file(dir / "tekst.docx", not_a_package());
        write_file(dir / "Umowa.docx", sound_document_bytes());
        const Run run = run_on_page(2, {path_text(dir / "Raport.xlsx"), path_text(dir / "tekst.docx"),
                                        path_text(dir / "Umowa.docx")});

        const std::vector<QStringList> expected = {
            document_row("Raport.xlsx"),
            row("ERROR", "BROKEN_XML", "Struktura dokumentu",
                "Wykryto nieprawidłowość w wewnętrznej strukturze dokumentu."),
            row("WARNING", "ORPHAN_REL", "Powiązania wewnętrzne",
                "Wykryto nieprawidłowość w spójności elementów powiązanych."),
            row("WARNING", "STYLE_COUNT_MISMATCH", "Struktura arkusza",
                "Wykryto element skoroszytu wymagający korekty strukturalnej."),
            REPAIRED_ROW,
            REPAIRED_ROW,
            REPAIRED_ROW,
            document_row("tekst.docx"),
            NOT_ZIP_ROW,
            document_row("Umowa.docx"),
            NO_PROBLEMS_ROW,
        };
        QCOMPARE(run.rows, expected);
        QCOMPARE(run.row_numbers, (QStringList{"", "1", "2", "3", "4", "5", "6", "", "7", "", "8"}));
        const QString raport = path_text(dir / "Raport.xlsx");
        QCOMPARE(run.tips[0], raport);
        // A finding's tooltip carries its message, an action's its text.
        QCOMPARE(run.tips[1],
                 "Dokument: " + raport + "\nUszkodzony XML: xl/worksheets/sheet1.xml (XMLSyntaxError)");
        QCOMPARE(run.tips[4], "Dokument: " + raport + "\nOdzyskano strukturę XML: xl/worksheets/sheet1.xml");
        QCOMPARE(run.tips[10], "Dokument: " + path_text(dir / "Umowa.docx") +
                                   "\nNie wykryto typowych uszkodzeń struktury OOXML.");
        QCOMPARE(
            run.summary,
            (QStringList{
                QStringLiteral("Wybrano 3 plik(ów)."),
                QStringLiteral("Naprawiony plik: ") + path_text(dir / "Raport_NAPRAWIONY.xlsx"),
                QStringLiteral("Nie utworzono pliku NAPRAWIONY: ") + path_text(dir / "tekst.docx"),
                QStringLiteral("Naprawiony plik: ") + path_text(dir / "Umowa_NAPRAWIONY.docx"),
                QStringLiteral("Pliki NAPRAWIONY bez krytycznych problemów: 2, z krytycznymi problemami: 0; "
                               "dokumenty bez pliku NAPRAWIONY: 1."),
                QStringLiteral("Podsumowanie: błędy=2, ostrzeżenia=2; w naprawionych kopiach: błędy=0, "
                               "ostrzeżenia=0."),
            }));
        QCOMPARE(run.progress, 100);
        QCOMPARE(run.stage, QStringLiteral("Zakończono · czas operacji 5.0 s"));
        QCOMPARE(run.boxes.size(), size_t(2));
        QVERIFY(box_is(run.boxes[0], QMessageBox::Warning,
                       QStringLiteral("Naprawa zakończona z problemami.\n\n"
                                      "Pliki NAPRAWIONY bez krytycznych problemów: 2.\n"
                                      "Pliki NAPRAWIONY z krytycznymi problemami: 0.\n"
                                      "Dokumenty bez pliku NAPRAWIONY: 1.\n\n"
                                      "Oryginały nie zostały nadpisane.")));
        // The salvage is offered for the one document without a copy, by its name.
        QVERIFY(
            box_is(run.boxes[1], QMessageBox::Question,
                   QStringLiteral("Program może spróbować ocalić jak najwięcej danych z uszkodzonego pliku "
                                  "tekst.docx. Ocalona kopia zostanie zapisana jako oddzielny plik; część "
                                  "danych (np. formaty, dalsza część uciętego arkusza) może zostać utracona. "
                                  "Oryginał nie zostanie zmieniony.\n\nSpróbować?")));
    }

    // Each end of a repair of one document says what it came to, in its summary line and its
    // box: a sound copy, a copy that still has critical problems, no copy at all, the last two
    // followed by the offer of the salvage; an analysis writes nothing and shows no box. One
    // document shows no row naming it.
    void repair_outcomes()
    {
        TempDir dir;
        write_file(dir / "bez_relacji.xlsx", workbook_without_package_rels());
        write_file(dir / "tekst.docx", not_a_package());
        write_file(dir / "Umowa.docx", sound_document_bytes());
        write_file(dir / "bez_stylow.docx", document_with_empty_styles());
        const struct
        {
            const char* name;
            int page;
            const char* file;
            QString line;  // the line between the first and the summary line, if any
            QMessageBox::Icon icon;
            QString box;  // empty: no box
            bool offer = true;
        } cases[] = {
            {"sound copy", 1, "Umowa.docx", "Naprawiony plik: " + path_text(dir / "Umowa_NAPRAWIONY.docx"),
             QMessageBox::Information, REPAIR_BOX, false},
            {"copy with critical problems", 1, "bez_relacji.xlsx",
             "Plik NAPRAWIONY z krytycznymi problemami: " + path_text(dir / "bez_relacji_NAPRAWIONY.xlsx"),
             QMessageBox::Warning, FLAWED_BOX},
            {"copy that still has broken XML", 1, "bez_stylow.docx",
             "Plik NAPRAWIONY z krytycznymi problemami: " + path_text(dir / "bez_stylow_NAPRAWIONY.docx"),
             QMessageBox::Warning, FLAWED_BOX},
            {"not a ZIP package: no copy", 1, "tekst.docx",
             "Nie utworzono pliku NAPRAWIONY: " + path_text(dir / "tekst.docx"), QMessageBox::Warning,
             NO_COPY_BOX},
            {"analysis",
             0,
             "Umowa.docx",
             "Analiza jest bezpłatna i nie modyfikuje dokumentu.",
             QMessageBox::NoIcon,
             {},
             false},
        };
        for (const auto& c : cases) {
            const Run run = run_on_page(c.page, {path_text(dir / c.file)});
            QCOMPARE(run.summary.size(), 3);
            QCOMPARE(run.summary[1], c.line);
            QVERIFY2(run.summary[2].startsWith(QStringLiteral("Podsumowanie: ")), c.name);
            QVERIFY2(std::none_of(run.document.begin(), run.document.end(), [](bool d) { return d; }),
                     c.name);
            QCOMPARE(run.row_numbers.value(0), QStringLiteral("1"));
            if (c.box.isEmpty()) {
                QVERIFY2(run.boxes.empty(), c.name);
            } else {
                QCOMPARE(run.boxes.size(), size_t(c.offer ? 2 : 1));
                QVERIFY2(box_is(run.boxes[0], c.icon, c.box), c.name);
                if (c.offer) QVERIFY2(box_is(run.boxes[1], QMessageBox::Question, OFFER), c.name);
            }
        }
    }

    // A loss shows as a loss: its own row, drawn in its own colour, with the action's text in
    // the tooltip; a correction keeps the table's colour. The copy's counts stand beside the
    // source's.
    void loss_row_of_a_repair()
    {
        TempDir dir;
        write_file(dir / "Umowa.docx", document_with_unreadable_part());
        const Run run = run_on_page(1, {path_text(dir / "Umowa.docx")});
        const QStringList loss = row("UTRATA", "REPAIR_LOSS", "Utrata danych",
                                     "Część dokumentu nie mogła zostać odczytana i została pominięta: "
                                     "docProps/app.xml");
        const auto at = std::find(run.rows.begin(), run.rows.end(), loss);
        QVERIFY2(at != run.rows.end(), qPrintable(run.tips.join('|')));
        const int r = int(at - run.rows.begin());
        QCOMPARE(run.tips[r], "Dokument: " + path_text(dir / "Umowa.docx") +
                                  "\nPominięto nieczytelną część: docProps/app.xml");
        MainWindow window;
        ResultTable* table = work_page(window, 1)->_table;
        table->add_result_row(REPAIRED_ROW, {}, ActionKind::correction);
        table->add_result_row(loss, {}, ActionKind::loss);
        table->add_result_row(NO_PROBLEMS_ROW, {});
        const QBrush plain = table->item(2, 0)->foreground();
        QCOMPARE(table->item(0, 3)->foreground(), plain);
        for (int c = 0; c < table->columnCount(); ++c) QVERIFY(table->item(1, c)->foreground() != plain);
        QCOMPARE(run.summary.last(),
                 QStringLiteral("Podsumowanie: błędy=2, ostrzeżenia=0; w naprawionej kopii: błędy=0, "
                                "ostrzeżenia=0."));
    }

    // The facts behind the stock rows: a message that says what the file is, or why a repair
    // came to nothing, stands in the summary, a line per report, named by its document when
    // there are several; a copy whose analysis still finds an error is counted and boxed as one
    // with critical problems.
    void verdict_lines_in_the_summary()
    {
        MainWindow window;
        show_page(window, 2);
        WorkPage* page = work_page(window, 2);
        window.operation = {page, QStringLiteral("repair"), {"/d/pusty.docx", "/d/Raport.xlsx", "/d/b.docx"}};
        RepairReport empty;
        empty.findings = {{"ERROR", "FILE_EMPTY", "Plik jest pusty: nie zawiera żadnych danych.", ""}};
        RepairReport flawed;
        flawed.findings = {
            {"ERROR", "BROKEN_XML", "Uszkodzony XML: xl/styles.xml (XMLSyntaxError)", "xl/styles.xml"}};
        flawed.output_path = "/d/Raport_NAPRAWIONY.xlsx";
        flawed.copy_findings = flawed.findings;
        flawed.success = false;
        RepairReport failed;
        failed.findings = {{"ERROR", "REPAIR_EXCEPTION", "Błąd naprawy: dysk pełny", ""}};
        ModalWatcher watcher;
        window._done({empty, flawed, failed}, 1.0);
        QTest::qWait(30);
        QCOMPARE(
            summary_lines(page),
            (QStringList{
                QStringLiteral("Nie utworzono pliku NAPRAWIONY: /d/pusty.docx"),
                QStringLiteral("pusty.docx: Plik jest pusty: nie zawiera żadnych danych."),
                QStringLiteral("Plik NAPRAWIONY z krytycznymi problemami: /d/Raport_NAPRAWIONY.xlsx"),
                QStringLiteral("Nie utworzono pliku NAPRAWIONY: /d/b.docx"),
                QStringLiteral("b.docx: Błąd naprawy: dysk pełny"),
                QStringLiteral("Pliki NAPRAWIONY bez krytycznych problemów: 0, z krytycznymi problemami: 1; "
                               "dokumenty bez pliku NAPRAWIONY: 2."),
                QStringLiteral("Podsumowanie: błędy=3, ostrzeżenia=0; w naprawionej kopii: błędy=1, "
                               "ostrzeżenia=0."),
            }));
        QCOMPARE(table_rows(page)[1], row("ERROR", "FILE_EMPTY", "Struktura dokumentu",
                                          "Wykryto nieprawidłowość wymagającą oceny lub naprawy."));
        QCOMPARE(page->_table->item(1, 0)->toolTip(),
                 QStringLiteral("Dokument: /d/pusty.docx\nPlik jest pusty: nie zawiera żadnych danych."));
        QCOMPARE(watcher.boxes.size(), size_t(2));
        QVERIFY(is_salvage_offer(watcher.boxes[1]));
        QVERIFY(box_is(watcher.boxes[0], QMessageBox::Warning,
                       QStringLiteral("Naprawa zakończona z problemami.\n\n"
                                      "Pliki NAPRAWIONY bez krytycznych problemów: 0.\n"
                                      "Pliki NAPRAWIONY z krytycznymi problemami: 1.\n"
                                      "Dokumenty bez pliku NAPRAWIONY: 2.\n\n"
                                      "Oryginały nie zostały nadpisane.")));
    }

    // The summary counts errors and warnings only: INFO findings and repair rows do not count.
    // A control character in an engine text (an entry's name in a finding or an action) is shown
    // as an escape, in the rows, their tooltips and the summary, so it breaks no line.
    void control_characters_shown_as_escapes()
    {
        MainWindow window;
        show_page(window, 1);
        WorkPage* page = work_page(window, 1);
        window.operation = {page, QStringLiteral("repair"), {"/d/a.xlsx"}};
        RepairReport report;
        const std::string name = "xl/a\nb\x1b[31m.xml";
        report.findings = {{"ERROR", "FILE_EMPTY", "Niebezpieczna nazwa wpisu ZIP: " + name, name}};
        report.actions = {{ActionType::unsafe_entry_left_out, name, {}}};
        ModalWatcher watcher;
        window._done({report}, 1.0);
        QTest::qWait(30);
        const QString escaped = QStringLiteral("xl/a\\nb\\x1b[31m.xml");
        QCOMPARE(page->_table->item(0, 0)->toolTip(),
                 QStringLiteral("Dokument: /d/a.xlsx\nNiebezpieczna nazwa wpisu ZIP: ") + escaped);
        bool action_row = false;
        for (int r = 0; r < page->_table->rowCount(); ++r)
            action_row = action_row || page->_table->item(r, 3)->toolTip().endsWith(
                                           QStringLiteral("Pominięto wpis o niebezpiecznej nazwie: ") + escaped);
        QVERIFY(action_row);
        QVERIFY(summary_lines(page).contains(QStringLiteral("Niebezpieczna nazwa wpisu ZIP: ") + escaped));
    }

    void summary_counts()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        write_file(dir / "b.docx", not_a_package());
        const Run run = run_on_page(
            0, {path_text(dir / "a.xlsx"), path_text(dir / "b.docx"), path_text(dir / "brak.xlsx")});
        QCOMPARE(run.rows.size(), size_t(3 + 3));  // three rows naming the documents
        QCOMPARE(run.summary,
                 (QStringList{QStringLiteral("Wybrano 3 plik(ów)."),
                              QStringLiteral("Analiza jest bezpłatna i nie modyfikuje dokumentu."),
                              QStringLiteral("Podsumowanie: błędy=2, ostrzeżenia=0.")}));
    }

    // A failure of the engine on the second of four documents does not stop the batch: the
    // failing document has its row and its "BŁĄD" line by name, the others are repaired, and
    // the closing box counts it. A document that fails alone ends the operation with its text.
    void failure_in_the_second_document()
    {
        if (ON_WINDOWS) QSKIP("the failing path leans on a POSIX system's answer");
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        const std::filesystem::path failing = name_too_long(dir, ".xlsx");
        write_file(dir / "c.docx", sound_document_bytes());
        write_file(dir / "d.xlsx", sound_workbook_bytes());
        const QString name = QString::fromStdString(failing.filename().string());
        const Run run = run_on_page(2, {path_text(dir / "a.xlsx"), path_text(failing),
                                        path_text(dir / "c.docx"), path_text(dir / "d.xlsx")});
        const QStringList failed_row = {"ERROR", "PROCESSING_FAILED", "Dokument",
                                        QStringLiteral("Nie udało się przetworzyć dokumentu.")};
        QCOMPARE(run.rows, (std::vector<QStringList>{document_row("a.xlsx"),
                                                     NO_PROBLEMS_ROW,
                                                     {name, {}, {}, {}},
                                                     failed_row,
                                                     document_row("c.docx"),
                                                     NO_PROBLEMS_ROW,
                                                     document_row("d.xlsx"),
                                                     NO_PROBLEMS_ROW}));
        QCOMPARE(run.progress, 100);
        QCOMPARE(run.summary.size(), 7);
        QCOMPARE(run.summary[1], "Naprawiony plik: " + path_text(dir / "a_NAPRAWIONY.xlsx"));
        QVERIFY(run.summary[2].startsWith(QStringLiteral("BŁĄD: ") + name + QStringLiteral(": ")));
        const QString text = run.summary[2].mid(6 + name.size() + 2);
        QVERIFY(!text.isEmpty());
        QCOMPARE(run.tips[3], "Dokument: " + path_text(failing) + "\n" + text);
        QCOMPARE(run.summary[3], "Naprawiony plik: " + path_text(dir / "c_NAPRAWIONY.docx"));
        QCOMPARE(run.summary[4], "Naprawiony plik: " + path_text(dir / "d_NAPRAWIONY.xlsx"));
        QCOMPARE(run.summary[5], QStringLiteral("Dokumenty, których nie udało się przetworzyć: 1 z 4."));
        QCOMPARE(run.boxes.size(), size_t(1));
        QVERIFY(box_is(run.boxes[0], QMessageBox::Warning,
                       QStringLiteral("Naprawa zakończona z problemami.\n\n"
                                      "Pliki NAPRAWIONY bez krytycznych problemów: 3.\n"
                                      "Pliki NAPRAWIONY z krytycznymi problemami: 0.\n"
                                      "Dokumenty bez pliku NAPRAWIONY: 0.\n"
                                      "Dokumenty, których nie udało się przetworzyć: 1.\n\n"
                                      "Oryginały nie zostały nadpisane.")));
        QVERIFY(std::filesystem::exists(dir / "d_NAPRAWIONY.xlsx"));

        const Run alone = run_on_page(1, {path_text(failing)});
        QCOMPARE(alone.progress, 0);
        QCOMPARE(alone.stage, QStringLiteral("Operacja przerwana"));
        QCOMPARE(alone.summary, (QStringList{QStringLiteral("Wybrano 1 plik(ów)."), "BŁĄD: " + text}));
        QCOMPARE(alone.boxes.size(), size_t(1));
        QVERIFY(box_is(alone.boxes[0], QMessageBox::Critical, text));
    }

    // An operation belongs to the page it was started on: whatever page is shown while it
    // runs, its stages, rows, lines and box go to that page, the page shown gets nothing, and
    // coming back shows the finished result.
    void operation_stays_on_its_page()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        const struct
        {
            const char* name;
            int start;
            int shown;
        } cases[] = {
            {"analysis while the About page is shown", 0, 3},
            {"analysis while the repair page is shown", 0, 1},
            {"repair while the About page is shown", 1, 3},
        };
        for (const auto& c : cases) {
            MainWindow window;
            show_page(window, c.start);
            ModalWatcher watcher;
            window._accept_files({path_text(dir / "a.xlsx")}, c.start != 0);
            // Every signal of the worker is queued, so none is handled before this switch.
            window.pages->setCurrentIndex(c.shown);
            QVERIFY2(wait_until_idle(window), c.name);
            QTest::qWait(30);
            QCOMPARE(window.pages->currentIndex(), c.shown);

            WorkPage* own = work_page(window, c.start);
            QCOMPARE(table_rows(own), std::vector<QStringList>{NO_PROBLEMS_ROW});
            QCOMPARE(own->_progress->value(), 100);
            QCOMPARE(own->_stage->text(), QStringLiteral("Zakończono · czas operacji 5.0 s"));
            QCOMPARE(summary_lines(own).last(),
                     c.start == 1
                         ? QStringLiteral("Podsumowanie: błędy=0, ostrzeżenia=0; w naprawionej kopii: "
                                          "błędy=0, ostrzeżenia=0.")
                         : QStringLiteral("Podsumowanie: błędy=0, ostrzeżenia=0."));
            if (WorkPage* other = work_page(window, c.shown)) {
                QVERIFY2(table_rows(other).empty(), c.name);
                QVERIFY2(summary_lines(other).isEmpty(), c.name);
                QCOMPARE(other->_progress->value(), 0);
                QCOMPARE(other->_stage->text(), QStringLiteral("Gotowy"));
            }
            // The repair's box comes when the operation ends, on whatever page.
            QCOMPARE(watcher.boxes.size(), size_t(c.start == 1 ? 1 : 0));
            if (c.start == 1) QVERIFY(box_is(watcher.boxes[0], QMessageBox::Information, REPAIR_BOX));

            window.pages->setCurrentIndex(c.start);
            QCOMPARE(window._current_work_page(), own);
            QCOMPARE(table_rows(own), std::vector<QStringList>{NO_PROBLEMS_ROW});
        }
    }

    // The table is read-only and copies whole rows: the copy key puts the header line and the
    // selected rows, tab-separated and in table order, on the clipboard; a row naming a
    // document gives its name; with no row selected the clipboard stays as it was.
    void copy_selected_rows()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        write_file(dir / "b.docx", not_a_package());
        MainWindow window;
        show_page(window, 0);
        window._accept_files({path_text(dir / "a.xlsx"), path_text(dir / "b.docx")}, false);
        QVERIFY(wait_until_idle(window));
        ResultTable* table = work_page(window, 0)->_table;
        QCOMPARE(table->rowCount(), 4);  // a.xlsx, its row, b.docx, its row
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        for (int r = 0; r < table->rowCount(); ++r)
            for (int c = 0; c < table->columnCount(); ++c)
                if (const QTableWidgetItem* item = table->item(r, c))
                    QVERIFY(!(item->flags() & Qt::ItemIsEditable));

        const QString header = QStringLiteral("Poziom\tKod diagnostyczny\tObszar\tOcena\n");
        const QString no_problems = NO_PROBLEMS_ROW.join('\t') + '\n';
        const QString not_zip = NOT_ZIP_ROW.join('\t') + '\n';
        const struct
        {
            const char* name;
            QList<int> rows;  // selected, in the order of the clicks
            QString copied;
        } cases[] = {
            {"one row", {1}, header + no_problems},
            {"several rows, a document's name among them, selected out of order",
             {3, 0, 1},
             header + "a.xlsx\n" + no_problems + not_zip},
            {"none selected", {}, QStringLiteral("(bez zmian)")},
        };
        for (const auto& c : cases) {
            QGuiApplication::clipboard()->setText(QStringLiteral("(bez zmian)"));
            table->clearSelection();
            for (int r : c.rows)
                table->selectionModel()->select(table->model()->index(r, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
            table->setFocus();
            QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
            QCOMPARE(QGuiApplication::clipboard()->text(), c.copied);
        }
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
        work_page(window, 1)->_progress->setValue(50);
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
