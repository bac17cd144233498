// The window as a new user meets it: the export of the repair pages, another folder when a
// document's own takes no new file, what an intake of mixed files and folders takes and leaves
// out, and a very long document name in the table.
#include <QtTest>
#include <filesystem>
#include <string>

#include "app/intake.h"
#include "tests/app/documents.h"
#include "tests/app/window_support.h"
#include "tests/support/temp_dir.h"

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

const QString EXPORTED_BOX = QStringLiteral(
    "Eksport zakończony.\n\nDane zapisano w oddzielnych plikach CSV lub tekstowych. Oryginał nie został "
    "zmieniony.");
const QString EXPORTED_WITH_LOSSES_BOX = QStringLiteral(
    "Eksport zakończony z utratą części danych.\n\nZapisane pliki i to, czego nie udało się odczytać, "
    "wymienia podsumowanie. Oryginał nie został zmieniony.");

// The summary's lines that start with `start`.
QStringList lines_starting(const WorkPage* page, const QString& start)
{
    QStringList out;
    for (const QString& line : summary_lines(page))
        if (line.startsWith(start)) out << line;
    return out;
}

// While it lives, a folder takes no new file, as on a medium mounted read-only or one the user
// may not write to: its permission bits allow no writing, and a process of the superuser, which
// permission bits do not bind, drops its right to pass them (the capability of overriding file
// permissions, from the effective set of this thread, which the worker threads started later
// inherit). `refusing` is false where that cannot be brought about.
class RefusingFolder
{
  public:
    explicit RefusingFolder(const std::filesystem::path& folder) : folder_(folder)
    {
        namespace fs = std::filesystem;
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
#ifdef __linux__
        if (::geteuid() == 0 && ::syscall(SYS_capget, &header_, saved_) == 0) {
            __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
            lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
            dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
        }
#endif
        // Whatever the system, a probe says whether the folder now refuses a new file.
        QFile probe(path_text(folder_ / "probe.tmp"));
        refusing = !probe.open(QIODevice::WriteOnly);
        if (!refusing) probe.remove();
    }
    ~RefusingFolder()
    {
#ifdef __linux__
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
#endif
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    }

    bool refusing = false;

  private:
    std::filesystem::path folder_;
#ifdef __linux__
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
#endif
};

}  // namespace

class WindowIntakeTest : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase()
    {
        qRegisterMetaType<ostrevo::ReportList>("ostrevo::ReportList");
        qRegisterMetaType<ostrevo::ExportList>("ostrevo::ExportList");
    }

    // The export of a sound workbook and of one cut short, alone and together: a row and a
    // summary line per file written (which exists, beside the document), a loss row in the
    // export's own words, the closing box by the outcome, and the originals unchanged.
    void export_from_the_repair_pages()
    {
        const struct
        {
            const char* name;
            int page;
            QStringList documents;
            const QString& box;
            int losses;
        } cases[] = {
            {"a sound workbook", 1, {"Dane.xlsx"}, EXPORTED_BOX, 0},
            {"a workbook cut short", 1, {"Ucięty.xlsx"}, EXPORTED_WITH_LOSSES_BOX, 1},
            {"both on the batch page", 2, {"Dane.xlsx", "Ucięty.xlsx"}, EXPORTED_WITH_LOSSES_BOX, 1},
        };
        for (const auto& c : cases) {
            TempDir dir;
            write_file(dir / "Dane.xlsx", sound_workbook_bytes());
            write_file(dir / "Ucięty.xlsx", truncated_workbook());
            const std::string sound_before = read_file(dir / "Dane.xlsx");
            MainWindow window;
            show_page(window, c.page);
            ModalWatcher watcher;
            QStringList paths;
            for (const QString& name : c.documents) paths << path_text(dir / name.toStdString());
            window._accept_files(paths, QStringLiteral("export"));
            QVERIFY2(wait_until_idle(window), c.name);
            QTRY_COMPARE(watcher.boxes.size(), size_t(1));
            QVERIFY2(box_is(watcher.boxes[0], c.box == EXPORTED_BOX ? QMessageBox::Information : QMessageBox::Warning,
                            c.box),
                     c.name);

            WorkPage* page = work_page(window, c.page);
            QVERIFY(summary_lines(page).contains(
                QStringLiteral("Eksport danych zapisuje oddzielne pliki CSV lub tekstowe i nie zmienia oryginału.")));
            const QStringList written = lines_starting(page, QStringLiteral("Zapisano plik: "));
            QVERIFY2(written.size() >= c.documents.size(), c.name);
            for (const QString& line : written) {
                const QString path = line.mid(15).section(QStringLiteral(" (wierszy: "), 0, 0);
                QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
                QCOMPARE(QFileInfo(path).absolutePath(), path_text(dir.path()));
                QVERIFY2(path.endsWith(QStringLiteral(".csv")), qPrintable(path));
            }
            int file_rows = 0;
            int loss_rows = 0;
            for (int r = 0; r < page->_table->rowCount(); ++r) {
                const QTableWidgetItem* code = page->_table->item(r, 1);
                if (!code) continue;
                if (code->text() == QStringLiteral("EXPORTED_FILE")) ++file_rows;
                if (code->text() == QStringLiteral("PART_CUT")) {
                    ++loss_rows;
                    // A loss reads as one: in the loss colour, in the export's own words, also
                    // in the summary.
                    QCOMPARE(code->foreground().color(), QColor(0xFF, 0x8A, 0x80));
                    const QString text = page->_table->item(r, 3)->text();
                    QVERIFY(!lines_starting(page, QStringLiteral("Utrata danych: ") + text).isEmpty() ||
                            !lines_starting(page, QStringLiteral("Ucięty.xlsx: Utrata danych: ") + text).isEmpty());
                }
            }
            QCOMPARE(file_rows, int(written.size()));
            QCOMPARE(loss_rows, c.losses);
            QCOMPARE(table_rows(page).at(0).value(0),
                     c.documents.size() > 1 ? QStringLiteral("Dane.xlsx") : QStringLiteral("INFO"));
            QCOMPARE(summary_lines(page).last(),
                     QStringLiteral("Podsumowanie: zapisane pliki z danymi: %1, utraty danych: %2.")
                         .arg(written.size())
                         .arg(c.losses));
            QCOMPARE(read_file(dir / "Dane.xlsx"), sound_before);
            QCOMPARE(read_file(dir / "Ucięty.xlsx"), truncated_workbook());
        }
    }

    // A document whose folder takes no new file: the repair, the salvage and the export each
    // end with the offer of another folder. Accepted, with a folder chosen, the operation runs
    // again for the document and writes there, the repair's and the salvage's backup beside the
    // copy; refused, nothing is written anywhere.
    void another_folder_when_the_own_one_refuses()
    {
        const struct
        {
            const char* mode;
            const char* question_end;
            const char* written;  // the summary line of the file written
        } modes[] = {
            {"repair", "plik NAPRAWIONY i kopię zapasową", "Naprawiony plik: "},
            {"salvage", "ocaloną kopię i kopię zapasową", "Ocalona kopia: "},
            {"export", "pliki z danymi", "Zapisano plik: "},
        };
        for (const auto& m : modes) {
            for (const bool accept : {true, false}) {
                TempDir dir;
                std::filesystem::create_directory(dir / "tylko_odczyt");
                std::filesystem::create_directory(dir / "inny");
                write_file(dir / "tylko_odczyt" / "Raport.xlsx", damaged_workbook());
                RefusingFolder refusing(dir / "tylko_odczyt");
                if (!refusing.refusing) QSKIP("this system lets the test write into a folder without write permission");

                MainWindow window;
                show_page(window, 1);
                ModalWatcher watcher;
                watcher.question = accept ? QMessageBox::Yes : QMessageBox::No;
                watcher.choose = path_text(dir / "inny");
                window._accept_files({path_text(dir / "tylko_odczyt" / "Raport.xlsx")}, QString::fromUtf8(m.mode));
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        return !window.operation_running() && window.thread.isNull() &&
                               (!accept || !window.operation.output_dir.isEmpty());
                    },
                    20000));
                QVERIFY(wait_until_idle(window));
                QTest::qWait(20);

                const QString question = QStringLiteral(
                                             "Nie można zapisać plików w folderze dokumentu Raport.xlsx: brak "
                                             "uprawnień do zapisu albo nośnik tylko do odczytu.\n\nWybrać inny "
                                             "folder i zapisać tam %1? Oryginał nie zostanie zmieniony.")
                                             .arg(QString::fromUtf8(m.question_end));
                int offers = 0;
                for (const ShownBox& box : watcher.boxes) offers += box_is(box, QMessageBox::Question, question);
                QCOMPARE(offers, 1);
                QCOMPARE(listing(dir / "tylko_odczyt"), std::set<std::string>{"Raport.xlsx"});
                if (!accept) {
                    QVERIFY(watcher.dialogs.empty());
                    QVERIFY(listing(dir / "inny").empty());
                    continue;
                }
                QCOMPARE(watcher.dialogs.size(), size_t(1));
                QCOMPARE(watcher.dialogs[0].title, QStringLiteral("Wybierz folder na zapisywane pliki"));
                WorkPage* page = work_page(window, 1);
                QVERIFY(summary_lines(page).contains(
                    QStringLiteral("Pliki zostaną zapisane w folderze: %1").arg(path_text(dir / "inny"))));
                const QStringList written = lines_starting(page, QString::fromUtf8(m.written));
                QVERIFY2(!written.isEmpty(), qPrintable(summary_lines(page).join('\n')));
                const std::set<std::string> other = listing(dir / "inny");
                if (QLatin1String(m.mode) == QLatin1String("export")) {
                    for (const std::string& name : other) QVERIFY2(name.ends_with(".csv"), name.c_str());
                    QCOMPARE(other.size(), size_t(written.size()));
                } else {
                    QCOMPARE(other, (std::set<std::string>{"Raport_BACKUP.xlsx", "Raport_NAPRAWIONY.xlsx"}));
                }
            }
        }
    }

    // Chosen or dropped files of several kinds and a folder: the documents start, the folder's
    // count of the documents in it and its subfolders (its own repair outputs and other files
    // not among them) and the files left out with the reason are in the summary; the same
    // intake for the documents given to the program.
    void mixed_intake_says_what_was_left_out()
    {
        TempDir dir;
        write_file(dir / "Arkusz.xlsx", sound_workbook_bytes());
        write_file(dir / "notatki.txt", "tekst");
        write_file(dir / "stare.xls", "stary arkusz");
        std::filesystem::create_directories(dir / "dane" / "2024");
        write_file(dir / "dane" / "umowa.docx", sound_document_bytes());
        write_file(dir / "dane" / "umowa_NAPRAWIONY.docx", sound_document_bytes());
        write_file(dir / "dane" / "opis.txt", "tekst");
        write_file(dir / "dane" / "2024" / "bilans.xlsx", sound_workbook_bytes());
        const QStringList given = {path_text(dir / "Arkusz.xlsx"), path_text(dir / "notatki.txt"),
                                   path_text(dir / "stare.xls"), path_text(dir / "dane")};
        const QStringList notes = {
            QStringLiteral("W folderze „dane” i jego podfolderach znaleziono 2 dokumenty."),
            QStringLiteral("Pominięto: notatki.txt (nieobsługiwany typ pliku), stare.xls (nieobsługiwany typ pliku)."),
        };

        QList<QUrl> urls;
        for (const QString& path : given) urls << QUrl::fromLocalFile(path);
        for (const bool dropped : {true, false}) {
            MainWindow window;
            show_page(window, 0);
            ModalWatcher watcher;
            if (dropped)
                QVERIFY(drop_urls(drop_area(window, 0), urls));
            else
                window.open_documents(given);
            QCOMPARE(window.operation.paths,
                     (QStringList{path_text(dir / "Arkusz.xlsx"), path_text(dir / "dane" / "2024" / "bilans.xlsx"),
                                  path_text(dir / "dane" / "umowa.docx")}));
            QVERIFY(wait_until_idle(window));
            const QStringList lines = summary_lines(work_page(window, 0));
            QCOMPARE(lines.mid(0, 4), (QStringList{QStringLiteral("Wybrano 3 plik(ów)."),
                                                   QStringLiteral("Analiza jest bezpłatna i nie modyfikuje dokumentu."),
                                                   notes[0], notes[1]}));
            QVERIFY(watcher.boxes.empty());
        }

        // A folder with no document, dropped alone: nothing starts, and the warning says why.
        std::filesystem::create_directory(dir / "pusty");
        MainWindow window;
        show_page(window, 1);
        ModalWatcher watcher;
        QVERIFY(drop_urls(drop_area(window, 1), {QUrl::fromLocalFile(path_text(dir / "pusty"))}));
        QVERIFY(window.thread.isNull());
        QCOMPARE(watcher.boxes.size(), size_t(1));
        QVERIFY(box_is(watcher.boxes[0], QMessageBox::Warning,
                       QStringLiteral("Nie wybrano obsługiwanego pliku Excel/Word.\n\nW folderze „pusty” i jego "
                                      "podfolderach nie znaleziono dokumentów Excel/Word.")));
    }

    void plural_of_documents()
    {
        const struct
        {
            qsizetype count;
            const char* text;
        } cases[] = {{1, "1 dokument"},   {2, "2 dokumenty"},    {4, "4 dokumenty"},    {5, "5 dokumentów"},
                     {12, "12 dokumentów"}, {14, "14 dokumentów"}, {22, "22 dokumenty"}, {25, "25 dokumentów"},
                     {112, "112 dokumentów"}, {123, "123 dokumenty"}, {0, "0 dokumentów"}};
        for (const auto& c : cases) QCOMPARE(count_of_documents(c.count), QString::fromUtf8(c.text));
    }

    // A run over two documents, one with a 250-character name: the window keeps its width, the
    // first column stays narrower than the table, the name is drawn elided in the middle and
    // the row's tooltip gives it whole.
    void long_name_keeps_the_table_in_the_window()
    {
        TempDir dir;
        const std::string long_name = std::string(245, 'd') + ".xlsx";
        write_file(dir / long_name, sound_workbook_bytes());
        write_file(dir / "b.xlsx", sound_workbook_bytes());
        MainWindow window;
        show_page(window, 0);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int width = window.width();
        ModalWatcher watcher;
        window._accept_files({path_text(dir / long_name), path_text(dir / "b.xlsx")}, false);
        QVERIFY(wait_until_idle(window));
        QApplication::processEvents();
        WorkPage* page = work_page(window, 0);
        QCOMPARE(window.width(), width);
        QCOMPARE(page->_table->item(0, 0)->text(), QString::fromStdString(long_name));
        QCOMPARE(page->_table->item(0, 0)->toolTip(), path_text(dir / long_name));
        QVERIFY2(page->_table->columnWidth(0) < page->_table->viewport()->width() / 2,
                 qPrintable(QString::number(page->_table->columnWidth(0))));
    }
};

QTEST_MAIN(WindowIntakeTest)
#include "window_intake_test.moc"
