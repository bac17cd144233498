// The window's arguments: what the program makes of them, when it has a display to show on,
// and the documents given to the window landing on the analysis page.
#include "app/command_line.h"

#include <QtTest>
#include <filesystem>
#include <map>

#include "tests/app/documents.h"
#include "tests/app/window_support.h"
#include "tests/support/temp_dir.h"

using namespace ostrevo;
using namespace ostrevo::test;

// Each private slot is a test that Qt Test runs in the order declared. The first two check plain
// functions against tables of cases; the last drives a real window with files on disk.
class CommandLineTest : public QObject
{
    Q_OBJECT

  private slots:
    // Qt Test calls this slot before the others. The type has to be registered for Qt to carry it
    // in a queued signal between threads.
    void initTestCase() { qRegisterMetaType<ostrevo::ReportList>("ostrevo::ReportList"); }

    void arguments()
    {
        using A = CommandLine::Action;
        const struct
        {
            QStringList args;
            A action;
            // Empty when help, version or an unknown option wins, even if a document was named
            // too.
            QStringList files;
            QString option;
        } cases[] = {
            {{}, A::open, {}, {}},
            {{"a.xlsx", "b.docx"}, A::open, {"a.xlsx", "b.docx"}, {}},
            {{"a.xlsx", "--help"}, A::help, {}, {}},
            {{"-h"}, A::help, {}, {}},
            {{"--version", "a.xlsx"}, A::version, {}, {}},
            {{"--bogus", "a.xlsx"}, A::unknown_option, {}, "--bogus"},
            {{"--", "-a.xlsx", "--help"}, A::open, {"-a.xlsx", "--help"}, {}},
            {{"-"}, A::open, {"-"}, {}},
        };
        // The row with "--" shows that what follows it is a file name, even "--help"; a lone "-"
        // is a file as well.
        for (const auto& c : cases) {
            const CommandLine line = parse_command_line(c.args);
            QCOMPARE(line.action, c.action);
            QCOMPARE(line.files, c.files);
            QCOMPARE(line.option, c.option);
        }
        // Only the first line is fixed here, so the rest of the help can change without breaking
        // the test.
        QVERIFY(help_text().startsWith(QStringLiteral("Użycie: ostrevo [PLIK...]\n")));
        QCOMPARE(version_text(),
                 QStringLiteral("Ostrevo %1 (%2)\n").arg(OSTREVO_VERSION, OSTREVO_VERSION_DATE));
    }

    void display()
    {
        if (ON_WINDOWS) QSKIP("a Windows desktop always has its display");
        const struct
        {
            // Stands in for the process environment, so the result does not depend on the machine
            // running the test.
            std::map<std::string, QString> env;
            QStringList args;
            bool available;
        } cases[] = {
            {{}, {}, false},
            {{{"DISPLAY", ":0"}}, {}, true},
            {{{"WAYLAND_DISPLAY", "wayland-0"}}, {}, true},
            {{{"QT_QPA_PLATFORM", "offscreen"}}, {}, true},
            {{}, {"-platform", "offscreen"}, true},
            {{{"DISPLAY", ""}}, {"a.xlsx"}, false},
        };
        for (const auto& c : cases) {
            // A variable missing from the map reads as a null string. The last case sets DISPLAY
            // to an empty one, which must count as no display too.
            const auto env = [&](const char* name) {
                const auto at = c.env.find(name);
                return at == c.env.end() ? QString() : at->second;
            };
            QCOMPARE(display_available(env, c.args), c.available);
        }
    }

    // The documents given go to the analysis page, whatever page was shown, and their analysis
    // starts; files of other kinds are named in the summary as left out.
    void documents_given_to_the_window()
    {
        // Declared before the window, so it is destroyed after it and the files outlast their
        // user.
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        write_file(dir / "notatki.txt", "tekst");
        MainWindow window;
        // Starts away from the analysis page, so that the index checked below proves a switch.
        show_page(window, 2);
        ModalWatcher watcher;
        window.open_documents({QString::fromStdString((dir / "a.xlsx").string()),
                               QString::fromStdString((dir / "notatki.txt").string())});
        QCOMPARE(window.pages->currentIndex(), 0);
        // The table and the closing summary line are complete only once the analysis has ended.
        QVERIFY(wait_until_idle(window));
        WorkPage* page = work_page(window, 0);
        QCOMPARE(table_rows(page).at(0).value(1), QStringLiteral("NO_PROBLEMS"));
        // Compares the whole list: two files were given, but the count of 1 covers only the
        // supported one.
        QCOMPARE(summary_lines(page),
                 (QStringList{QStringLiteral("Wybrano 1 plik(ów)."),
                              QStringLiteral("Analiza jest bezpłatna i nie modyfikuje dokumentu."),
                              QStringLiteral("Pominięto: notatki.txt (nieobsługiwany typ pliku)."),
                              QStringLiteral("Podsumowanie: błędy=0, ostrzeżenia=0.")}));
        // A file left out beside a supported one is told in the summary alone, without a message
        // box.
        QVERIFY(watcher.boxes.empty());

        window.open_documents({QStringLiteral("raport.pdf")});
        // With no supported file no operation starts, so there is no thread to wait for and the
        // summary can be read at once.
        QVERIFY(window.thread.isNull());
        // The lines of the first analysis are gone: the new summary replaces them.
        QCOMPARE(summary_lines(page),
                 (QStringList{QStringLiteral("Nie wybrano obsługiwanego pliku Excel/Word."),
                              QStringLiteral("Pominięto: raport.pdf (nieobsługiwany typ pliku).")}));
    }
};

QTEST_MAIN(CommandLineTest)
#include "command_line_test.moc"
