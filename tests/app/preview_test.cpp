// The preview of a copy in the window: after a salvage of a cut workbook it lists the copy's
// sheets and their first rows exactly, beside the summary's losses in a user's words; its button
// follows the document chosen in the results and stands disabled while there is no copy or an
// operation runs; Esc closes it.
#include <QTabWidget>
#include <QtTest>
#include <filesystem>

#include "app/preview_dialog.h"
#include "tests/app/documents.h"
#include "tests/app/window_support.h"
#include "tests/support/temp_dir.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

// The preview dialog open over the window, once it shows its preview.
PreviewDialog* shown_preview()
{
    PreviewDialog* found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<PreviewDialog*>(w); d && d->isVisible() && d->ready()) found = d;
            return found != nullptr;
        },
        10000);
    return shown ? found : nullptr;
}

// What a tab of the dialog shows: its title, the line of what it keeps, and its table with the
// row numbers first.
struct Tab
{
    QString title;
    QString kept;
    QStringList columns;
    std::vector<QStringList> rows;

    bool operator==(const Tab&) const = default;
};

std::vector<Tab> tabs_of(const PreviewDialog* dialog)
{
    std::vector<Tab> out;
    for (int i = 0; i < dialog->tabs->count(); ++i) {
        QWidget* page = dialog->tabs->widget(i);
        const auto* table = page->findChild<QTableWidget*>(QStringLiteral("Values"));
        Tab tab{dialog->tabs->tabText(i), page->findChild<QLabel*>(QStringLiteral("Kept"))->text(), {}, {}};
        for (int c = 0; c < table->columnCount(); ++c) tab.columns << table->horizontalHeaderItem(c)->text();
        for (int r = 0; r < table->rowCount(); ++r) {
            QStringList row{table->verticalHeaderItem(r) ? table->verticalHeaderItem(r)->text() : QString()};
            for (int c = 0; c < table->columnCount(); ++c)
                row << (table->item(r, c) ? table->item(r, c)->text() : QString());
            tab.rows.push_back(row);
        }
        out.push_back(tab);
    }
    return out;
}

// Selects the first row of the table whose first cell is `text`.
void select_row(WorkPage* page, const QString& text)
{
    page->_table->clearSelection();
    for (int r = 0; r < page->_table->rowCount(); ++r)
        if (page->_table->item(r, 0) && page->_table->item(r, 0)->text() == text) {
            page->_table->selectRow(r);
            return;
        }
    QFAIL(qPrintable("no row " + text));
}

}  // namespace

class PreviewTest : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase() { qRegisterMetaType<ostrevo::ReportList>("ostrevo::ReportList"); }

    // The salvage of a workbook cut inside its first sheet, whose styles went with the cut: the
    // summary says in plain words that number formats are lost and how many rows of the sheet
    // are kept; the preview shows the copy's two sheets in the workbook's order, what each keeps
    // and its first rows, and Esc closes it.
    void salvaged_workbook()
    {
        TempDir dir;
        write_file(dir / "Sprzedaz.xlsx", truncated_sales_workbook());
        MainWindow window;
        show_page(window, 1);
        ModalWatcher watcher;
        WorkPage* page = work_page(window, 1);
        QVERIFY(!page->_preview->isEnabled());
        watcher.choose = path_text(dir / "Sprzedaz.xlsx");
        page->_salvage->click();
        QVERIFY(!page->_preview->isEnabled());
        QVERIFY(wait_until_idle(window));
        QTest::qWait(30);
        QCOMPARE(window.operation.mode, QStringLiteral("salvage"));

        const QStringList summary = summary_lines(page);
        const QStringList effects = summary.filter(QRegularExpression(QStringLiteral("^Skutek ocalania: ")));
        QCOMPARE(
            effects,
            (QStringList{
                QStringLiteral("Skutek ocalania: utracono formaty liczb: daty będą widoczne jako liczby"),
                QStringLiteral("Skutek ocalania: arkusz Sprzedaż: zachowano 24 wiersze; dalsza część "
                               "pliku była ucięta"),
            }));
        // After the actions' own words for the same losses, before the verdict.
        QVERIFY(summary.indexOf(effects[0]) >
                summary.lastIndexOf(QRegularExpression(QStringLiteral("^Utrata danych"))));

        QVERIFY(page->_preview->isEnabled());
        page->_preview->click();
        PreviewDialog* dialog = shown_preview();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Podgląd: Sprzedaz_NAPRAWIONY.xlsx"));
        std::vector<QStringList> sales = {{"1", "Faktura", "Data", "Kwota"}};
        for (int r = 2; r <= 20; ++r)
            sales.push_back({QString::number(r), QStringLiteral("FV/%1/2026").arg(r),
                             QString::number(46020 + r), QStringLiteral("%1.5").arg(r * 125)});
        const std::vector<Tab> expected = {
            {QStringLiteral("Sprzedaż"),
             QStringLiteral("zachowano 24 wiersze, 72 komórki"),
             {"A", "B", "C"},
             sales},
            {QStringLiteral("Klienci"),
             QStringLiteral("zachowano 3 wiersze, 6 komórek"),
             {"A", "B"},
             {{"1", "Klient", "Miasto"}, {"2", "Nowak i Syn", "Łódź"}, {"3", "Zielińska", "Gdańsk"}}},
        };
        const std::vector<Tab> tabs = tabs_of(dialog);
        QCOMPARE(tabs.size(), expected.size());
        for (size_t i = 0; i < tabs.size(); ++i) {
            QCOMPARE(tabs[i].title, expected[i].title);
            QCOMPARE(tabs[i].kept, expected[i].kept);
            QCOMPARE(tabs[i].columns, expected[i].columns);
            QCOMPARE(tabs[i].rows, expected[i].rows);
        }

        const QPointer<PreviewDialog> open = dialog;
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return open.isNull(); }, 2000));
        QCOMPARE(std::filesystem::file_size(dir / "Sprzedaz.xlsx"), truncated_sales_workbook().size());
    }

    // The button follows the document chosen in the results of several: the first with a copy
    // when no row is chosen, none for a document without a copy, a Word document's paragraphs
    // read for the dialog when the repair did not read them.
    void chosen_document_of_several()
    {
        TempDir dir;
        write_file(dir / "Zestawienie.xlsx", sound_workbook_bytes());
        write_file(dir / "Pusty.xlsx", "");
        write_file(dir / "Umowa.docx", sound_document_bytes());
        MainWindow window;
        show_page(window, 2);
        ModalWatcher watcher;
        window._accept_files({path_text(dir / "Zestawienie.xlsx"), path_text(dir / "Pusty.xlsx"),
                              path_text(dir / "Umowa.docx")},
                             true);
        QVERIFY(!work_page(window, 2)->_preview->isEnabled());
        QVERIFY(wait_until_idle(window));
        QTest::qWait(30);
        WorkPage* page = work_page(window, 2);
        QVERIFY(!work_page(window, 1)->_preview->isEnabled());

        const struct
        {
            const char* row;  // empty: no row chosen
            bool enabled;
            QString title;
            std::vector<Tab> tabs;
        } cases[] = {
            {"",
             true,
             QStringLiteral("Podgląd: Zestawienie_NAPRAWIONY.xlsx"),
             {{QStringLiteral("Arkusz1"),
               QStringLiteral("zachowano 2 wiersze, 2 komórki"),
               {"A", "B"},
               {{"1", "Kwota", ""}, {"2", "", "12.5"}}}}},
            {"Pusty.xlsx", false, {}, {}},
            {"Umowa.docx",
             true,
             QStringLiteral("Podgląd: Umowa_NAPRAWIONY.docx"),
             {{QStringLiteral("Dokument"),
               QStringLiteral("zachowano 1 akapit"),
               {"Akapit"},
               {{"1", QStringLiteral("Zażółć gęślą jaźń.")}}}}},
        };
        for (const auto& c : cases) {
            const QString row = QString::fromUtf8(c.row);
            if (row.isEmpty())
                page->_table->clearSelection();
            else
                select_row(page, row);
            QCOMPARE(page->_preview->isEnabled(), c.enabled);
            if (!c.enabled) continue;
            page->_preview->click();
            PreviewDialog* dialog = shown_preview();
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), c.title);
            const std::vector<Tab> tabs = tabs_of(dialog);
            QCOMPARE(tabs.size(), c.tabs.size());
            for (size_t i = 0; i < tabs.size(); ++i) {
                QCOMPARE(tabs[i].title, c.tabs[i].title);
                QCOMPARE(tabs[i].kept, c.tabs[i].kept);
                QCOMPARE(tabs[i].columns, c.tabs[i].columns);
                QCOMPARE(tabs[i].rows, c.tabs[i].rows);
            }
            dialog->close();
            QTest::qWait(10);
        }
    }

    // A copy gone since the repair wrote it: the dialog says so in a line and shows no tab.
    void copy_gone()
    {
        TempDir dir;
        write_file(dir / "Zestawienie.xlsx", sound_workbook_bytes());
        MainWindow window;
        show_page(window, 1);
        ModalWatcher watcher;
        window._accept_files({path_text(dir / "Zestawienie.xlsx")}, true);
        QVERIFY(wait_until_idle(window));
        QTest::qWait(30);
        const std::filesystem::path copy = dir / "Zestawienie_NAPRAWIONY.xlsx";
        QVERIFY(std::filesystem::remove(copy));
        work_page(window, 1)->_preview->click();
        PreviewDialog* dialog = shown_preview();
        QVERIFY(dialog);
        QCOMPARE(dialog->status->text(),
                 "Nie udało się odczytać kopii: Nie można odczytać pliku: " + path_text(copy));
        QCOMPARE(dialog->tabs->count(), 0);
    }

    // A repair that writes no copy leaves the button disabled; the analysis page has none.
    void no_copy_no_preview()
    {
        TempDir dir;
        write_file(dir / "Raport.xlsx", truncated_workbook());
        MainWindow window;
        show_page(window, 1);
        ModalWatcher watcher;  // refuses the offer of the salvage
        window._accept_files({path_text(dir / "Raport.xlsx")}, true);
        QVERIFY(wait_until_idle(window));
        QTest::qWait(30);
        QCOMPARE(window.operation.mode, QStringLiteral("repair"));
        QVERIFY(!work_page(window, 1)->_preview->isEnabled());
        QVERIFY(!work_page(window, 0)->_preview);
    }
};

QTEST_MAIN(PreviewTest)
#include "preview_test.moc"
