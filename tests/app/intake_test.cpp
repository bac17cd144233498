// How documents reach an operation: the suffix filter, real drops (always taken as copies, on
// any part of a work page), the file dialogs, the mode of each page, and what the window does
// with a second start, a close or its own end while an operation runs.
#include <QSemaphore>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/app/documents.h"
#include "tests/app/window_support.h"
#include "tests/support/temp_dir.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

const QString NO_FILE = QStringLiteral("Nie wybrano obsługiwanego pliku Excel/Word.");
const QString BUSY = QStringLiteral("Trwa już operacja na dokumentach. Poczekaj na jej zakończenie.");

// A sleep that blocks the worker until the test lets it go, so an operation stays running.
struct Gate
{
    std::shared_ptr<QSemaphore> open = std::make_shared<QSemaphore>(0);

    WorkerTiming timing() const
    {
        WorkerTiming t = instant_timing();
        auto sem = open;
        t.sleep = [sem](double) {
            sem->acquire();
            sem->release();
        };
        return t;
    }
    void release() const { open->release(); }
};

}  // namespace

class IntakeTest : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase() { qRegisterMetaType<ostrevo::ReportList>("ostrevo::ReportList"); }

    // Which names pass the suffix test; a refused list brings the warning and starts nothing.
    void suffix_filter()
    {
        const struct
        {
            const char* path;
            bool accepted;
        } cases[] = {
            {"/tmp/brak/Raport.XLSX", true}, {"/tmp/brak/umowa.dOtM", true},  {"/tmp/brak/x.xlsx.bak", false},
            {"/tmp/brak/noext", false},      {"/tmp/brak/ends.", false},      {"/tmp/brak/.xlsx", false},
            {"/tmp/brak.xlsx/plik", false},  {"/tmp/brak/arkusz.csv", false},
        };
        for (const auto& c : cases) {
            MainWindow window;
            window.timing = instant_timing();
            ModalWatcher watcher;
            window._accept_files({QString::fromUtf8(c.path)}, false);
            QVERIFY2(wait_until_idle(window), c.path);
            WorkPage* page = work_page(window, 0);
            if (c.accepted) {
                QVERIFY2(watcher.boxes.empty(), c.path);
                QCOMPARE(summary_lines(page).value(0), QStringLiteral("Wybrano 1 plik(ów)."));
                // A path that does not exist is a finding, not a failure.
                QCOMPARE(table_rows(page).at(0).value(1), QStringLiteral("MISSING_FILE"));
            } else {
                QCOMPARE(watcher.boxes.size(), size_t(1));
                const QString name = QString::fromUtf8(c.path).section(QLatin1Char('/'), -1);
                QVERIFY2(box_is(watcher.boxes[0], QMessageBox::Warning,
                                NO_FILE + QStringLiteral("\n\nPominięto: %1 (nieobsługiwany typ pliku).").arg(name)),
                         qPrintable(watcher.boxes[0].text));
                QCOMPARE(watcher.boxes[0].parent, &window);
                QVERIFY(summary_lines(page).isEmpty());
                QCOMPARE(page->_stage->text(), QStringLiteral("Gotowy"));
            }
        }
    }

    // Drops on each page: local files pass in their order, web links are skipped, a drop with
    // no local file warns; the page decides the mode, never the batch flag.
    void drops()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        write_file(dir / "b.docx", sound_document_bytes());
        write_file(dir / "c.xlsx", sound_workbook_bytes());
        const QUrl a = QUrl::fromLocalFile(path_text(dir / "a.xlsx"));
        const QUrl b = QUrl::fromLocalFile(path_text(dir / "b.docx"));
        const QUrl c = QUrl::fromLocalFile(path_text(dir / "c.xlsx"));
        const QUrl web(QStringLiteral("https://example.org/zestawienie.xlsx"));
        const QUrl text_file = QUrl::fromLocalFile(path_text(dir / "notatki.txt"));

        const struct
        {
            const char* name;
            int page;
            QList<QUrl> urls;
            int started;  // documents in the operation; 0: the warning
            size_t written;  // files the operation writes into the folder
        } cases[] = {
            {"one local document and a web link", 0, {web, a}, 1, 0},
            {"three documents on the single repair page", 1, {a, b, c}, 3, 6},
            // Two copies; the backup the repair before wrote of the unchanged document is kept.
            {"the same document twice on the batch page", 2, {a, a}, 2, 2},
            {"only a web link", 0, {web}, 0, 0},
            {"only an unsupported local file", 1, {text_file}, 0, 0},
            {"no URLs at all", 2, {}, 0, 0},
        };
        for (const auto& t : cases) {
            MainWindow window;
            show_page(window, t.page);
            ModalWatcher watcher;
            const auto before = std::filesystem::directory_iterator(dir.path());
            const size_t files_before = std::distance(before, std::filesystem::directory_iterator());

            QVERIFY2(drop_urls(drop_area(window, t.page), t.urls), t.name);
            QVERIFY2(wait_until_idle(window), t.name);
            QTest::qWait(20);  // the repair's message box, if any, is answered
            WorkPage* page = work_page(window, t.page);
            const QStringList lines = summary_lines(page);
            if (t.started == 0) {
                QCOMPARE(watcher.boxes.size(), size_t(1));
                QCOMPARE(watcher.boxes[0].text, t.urls.contains(text_file)
                                                    ? NO_FILE + QStringLiteral("\n\nPominięto: notatki.txt "
                                                                               "(nieobsługiwany typ pliku).")
                                                    : NO_FILE);
                QVERIFY2(lines.isEmpty(), t.name);
                continue;
            }
            QCOMPARE(lines.value(0), QStringLiteral("Wybrano %1 plik(ów).").arg(t.started));
            const bool repair = t.page != 0;
            QCOMPARE(lines.contains(QStringLiteral("Analiza jest bezpłatna i nie modyfikuje dokumentu.")),
                     !repair);
            const auto after = std::filesystem::directory_iterator(dir.path());
            const size_t files_after = std::distance(after, std::filesystem::directory_iterator());
            // A repair writes a copy per document and a backup of each document no backup holds
            // yet; an analysis writes nothing.
            QCOMPARE(files_after - files_before, t.written);
            if (repair) {
                QStringList written;
                for (const QString& line : lines)
                    if (line.startsWith(QStringLiteral("Naprawiony plik: "))) written << line;
                QCOMPARE(written.size(), t.started);
                // Document order: the first copy is of the first dropped document.
                QVERIFY2(written[0].contains(t.urls[0].fileName().section('.', 0, 0) + "_NAPRAWIONY"),
                         t.name);
            }
        }
    }

    void drag_enter_needs_urls()
    {
        DropArea area;
        QMimeData text;
        text.setText(QStringLiteral("/tmp/a.xlsx"));
        QDragEnterEvent plain(QPoint(1, 1), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&area, &plain);
        QVERIFY(!plain.isAccepted());
        QVERIFY(!area.lit());

        QMimeData urls;
        urls.setUrls({QUrl(QStringLiteral("https://example.org/"))});
        QDragEnterEvent with_urls(QPoint(1, 1), Qt::CopyAction, &urls, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&area, &with_urls);
        QVERIFY(with_urls.isAccepted());
        QCOMPARE(with_urls.dropAction(), Qt::CopyAction);
        QVERIFY(area.lit());
        QDragLeaveEvent leave;
        QApplication::sendEvent(&area, &leave);
        QVERIFY(!area.lit());
    }

    // A drag whose source proposes a move is accepted as a copy, from the drag-enter to the
    // drop, so that the source never deletes or moves the files; a source that offers no copy
    // is refused.
    void drops_are_copies()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        MainWindow window;
        show_page(window, 0);
        ModalWatcher watcher;
        const QList<QUrl> urls = {QUrl::fromLocalFile(path_text(dir / "a.xlsx"))};
        {
            // Shift proposes the move among the actions a file manager offers.
            QMimeData data;
            data.setUrls(urls);
            QDragEnterEvent probe(QPoint(1, 1), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                                  Qt::ShiftModifier);
            QCOMPARE(probe.proposedAction(), Qt::MoveAction);
        }
        const DragOutcome offered =
            drag_and_drop(drop_area(window, 0), urls, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier);
        QVERIFY(offered.entered && offered.dropped);
        QCOMPARE(offered.enter_action, Qt::CopyAction);
        QCOMPARE(offered.drop_action, Qt::CopyAction);
        QVERIFY(wait_until_idle(window));
        QCOMPARE(summary_lines(work_page(window, 0)).value(0), QStringLiteral("Wybrano 1 plik(ów)."));

        const DragOutcome move_only = drag_and_drop(drop_area(window, 0), urls, Qt::MoveAction);
        QVERIFY(!move_only.entered);
        QVERIFY(!move_only.dropped);
        QVERIFY(!window.operation_running());
    }

    // The whole of a work page takes drops: a drag over its title, its table or its summary
    // lights the page's drop target and starts the page's operation on the dropped files.
    void drops_on_the_rest_of_the_page()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        const QList<QUrl> urls = {QUrl::fromLocalFile(path_text(dir / "a.xlsx"))};
        const struct
        {
            const char* name;
            int page;
            QWidget* (*where)(WorkPage*);
        } cases[] = {
            {"title", 0, [](WorkPage* p) -> QWidget* { return p->findChild<QLabel*>("Title"); }},
            {"table", 1, [](WorkPage* p) -> QWidget* { return p->_table->viewport(); }},
            {"summary", 2, [](WorkPage* p) -> QWidget* { return p->_log->viewport(); }},
        };
        for (const auto& c : cases) {
            MainWindow window;
            show_page(window, c.page);
            ModalWatcher watcher;
            WorkPage* page = work_page(window, c.page);
            QCOMPARE(drag_receiver(c.where(page)), page);
            const DragOutcome outcome = drag_and_drop(c.where(page), urls);
            QVERIFY2(outcome.entered && outcome.lit && outcome.dropped, c.name);
            QCOMPARE(outcome.drop_action, Qt::CopyAction);
            QVERIFY2(!page->_drop->lit(), c.name);  // the drop puts the light out
            QVERIFY2(wait_until_idle(window), c.name);
            QCOMPARE(summary_lines(page).value(0), QStringLiteral("Wybrano 1 plik(ów)."));
        }
    }

    // Both dialogs: title, filter, selection mode and parent; a cancelled one starts nothing and
    // shows no box, a chosen
    // document starts the page's mode.
    void file_dialogs()
    {
        const QStringList filter = {
            QStringLiteral("Office OOXML (*.xlsx *.xlsm *.xltx *.xltm *.docx *.docm *.dotx *.dotm)")};
        const struct
        {
            int page;
            const char* title;
            QFileDialog::FileMode mode;
        } cases[] = {
            {0, "Wybierz dokument", QFileDialog::ExistingFile},
            {1, "Wybierz dokument", QFileDialog::ExistingFile},
            {2, "Wybierz dokumenty", QFileDialog::ExistingFiles},
        };
        for (const auto& c : cases) {
            MainWindow window;
            show_page(window, c.page);
            ModalWatcher watcher;
            window.pages->currentWidget()->findChild<QPushButton*>("Primary")->click();
            QCOMPARE(watcher.dialogs.size(), size_t(1));
            QCOMPARE(watcher.dialogs[0].title, QString::fromUtf8(c.title));
            QCOMPARE(watcher.dialogs[0].filters, filter);
            QCOMPARE(watcher.dialogs[0].mode, c.mode);
            QCOMPARE(watcher.dialogs[0].parent, &window);
            QVERIFY(watcher.boxes.empty());
            QVERIFY(window.thread.isNull());
        }

        TempDir dir;
        write_file(dir / "Umowa.docx", sound_document_bytes());
        MainWindow window;
        window.timing = instant_timing();
        window.show();
        ModalWatcher watcher;
        watcher.choose = path_text(dir / "Umowa.docx");
        window._choose_files(false, false);
        QVERIFY(wait_until_idle(window));
        QVERIFY(watcher.boxes.empty());
        QCOMPARE(table_rows(work_page(window, 0)).at(0).value(1), QStringLiteral("NO_PROBLEMS"));
    }

    // While an operation runs, another drop, dialog or clearing is refused with a short notice and the
    // page goes on showing the running operation.
    void one_operation_at_a_time()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        Gate gate;
        MainWindow window;
        window.timing = gate.timing();
        window.show();
        ModalWatcher watcher;
        window._accept_files({path_text(dir / "a.xlsx")}, false);
        QVERIFY(window.operation_running());
        const QPointer<QThread> first = window.thread;

        QVERIFY(drop_urls(drop_area(window, 0), {QUrl::fromLocalFile(path_text(dir / "a.xlsx"))}));
        QTRY_COMPARE(watcher.boxes.size(), size_t(1));
        window._choose_files(true, true);
        QVERIFY(watcher.dialogs.empty());
        QTRY_COMPARE(watcher.boxes.size(), size_t(2));
        work_page(window, 0)->_clear->click();
        QTRY_COMPARE(watcher.boxes.size(), size_t(3));
        QCOMPARE(summary_lines(work_page(window, 0)).value(0), QStringLiteral("Wybrano 1 plik(ów)."));
        for (const ShownBox& box : watcher.boxes) {
            QVERIFY(box_is(box, QMessageBox::Information, BUSY));
            QCOMPARE(box.parent, &window);
        }
        QCOMPARE(window.thread, first);

        gate.release();
        QVERIFY(wait_until_idle(window));
        QCOMPARE(summary_lines(work_page(window, 0)).value(0), QStringLiteral("Wybrano 1 plik(ów)."));
        QCOMPARE(work_page(window, 0)->_progress->value(), 100);
        QVERIFY(window.isVisible());
        QVERIFY(window.close());
    }

    // A close refused while an operation runs: its notice is taken away when the operation
    // ends, so the closing box stands alone. After a repair, once the results are shown (and
    // that box is answered) the window closes; after an analysis it stays with its results, says
    // so in a box, and closes when closed again.
    void refused_close_closes_after_the_end()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        for (const bool repair : {true, false}) {
            const QString notice =
                repair ? QStringLiteral("Trwa operacja na dokumentach. Okno zostanie zamknięte po jej zakończeniu.")
                       : QStringLiteral("Trwa analiza dokumentów. Po jej zakończeniu okno pokaże wyniki; zamknij "
                                        "je ponownie, gdy je przejrzysz.");
            Gate gate;
            MainWindow window;
            show_page(window, repair ? 1 : 0);
            window.timing = gate.timing();
            ModalWatcher watcher;
            watcher.hold = notice;  // left open, as a user who does not answer it
            window._accept_files({path_text(dir / "a.xlsx")}, repair);

            QVERIFY(!window.close());
            QVERIFY(window.isVisible());
            QTRY_COMPARE(visible_boxes().size(), size_t(1));
            QCOMPARE(visible_boxes()[0]->text(), notice);
            QCOMPARE(visible_boxes()[0]->parentWidget(), &window);

            gate.release();
            if (repair) QTRY_VERIFY(!window.isVisible());
            QVERIFY(wait_until_idle(window));
            QTRY_COMPARE(watcher.boxes.size(), size_t(1));
            QVERIFY(visible_boxes().empty());
            QCOMPARE(work_page(window, repair ? 1 : 0)->_progress->value(), 100);
            QVERIFY(box_is(watcher.boxes[0], QMessageBox::Information,
                           repair ? QStringLiteral("Naprawa zakończona.\n\nUtworzono oddzielny plik NAPRAWIONY. "
                                                   "Oryginał nie został nadpisany.")
                                  : QStringLiteral("Analiza zakończona.\n\nWyniki analizy są widoczne w oknie. "
                                                   "Zamknij okno ponownie, gdy skończysz je przeglądać.")));
            QCOMPARE(watcher.boxes[0].shown_with, size_t(1));
            if (!repair) {
                QTest::qWait(50);
                QVERIFY(window.isVisible());
                QCOMPARE(table_rows(work_page(window, 0)).at(0).value(1), QStringLiteral("NO_PROBLEMS"));
                QVERIFY(window.close());
                QVERIFY(!window.isVisible());
            }
        }
    }

    // Destroying the window while its operation runs waits for the operation's thread instead
    // of destroying it running.
    void destroying_the_window_waits_for_the_thread()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        Gate gate;
        auto* window = new MainWindow;
        window->timing = gate.timing();
        window->_accept_files({path_text(dir / "a.xlsx")}, true);
        const QPointer<QThread> thread = window->thread;
        QVERIFY(thread && thread->isRunning());
        // The destructor blocks this thread, so the worker is let go from another one.
        std::thread releaser([gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            gate.release();
        });
        delete window;
        releaser.join();
        QVERIFY(thread.isNull());
        // The operation ran to its end: the repaired copy is complete.
        QVERIFY(std::filesystem::exists(dir / "a_NAPRAWIONY.xlsx"));
    }

    // Over many operations every thread and worker goes once its operation has ended.
    void no_thread_or_worker_outlives_its_operation()
    {
        TempDir dir;
        write_file(dir / "a.xlsx", sound_workbook_bytes());
        MainWindow window;
        window.timing = instant_timing();
        for (int i = 0; i < 40; ++i) {
            window._accept_files({path_text(dir / "a.xlsx")}, false);
            const QPointer<Worker> worker = window.worker;
            QVERIFY(worker);
            QVERIFY(wait_until_idle(window));
            QTRY_VERIFY(worker.isNull());
            QCOMPARE(work_page(window, 0)->_progress->value(), 100);
        }
        QVERIFY(window.findChildren<QThread*>().isEmpty());
    }
};

QTEST_MAIN(IntakeTest)
#include "intake_test.moc"
