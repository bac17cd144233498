// The window as built: title, sizes, sidebar, pages, the widgets of each work page, the drop
// target, the style sheet and the About page.
#include <QAbstractButton>
#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QToolBar>
#include <QtTest>

#include "app/build_settings.h"
#include "app/style.h"
#include "tests/app/window_support.h"

using namespace ostrevo;
using namespace ostrevo::test;

// Builds a real MainWindow in each test and compares what it holds with literal values written out
// here, so a changed text, margin or order in the window has to be changed here as well. Widgets
// are reached both through the window's and pages' own pointers and by position in their layouts;
// comparing the two pins down which widget it is and where it stands. Tests that depend on
// laid-out sizes, painting or keyboard focus show the window and wait for it first, while the
// others read or click the widgets without showing them. Each test has its own window, so page,
// focus and check state don't carry over, but the application's style is shared between tests.
class WindowLayoutTest : public QObject
{
    Q_OBJECT

  private slots:
    // Checks the window straight after construction, before it is shown and before any document is
    // opened. OSTREVO_VERSION is joined to the text before it by the compiler, so it has to be a
    // string literal.
    void window_frame()
    {
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Ostrevo " OSTREVO_VERSION));
        QCOMPARE(window.size(), QSize(1240, 800));
        // The sheet is set on the window and not on the application, so it reaches only the window
        // and its children.
        QCOMPARE(window.styleSheet(), STYLE);
        QVERIFY(qApp->styleSheet().isEmpty());
        // No thread or worker exists until there is work to do.
        QVERIFY(window.thread.isNull());
        QVERIFY(window.worker.isNull());
        // QMainWindow's menuBar() and statusBar() create the bar they are asked for, so the
        // absence is checked with calls that only look.
        QVERIFY(!window.menuWidget());
        QVERIFY(!window.findChild<QToolBar*>());
        QVERIFY(!window.findChild<QStatusBar*>());
    }

    // The window never shrinks below its minimum, and the sidebar keeps its width at any size.
    void minimum_size_and_fixed_sidebar()
    {
        MainWindow window;
        // Layouts give the widgets their final sizes when the window is shown, so the widths below
        // mean nothing before that.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.minimumSize(), QSize(1020, 680));
        auto* sidebar = window.findChild<QFrame*>("Sidebar");
        QVERIFY(sidebar);
        const struct
        {
            QSize asked;
            QSize expected;
        } cases[] = {
            {{500, 300}, {1020, 680}},
            {{1020, 680}, {1020, 680}},
            {{1900, 1000}, {1900, 1000}},
        };
        for (const auto& c : cases) {
            // A resize below the minimum is raised to it: asking for 500x300 gives 1020x680, which
            // leaves 1020 - 250 = 770 for the pages. At 1900x1000 the pages get 1650.
            window.resize(c.asked);
            // Lets pending resize and layout events run, so that the widths read next belong to
            // the new size.
            QApplication::processEvents();
            QCOMPARE(window.size(), c.expected);
            QCOMPARE(sidebar->width(), 250);
            // The sidebar and the pages share the whole width, so a margin or gap between them
            // would fail here.
            QCOMPARE(window.pages->width(), c.expected.width() - 250);
        }
    }

    // Brand, sub-brand, three buttons, a stretch and the About button at the bottom; each
    // button shows its page, and the button of the page shown, alone, is checked, also when the
    // page was turned to without the button and when the button is clicked again.
    void sidebar_and_navigation()
    {
        MainWindow window;
        auto* sidebar = window.findChild<QFrame*>("Sidebar");
        auto* layout = qobject_cast<QVBoxLayout*>(sidebar->layout());
        QVERIFY(layout);
        QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(layout->spacing(), 2);
        // The stretch counts as an item too: two labels, three buttons, the stretch and the About
        // button make seven.
        QCOMPARE(layout->count(), 7);
        auto label_at = [&](int i) { return qobject_cast<QLabel*>(layout->itemAt(i)->widget()); };
        QCOMPARE(label_at(0)->objectName(), QStringLiteral("Brand"));
        QCOMPARE(label_at(0)->text(), QStringLiteral("OSTREVO"));
        QCOMPARE(label_at(1)->objectName(), QStringLiteral("SubBrand"));
        QCOMPARE(label_at(1)->text(), QStringLiteral("Private local Office diagnostics"));
        QCOMPARE(layout->itemAt(2)->widget(), window.btn_analyze);
        QCOMPARE(layout->itemAt(3)->widget(), window.btn_repair);
        QCOMPARE(layout->itemAt(4)->widget(), window.btn_batch);
        // spacerItem() is null for an item that holds a widget, so this tells the stretch from an
        // empty label.
        QVERIFY(layout->itemAt(5)->spacerItem());
        QCOMPARE(layout->itemAt(6)->widget(), window.btn_about);

        QCOMPARE(window.pages->count(), 4);
        QCOMPARE(window.pages->currentIndex(), 0);
        // The order matters: the window starts on page 0, and going 3, 1, 2, 0 makes the first
        // click on each button a real change of page. With the first button at the head of the
        // list, its click would prove nothing.
        const struct
        {
            QPushButton* button;
            const char* text;
            int index;
        } buttons[] = {
            {window.btn_about, "Pomoc / O programie", 3},
            {window.btn_repair, "Napraw dokument", 1},
            {window.btn_batch, "Napraw wiele plików", 2},
            {window.btn_analyze, "Darmowa analiza dokumentu", 0},
        };
        // Returns all the checked buttons instead of testing one, so a comparison with a
        // one-element list fails both when the right button is off and when a second one is still
        // on.
        const auto checked = [&] {
            QList<QPushButton*> on;
            for (QPushButton* button : {window.btn_analyze, window.btn_repair, window.btn_batch, window.btn_about})
                if (button->isChecked()) on << button;
            return on;
        };
        // The first page's button has to be checked from the start, without a click.
        QCOMPARE(checked(), QList<QPushButton*>{window.btn_analyze});
        for (const auto& b : buttons) {
            QCOMPARE(b.button->text(), QString::fromUtf8(b.text));
            QCOMPARE(b.button->minimumHeight(), 44);
            QVERIFY(b.button->isCheckable());
            // Without an object name the navigation buttons stay out of the style sheet's #Primary
            // rules.
            QVERIFY(b.button->objectName().isEmpty());
            // The second click is the harder case: a checkable button on its own would turn itself
            // off, leaving no button checked for the page that is still shown.
            for (int click = 0; click < 2; ++click) {
                b.button->click();
                QCOMPARE(window.pages->currentIndex(), b.index);
                QCOMPARE(checked(), QList<QPushButton*>{b.button});
            }
        }
        window.open_documents({});
        QCOMPARE(checked(), QList<QPushButton*>{window.btn_analyze});
    }

    // The texts of the three work pages and the widgets every work page holds, in order.
    void work_pages()
    {
        MainWindow window;
        // The repair flag decides which buttons the row further down has to hold; the texts are
        // UTF-8 and are converted before they are compared.
        const struct
        {
            const char* title;
            const char* hint;
            bool repair;
            const char* choose;
        } cases[] = {
            {"DARMOWA ANALIZA DOKUMENTU", "Pełna diagnostyka struktury dokumentu.", false, "Wybierz plik"},
            {"NAPRAWA DOKUMENTU", "Program zapisuje tylko oddzielny plik NAPRAWIONY.", true, "Wybierz plik"},
            {"NAPRAWA WIELU PLIKÓW", "", true, "Wybierz pliki"},
        };
        for (int i = 0; i < 3; ++i) {
            const auto& c = cases[i];
            WorkPage* page = work_page(window, i);
            // On failure the title is printed, which tells the three passes of the loop apart.
            QVERIFY2(page, c.title);
            QCOMPARE(page->_repair, c.repair);
            auto* layout = qobject_cast<QVBoxLayout*>(page->layout());
            QCOMPARE(layout->contentsMargins(), QMargins(30, 26, 30, 26));
            QCOMPARE(layout->spacing(), 12);
            // The eight items are, from the top, title, hint, drop target, button row, table,
            // stage, progress bar and summary. The positions used below rest on this order.
            QCOMPARE(layout->count(), 8);

            auto* title = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
            QCOMPARE(title->text(), QString::fromUtf8(c.title));
            QCOMPARE(title->objectName(), QStringLiteral("Title"));
            auto* hint = qobject_cast<QLabel*>(layout->itemAt(1)->widget());
            // The batch page's hint is empty, yet its label is still there, so the positions after
            // it are the same on every work page.
            QCOMPARE(hint->text(), QString::fromUtf8(c.hint));
            QCOMPARE(hint->objectName(), QStringLiteral("Hint"));
            QVERIFY(hint->wordWrap());
            QVERIFY(qobject_cast<DropArea*>(layout->itemAt(2)->widget()));

            // The row is a nested layout and not a widget, so it is fetched with layout();
            // widget() would give null for this item.
            auto* row = qobject_cast<QHBoxLayout*>(layout->itemAt(3)->layout());
            QVERIFY(row);
            // The repair pages have the salvage's, the export's and the preview's buttons between
            // choosing and clearing.
            const int buttons = c.repair ? 5 : 2;
            // One more than the buttons, for the stretch at the end: 6 items on a repair page, 3
            // on the analysis page. The clear button is therefore at index 4 or 1, and the stretch
            // at 5 or 2.
            QCOMPARE(row->count(), buttons + 1);
            auto* choose = qobject_cast<QPushButton*>(row->itemAt(0)->widget());
            QCOMPARE(choose->text(), QString::fromUtf8(c.choose));
            QCOMPARE(choose->objectName(), QStringLiteral("Primary"));
            if (c.repair) {
                auto* salvage = qobject_cast<QPushButton*>(row->itemAt(1)->widget());
                QCOMPARE(salvage, page->_salvage);
                QCOMPARE(salvage->text(), QStringLiteral("Ocal dane"));
                auto* exporting = qobject_cast<QPushButton*>(row->itemAt(2)->widget());
                QCOMPARE(exporting, page->_export);
                QCOMPARE(exporting->text(), QStringLiteral("Eksportuj dane"));
                QCOMPARE(exporting->toolTip(),
                         QStringLiteral("Zapisuje dane, które da się odczytać z dokumentu, jako pliki CSV "
                                        "(arkusze) lub plik tekstowy (dokument Word) obok dokumentu. Oryginał "
                                        "nie zostanie zmieniony."));
                auto* preview = qobject_cast<QPushButton*>(row->itemAt(3)->widget());
                QCOMPARE(preview, page->_preview);
                QCOMPARE(preview->text(), QStringLiteral("Podgląd"));
                QVERIFY(!preview->isEnabled());  // nothing has a copy yet
            } else {
                // On the analysis page these three pointers stay null, so code that serves every
                // work page has to test them before using them.
                QVERIFY(!page->_salvage);
                QVERIFY(!page->_export);
                QVERIFY(!page->_preview);
            }
            auto* clear = qobject_cast<QPushButton*>(row->itemAt(buttons - 1)->widget());
            QCOMPARE(clear->text(), QStringLiteral("Wyczyść wynik"));
            QVERIFY(clear->objectName().isEmpty());
            QVERIFY(row->itemAt(buttons)->spacerItem());

            QCOMPARE(layout->itemAt(4)->widget(), page->_table);
            // The table alone is checked for a stretch factor: it is the part meant to take the
            // height left over, while the summary is capped at 115.
            QCOMPARE(layout->stretch(4), 1);
            QCOMPARE(page->_table->rowCount(), 0);
            QCOMPARE(page->_table->columnCount(), 4);
            const QStringList headers = {"Poziom", "Kod diagnostyczny", "Obszar", "Ocena"};
            QHeaderView* header = page->_table->horizontalHeader();
            for (int column = 0; column < 4; ++column) {
                QCOMPARE(page->_table->horizontalHeaderItem(column)->text(), headers[column]);
                // The first three columns are as wide as their contents, and the last, the
                // assessment, fills the rest of the width.
                QCOMPARE(header->sectionResizeMode(column),
                         column < 3 ? QHeaderView::ResizeToContents : QHeaderView::Stretch);
            }

            QCOMPARE(layout->itemAt(5)->widget(), page->_stage);
            QCOMPARE(page->_stage->text(), QStringLiteral("Gotowy"));
            QCOMPARE(page->_stage->objectName(), QStringLiteral("Stage"));
            QCOMPARE(layout->itemAt(6)->widget(), page->_progress);
            QCOMPARE(page->_progress->minimum(), 0);
            QCOMPARE(page->_progress->maximum(), 100);
            QCOMPARE(page->_progress->value(), 0);
            QCOMPARE(layout->itemAt(7)->widget(), page->_log);
            QVERIFY(page->_log->isReadOnly());
            QCOMPARE(page->_log->maximumHeight(), 115);
            QCOMPARE(page->_log->placeholderText(), QStringLiteral("Podsumowanie przebiegu analizy..."));
            QVERIFY(page->_log->toPlainText().isEmpty());
        }
    }

    // The same drop target on every page, the batch page's included.
    void drop_target()
    {
        MainWindow window;
        for (int i = 0; i < 3; ++i) {
            DropArea* area = drop_area(window, i);
            QVERIFY(area->acceptDrops());
            QCOMPARE(area->minimumHeight(), 125);
            // The dragOver rule depends on a property with the value true, which has to be set on
            // the area for the thicker border to show. Here only the text of the sheet is
            // compared.
            QCOMPARE(area->styleSheet(), QStringLiteral("QFrame{border:1px dashed #52606E;background:#0C1014}"
                                                        "QFrame:hover{border-color:#0F6CBD}"
                                                        "QFrame[dragOver=\"true\"]{border:3px solid "
                                                        "#0F6CBD;background:#10263A}"));
            auto* layout = qobject_cast<QVBoxLayout*>(area->layout());
            // A stretch above and one below keep the two labels in the middle of the area's
            // height.
            QCOMPARE(layout->count(), 4);
            QVERIFY(layout->itemAt(0)->spacerItem());
            QVERIFY(layout->itemAt(3)->spacerItem());
            auto* big = qobject_cast<QLabel*>(layout->itemAt(1)->widget());
            auto* small = qobject_cast<QLabel*>(layout->itemAt(2)->widget());
            QCOMPARE(big->text(), QStringLiteral("PRZECIĄGNIJ TUTAJ PLIK EXCEL LUB WORD"));
            // QLabel derives from QFrame, so the area's QFrame rules match its labels as well. The
            // zero border and transparent background keep each label from getting a dashed box of
            // its own.
            QCOMPARE(big->styleSheet(),
                     QStringLiteral("font-size:14pt;font-weight:600;border:0;background:transparent"));
            QCOMPARE(small->text(), QStringLiteral("lub kliknij „Wybierz plik”"));
            QCOMPARE(small->styleSheet(), QStringLiteral("color:#7F8B97;border:0;background:transparent"));
            QCOMPARE(big->alignment(), Qt::AlignCenter);
            QCOMPARE(small->alignment(), Qt::AlignCenter);
        }
    }

    // The style sheet, rule by rule, against the table it was written from.
    void style_sheet_text()
    {
        // Each row is a selector and its declarations. The rows are joined and compared as one
        // text, so their order and every space count; a rule added to STYLE needs its row at the
        // same place.
        const char* const rules[][2] = {
            {"QWidget", "background:#101419; color:#E8EDF2; font-family:\"Segoe UI\"; font-size:10pt;"},
            {"QFrame#Sidebar", "background:#0A0D11; border-right:1px solid #2A3139;"},
            {"QLabel#Brand", "font-size:17pt; font-weight:700; color:#FFF; padding:18px 16px 4px 16px;"},
            {"QLabel#SubBrand", "color:#7F8B97; padding:0 16px 18px 16px;"},
            {"QLabel#Title", "font-size:22pt; font-weight:700; color:#FFF;"},
            {"QLabel#Hint", "color:#94A0AC;"},
            {"QLabel#Stage", "color:#8EC5FF; font-size:10pt; padding:6px 0;"},
            {"QPushButton",
             "background:#1B222A; border:1px solid #303945; border-radius:0; padding:10px 14px; "
             "text-align:left;"},
            {"QPushButton:hover", "background:#242E38; border-color:#4A5868;"},
            {"QPushButton#Primary",
             "background:#0F6CBD; border-color:#0F6CBD; color:white; font-weight:600; text-align:center;"},
            {"QPushButton#Primary:hover", "background:#1677C8;"},
            {"QPushButton:disabled", "color:#5C6773; border-color:#252C35;"},
            {"QPlainTextEdit,QTableWidget,QLineEdit",
             "background:#0C1014; border:1px solid #2A3139; border-radius:0; "
             "selection-background-color:#0F6CBD;"},
            {"QLineEdit", "padding:8px;"},
            {"QHeaderView::section",
             "background:#161C22; color:#DDE4EA; padding:7px; border:0; border-right:1px solid #2A3139; "
             "border-bottom:1px solid #2A3139;"},
            {"QTableCornerButton::section",
             "background:#161C22; border:0; border-right:1px solid #2A3139; border-bottom:1px solid "
             "#2A3139;"},
            {"QProgressBar",
             "border:1px solid #2A3139; border-radius:0; background:#0C1014; text-align:center; "
             "height:20px;"},
            {"QProgressBar::chunk", "background:#0F6CBD;"},
            {"QPushButton[nav=\"true\"]:checked",
             "background:#14283C; border-color:#303945; border-left:4px solid #0F6CBD; color:#FFF; "
             "font-weight:600;"},
            {"QPlainTextEdit:focus,QTableWidget:focus", "border:2px solid #0F6CBD;"},
            {"QPushButton:focus", "outline:none;"},
            {"QPushButton[keyboardFocus=\"true\"]", "border-color:#0F6CBD;"},
            {"QPushButton#Primary[keyboardFocus=\"true\"]", "border-color:#8EC5FF;"},
        };
        // The sheet starts with an empty line, and each row becomes one line, for example
        // "QLabel#Hint { color:#94A0AC; }".
        QString expected = QStringLiteral("\n");
        for (const auto& rule : rules)
            expected +=
                QStringLiteral("%1 { %2 }\n").arg(QString::fromUtf8(rule[0]), QString::fromUtf8(rule[1]));
        QCOMPARE(STYLE, expected);
    }

    // The corner where the table's row numbers meet its header has the header's colour under
    // every style there is, Windows' own included, which would draw it white by itself.
    void table_corner()
    {
        // The style belongs to the whole application, so its name is kept here and set again after
        // the last one has been tried.
        const QString before = QApplication::style()->name();
        for (const QString& name : QStyleFactory::keys()) {
            // Set before the window is built, so that its widgets start out under the style being
            // tested.
            QApplication::setStyle(name);
            MainWindow window;
            window.show();
            QTableWidget* table = work_page(window, 0)->_table;
            // With two rows the vertical header has numbers to show, and the corner lies where it
            // meets the horizontal header.
            table->setRowCount(2);
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // QTableWidget has no public accessor for its corner, which is a button among its
            // children, so it is looked up by type.
            auto* corner = table->findChild<QAbstractButton*>();
            QVERIFY2(corner && corner->isVisible(), qPrintable(name));
            const QImage image = corner->grab().toImage();
            // The middle pixel keeps clear of the 1px lines on the right and bottom edges. name()
            // writes the colour in lower case, so the sheet's #161C22 is compared as #161c22.
            const QString colour = image.pixelColor(image.width() / 2, image.height() / 2).name();
            QVERIFY2(colour == QStringLiteral("#161c22"), qPrintable(name + QStringLiteral(": ") + colour));
        }
        QApplication::setStyle(before);
    }

    // Enter, the keypad's Enter and Space activate a focused button; Tab goes down the sidebar
    // and then through the page shown (choose, clear, table, summary) and round again; a
    // button the keyboard reached shows its focus mark, one a click reached does not.
    void keyboard()
    {
        MainWindow window;
        window.show();
        // Keyboard focus is given only within the active window; being exposed, which is enough
        // for the size and colour tests, would not do here.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(!qobject_cast<QPushButton*>(QApplication::focusWidget()));  // no button looks selected

        WorkPage* page = work_page(window, 0);
        // The first button stands at the end again to prove that Tab wraps round from the summary
        // to the top of the sidebar.
        const QList<QWidget*> order = {window.btn_analyze, window.btn_repair, window.btn_batch,
                                       window.btn_about,   page->_choose,     page->_clear,
                                       page->_table,       page->_log,        window.btn_analyze};
        for (QWidget* expected : order) {
            // The key goes to whichever widget has the focus at that moment, so each step starts
            // where the last one ended. This also requires the table and the summary to pass Tab
            // on instead of keeping it for themselves.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
            // The table and the summary are not buttons, so the cast gives null and they are not
            // asked for the mark.
            if (auto* button = qobject_cast<QPushButton*>(expected))
                QVERIFY(button->property("keyboardFocus").toBool());
        }
        QVERIFY(!page->_clear->property("keyboardFocus").toBool());  // the mark goes with the focus

        // The keypad's Enter is a key of its own, Key_Enter, and is sent with the keypad modifier
        // as a real keyboard would send it.
        const struct
        {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        } keys[] = {{Qt::Key_Return, Qt::NoModifier},
                    {Qt::Key_Enter, Qt::KeypadModifier},
                    {Qt::Key_Space, Qt::NoModifier}};
        for (const auto& k : keys) {
            // Going back to page 0 each time keeps the page opened by the previous key from
            // passing for the result of this one.
            window.pages->setCurrentIndex(0);
            // The reason given is that of the Tab key, so the button takes the focus as if the
            // keyboard had reached it.
            window.btn_about->setFocus(Qt::TabFocusReason);
            QTest::keyClick(window.btn_about, k.key, k.modifiers);
            QCOMPARE(window.pages->currentIndex(), 3);
        }

        // The click takes the focus from the About button, which the loop above left focused. The
        // focus moves, but the mark must not appear, since the mouse brought it.
        QTest::mouseClick(window.btn_repair, Qt::LeftButton);
        QCOMPARE(window.pages->currentIndex(), 1);
        QCOMPARE(QApplication::focusWidget(), window.btn_repair);
        QVERIFY(!window.btn_repair->property("keyboardFocus").toBool());
    }

    void about_page()
    {
        MainWindow window;
        QWidget* about = window.pages->widget(3);
        // The About page is a plain widget among the pages, so with it shown there is no current
        // work page, and callers of _current_work_page() have to expect null.
        QVERIFY(!qobject_cast<WorkPage*>(about));
        window.btn_about->click();
        QVERIFY(!window._current_work_page());

        auto* layout = qobject_cast<QVBoxLayout*>(about->layout());
        QCOMPARE(layout->contentsMargins(), QMargins(34, 30, 34, 30));
        QCOMPARE(layout->count(), 3);
        auto* title = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
        QCOMPARE(title->text(), QStringLiteral("POMOC / O PROGRAMIE"));
        QCOMPARE(title->objectName(), QStringLiteral("Title"));
        QVERIFY(layout->itemAt(2)->spacerItem());

        auto* info = qobject_cast<QLabel*>(layout->itemAt(1)->widget());
        QCOMPARE(info->objectName(), QStringLiteral("Hint"));
        // The format is set outright, so the text is read as HTML without Qt having to guess from
        // its content.
        QCOMPARE(info->textFormat(), Qt::RichText);
        QVERIFY(info->wordWrap());
        QCOMPARE(info->maximumWidth(), 880);
        // The two placeholders are filled by a single arg() call, which replaces both in one pass,
        // so a "%2" inside the first value would stay as it is. Both values are escaped because
        // the label reads HTML: a "<" has to arrive as "&lt;".
        const QString expected =
            QStringLiteral(
                "<b>Ostrevo " OSTREVO_VERSION
                "</b><br>"
                "<b>Data wersji:</b> " OSTREVO_VERSION_DATE
                "<br><br>"
                "<b>Autor:</b> %1<br>"
                "<b>Kontakt:</b> %2<br><br>"
                "<b>Prywatność:</b> dokumenty są analizowane i naprawiane lokalnie. Program nie "
                "wymaga wysyłania plików Excel ani Word na serwer, do chmury lub do zewnętrznej "
                "usługi naprawczej.<br><br>"
                "<b>Zakres diagnostyki:</b> integralność OOXML/ZIP, XML, relacje, kluczowe części "
                "pakietu, Excel: arkusze, filtry, zamrożenia, zakresy, style, tabele, walidacje, "
                "formatowanie warunkowe, formuły, pivoty, wykresy i elementy zewnętrzne; Word: "
                "struktura dokumentu, relacje, style, ustawienia, komentarze, nagłówki, stopki, "
                "media i śledzenie zmian.<br><br>"
                "<b>Bezpieczeństwo informacji:</b> ekran analizy przedstawia kategorie problemów i "
                "ocenę stanu dokumentu, ale celowo nie publikuje technicznej procedury naprawczej "
                "ani instrukcji modyfikacji wewnętrznych plików OOXML.")
                .arg(QString::fromUtf8(AUTHOR).toHtmlEscaped(),
                     QString::fromUtf8(AUTHOR_EMAIL).toHtmlEscaped());
        QCOMPARE(info->text(), expected);
        // The comparison above uses the same constants as the expected text, so it would pass with
        // both of them empty. These two checks make sure there is a name and something shaped like
        // an e-mail address.
        QVERIFY(!QString::fromUtf8(AUTHOR).isEmpty());
        QVERIFY(QString::fromUtf8(AUTHOR_EMAIL).contains(QLatin1Char('@')));
    }
};

// Creates the QApplication that widgets need and runs each private slot as a test. The moc file is
// included after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(WindowLayoutTest)
#include "window_layout_test.moc"
