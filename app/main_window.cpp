/*
 * Runs the main window: a sidebar, three work pages and a help page, with one engine operation at
 * a time on a thread of its own. Paths from a dialog, a drop or the command line go through
 * take_in to _start, which records them in `operation` and starts the worker; the worker's signals
 * come back to the window's thread and fill the page the run belongs to. `operation` outlives the
 * run, because the closing boxes and the offers after them still read it. A follow-up run waits in
 * `_pending` until the thread has ended and the boxes are closed. A request to close during a run
 * waits in `_close_pending` in the same way.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/build_settings.h"
#include "app/drop_area.h"
#include "app/intake.h"
#include "app/keyboard_buttons.h"
#include "app/preview_dialog.h"
#include "app/result_table.h"
#include "app/style.h"
#include "engine/report.h"
#include "presentation/app_info.h"
#include "presentation/printable.h"
#include "presentation/result_rows.h"
#include "presentation/salvage_losses.h"

namespace ostrevo {

namespace {

// The dialogs offer these suffixes, but take_in decides by its own list, so a new suffix has to be
// added in both places.
const char* const NAME_FILTER = "Office OOXML (*.xlsx *.xlsm *.xltx *.xltm *.docx *.docm *.dotx *.dotm)";

// An engine text as the window shows it: a control character in it (from an entry's or a file's
// name) is written as an escape, as the command line writes it, so it cannot break a row or a line.
QString text_of(const std::string& s) { return QString::fromStdString(printable(s)); }

// Unlike text_of, this leaves control characters as they are: the result is kept as a path, for
// instance in `_copies`, and an escape in it would name another file.
QString path_of(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }

// The row and the summary line of a document the engine failed on: `document` is the tooltip's
// line naming it, `error` the failure's text.
void show_failure(WorkPage* page, const QString& name, const QString& document, const QString& error)
{
    // The row itself shows stock words. The engine's own text goes to the tooltip and the summary,
    // and both callers have already passed it through text_of.
    page->_table->add_result_row({QStringLiteral("ERROR"), QStringLiteral("PROCESSING_FAILED"),
                                  QStringLiteral("Dokument"), QStringLiteral("Nie udało się przetworzyć dokumentu.")},
                                 document + error);
    page->_log->appendPlainText(QStringLiteral("BŁĄD: %1: %2").arg(name, error));
}

// The texts of the closing boxes. _done chooses among those for repair, salvage and analysis,
// _show_exports among those for export. For a repair or salvage of several documents that did not
// all end well, _done builds a text with counts instead.
const QString REPAIRED_BOX = QStringLiteral(
    "Naprawa zakończona.\n\nUtworzono oddzielny plik NAPRAWIONY. Oryginał nie został nadpisany.");
const QString FLAWED_BOX = QStringLiteral(
    "Naprawa nie usunęła wszystkich problemów krytycznych.\n\nUtworzono oddzielny plik NAPRAWIONY, ale "
    "nadal ma on krytyczne problemy. Oryginał nie został nadpisany.");
const QString NO_COPY_BOX = QStringLiteral(
    "Naprawa nie powiodła się.\n\nNie utworzono pliku NAPRAWIONY. Oryginał nie został zmieniony.");
const QString SALVAGED_BOX = QStringLiteral(
    "Ocalanie zakończone.\n\nUtworzono oddzielny plik z ocalonymi danymi. To, czego nie udało się "
    "ocalić, wymienia podsumowanie. Oryginał nie został zmieniony.");
const QString SALVAGED_FLAWED_BOX = QStringLiteral(
    "Ocalanie zakończone z problemami.\n\nUtworzono oddzielny plik z ocalonymi danymi, ale nadal ma on "
    "krytyczne problemy. Oryginał nie został zmieniony.");
const QString NOT_SALVAGED_BOX = QStringLiteral(
    "Nie udało się ocalić danych.\n\nNie utworzono pliku z ocalonymi danymi. Oryginał nie został zmieniony.");
const QString EXPORTED_BOX = QStringLiteral(
    "Eksport zakończony.\n\nDane zapisano w oddzielnych plikach CSV lub tekstowych. Oryginał nie został "
    "zmieniony.");
const QString EXPORTED_WITH_LOSSES_BOX = QStringLiteral(
    "Eksport zakończony z utratą części danych.\n\nZapisane pliki i to, czego nie udało się odczytać, "
    "wymienia podsumowanie. Oryginał nie został zmieniony.");
const QString NOT_EXPORTED_BOX = QStringLiteral(
    "Nie udało się wyeksportować danych.\n\nNie zapisano żadnego pliku z danymi. Oryginał nie został "
    "zmieniony.");
const QString ANALYSED_BOX = QStringLiteral(
    "Analiza zakończona.\n\nWyniki analizy są widoczne w oknie. Zamknij okno ponownie, gdy skończysz je "
    "przeglądać.");
const QString NO_FILE = QStringLiteral("Nie wybrano obsługiwanego pliku Excel/Word.");
// Starts in lower case and ends with a full stop because salvage_question sets it into the middle
// of its text, after a semicolon and before the sentence on the original.
const QString SALVAGE_LOSSES =
    QStringLiteral("część danych (np. formaty, dalsza część uciętego arkusza) może zostać utracona.");

// _offer_salvage asks this about a repair that did write a sound copy: with certain findings the
// salvage is offered all the same.
bool has_finding(const RepairReport& report, const char* code)
{
    for (const Finding& f : report.findings)
        if (f.code == code) return true;
    return false;
}

// The question before the salvage of `names` (file names), naming them when the repair was of
// several documents.
QString salvage_question(const QStringList& names, bool several)
{
    // The name carries its own leading space, so the sentence reads "pliku a.xlsx." after a run
    // over several documents and "pliku." after a run over one. Both values go into a single arg
    // call, which replaces the markers in one pass, so a "%2" inside a file name stays as it is.
    // An empty list would get the plural text; the caller returns before that.
    if (names.size() == 1)
        return QStringLiteral(
                   "Program może spróbować ocalić jak najwięcej danych z uszkodzonego pliku%1. "
                   "Ocalona kopia zostanie zapisana jako oddzielny plik; %2 Oryginał nie zostanie "
                   "zmieniony.\n\nSpróbować?")
            .arg(several ? QStringLiteral(" ") + names[0] : QString(), SALVAGE_LOSSES);
    return QStringLiteral(
               "Program może spróbować ocalić jak najwięcej danych z uszkodzonych plików:\n%1\n\n"
               "Ocalone kopie zostaną zapisane jako oddzielne pliki; %2 Oryginały nie zostaną "
               "zmienione.\n\nSpróbować?")
        .arg(names.join(QLatin1Char('\n')), SALVAGE_LOSSES);
}

}  // namespace

MainWindow::MainWindow()
{
    // These types travel in the worker's signals from its thread to the window's. A queued signal
    // stores copies of its arguments until they are delivered, for which the toolkit must know the
    // types under these names.
    qRegisterMetaType<ostrevo::ReportList>("ostrevo::ReportList");
    qRegisterMetaType<ostrevo::ExportList>("ostrevo::ExportList");
    qRegisterMetaType<ostrevo::DocumentPreview>("ostrevo::DocumentPreview");
    setWindowTitle(QStringLiteral("%1 %2").arg(APP_NAME, APP_VERSION));
    resize(1240, 800);
    setMinimumSize(1020, 680);
    setStyleSheet(STYLE);
    _build_ui();
    // Not kept in a member: the window is its parent and deletes it.
    new KeyboardButtons(this);
}

MainWindow::~MainWindow()
{
    // The thread object is a child of the window, and destroying a QThread that still runs ends
    // the program abruptly. The wait holds up the window's thread for as long as the worker's
    // `run` still takes.
    if (thread && thread->isRunning()) {
        thread->quit();  // takes effect once `run` has returned
        thread->wait();
    }
}

// The button gets its parent when the sidebar's layout takes it. Being checkable, it flips its own
// check on a click, which is why the click handlers in _build_ui set the checks again.
QPushButton* MainWindow::_nav(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setMinimumHeight(44);
    // Checked while its page is shown; the style sheet marks it.
    button->setCheckable(true);
    button->setProperty("nav", true);
    return button;
}

void MainWindow::_build_ui()
{
    auto* central = new QWidget;
    auto* root = new QHBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* sidebar = new QFrame;
    sidebar->setObjectName("Sidebar");
    sidebar->setFixedWidth(250);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(2);
    auto* brand = new QLabel(QStringLiteral("OSTREVO"));
    brand->setObjectName("Brand");
    side->addWidget(brand);
    auto* sub_brand = new QLabel(QStringLiteral("Private local Office diagnostics"));
    sub_brand->setObjectName("SubBrand");
    side->addWidget(sub_brand);
    btn_analyze = _nav(QStringLiteral("Darmowa analiza dokumentu"));
    btn_repair = _nav(QStringLiteral("Napraw dokument"));
    btn_batch = _nav(QStringLiteral("Napraw wiele plików"));
    btn_about = _nav(QStringLiteral("Pomoc / O programie"));
    side->addWidget(btn_analyze);
    side->addWidget(btn_repair);
    side->addWidget(btn_batch);
    side->addStretch();
    side->addWidget(btn_about);
    root->addWidget(sidebar);

    // The order of the pages is relied on elsewhere: entry i of `nav` opens page i, and
    // open_documents takes page 0 as the analysis page. A page put in between has to move both.
    pages = new QStackedWidget;
    pages->addWidget(_make_work_page(QStringLiteral("DARMOWA ANALIZA DOKUMENTU"),
                                     QStringLiteral("Pełna diagnostyka struktury dokumentu."), false, false));
    pages->addWidget(_make_work_page(QStringLiteral("NAPRAWA DOKUMENTU"),
                                     QStringLiteral("Program zapisuje tylko oddzielny plik NAPRAWIONY."),
                                     true, false));
    pages->addWidget(_make_work_page(QStringLiteral("NAPRAWA WIELU PLIKÓW"), QString(), true, true));
    pages->addWidget(_make_about());
    root->addWidget(pages, 1);

    // The button of the page shown is checked, and only that one, however the page came to be
    // shown; a click on it keeps it checked. (A button group would take the unchecked buttons
    // out of the Tab chain.)
    QPushButton* const nav[] = {btn_analyze, btn_repair, btn_batch, btn_about};
    // `nav` is captured by value, which copies the whole array, so the handlers still have valid
    // pointers after this method has returned.
    const auto mark_current = [this, nav] {
        for (int index = 0; index < 4; ++index) nav[index]->setChecked(pages->currentIndex() == index);
    };
    for (int index = 0; index < 4; ++index)
        connect(nav[index], &QPushButton::clicked, this, [this, index, mark_current] {
            pages->setCurrentIndex(index);
            // Needed besides the currentChanged connection below: a click on the button of the
            // page already shown changes no page and sends no such signal, yet it has just
            // unchecked the button.
            mark_current();
        });
    connect(pages, &QStackedWidget::currentChanged, this, mark_current);
    pages->setCurrentIndex(0);
    // Page 0 became the current one when it was added to the empty stack, so setCurrentIndex(0)
    // sends no signal and the first check has to be set by hand.
    mark_current();

    // Tab goes down the sidebar, then through the page shown: choose, clear, table, summary.
    QWidget* previous = btn_analyze;
    // `previous` is held by reference, so each call links on from the widget of the call before,
    // and the order of the calls is the Tab order. setTabOrder wants both widgets in one window,
    // which holds here because the layouts have already put them under `central`.
    const auto chain = [&previous](QWidget* next) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    };
    chain(btn_repair);
    chain(btn_batch);
    chain(btn_about);
    for (int index = 0; index < pages->count(); ++index) {
        // The help page is no WorkPage, so the cast gives null and the page is passed over. The
        // analysis page has no salvage, export or preview button, hence the tests on those three
        // pointers.
        if (auto* page = qobject_cast<WorkPage*>(pages->widget(index))) {
            chain(page->_choose);
            if (page->_salvage) chain(page->_salvage);
            if (page->_export) chain(page->_export);
            if (page->_preview) chain(page->_preview);
            chain(page->_clear);
            chain(page->_table);
            chain(page->_log);
        }
    }

    setCentralWidget(central);
    // At start the focus rests on no button, so none looks selected; the first Tab goes to
    // the first sidebar button.
    central->setFocus();
}

// Builds a work page from two switches and stores its widgets in the page, where the other methods
// reach them. `repair` chooses the mode of the main button and of a drop, and adds the buttons for
// salvage, export and preview. `batch` bears on the file dialogs alone: a drop of several files is
// taken on a page without it too.
WorkPage* MainWindow::_make_work_page(const QString& title, const QString& hint, bool repair, bool batch)
{
    auto* page = new WorkPage;
    page->_repair = repair;
    page->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(30, 26, 30, 26);
    layout->setSpacing(12);

    auto* title_label = new QLabel(title);
    title_label->setObjectName("Title");
    layout->addWidget(title_label);
    auto* hint_label = new QLabel(hint);
    hint_label->setObjectName("Hint");
    hint_label->setWordWrap(true);
    layout->addWidget(hint_label);

    auto* drop = new DropArea;
    page->_drop = drop;
    // Drops on the title, the table or the summary count as drops on the target.
    drop->take_drops_of(page);
    // Queued, so the drop finishes (and the dragging program is released) before a message box
    // or an operation starts.
    connect(
        drop, &DropArea::filesDropped, this,
        [this, repair](const QStringList& paths) { _accept_files(paths, repair); }, Qt::QueuedConnection);
    layout->addWidget(drop);

    auto* buttons = new QHBoxLayout;
    auto* choose = new QPushButton(batch ? QStringLiteral("Wybierz pliki") : QStringLiteral("Wybierz plik"));
    choose->setObjectName("Primary");
    connect(choose, &QPushButton::clicked, this, [this, repair, batch] { _choose_files(repair, batch); });
    buttons->addWidget(choose);
    page->_choose = choose;
    if (repair) {
        // A button of the row: its text, its tooltip and what a click does.
        const auto add_button = [&](const QString& text, const QString& tip, auto clicked) {
            // The row's layout gives the button its parent. The handlers passed in must capture by
            // value, since they run long after this method has returned; add_button itself is
            // called within the method and may hold references.
            auto* button = new QPushButton(text);
            button->setToolTip(tip);
            connect(button, &QPushButton::clicked, this, clicked);
            buttons->addWidget(button);
            return button;
        };
        // Salvage and export name their mode themselves, because the overload with a bool knows
        // just "repair" and "analyze".
        page->_salvage = add_button(
            QStringLiteral("Ocal dane"),
            QStringLiteral("Ocala jak najwięcej danych z pliku, którego zwykła naprawa nie odtworzy, i zapisuje je "
                           "w oddzielnym pliku. Oryginał nie zostanie zmieniony."),
            [this, batch] { _choose_files(QStringLiteral("salvage"), batch); });
        page->_export = add_button(
            QStringLiteral("Eksportuj dane"),
            QStringLiteral("Zapisuje dane, które da się odczytać z dokumentu, jako pliki CSV (arkusze) lub plik "
                           "tekstowy (dokument Word) obok dokumentu. Oryginał nie zostanie zmieniony."),
            [this, batch] { _choose_files(QStringLiteral("export"), batch); });
        page->_preview = add_button(
            QStringLiteral("Podgląd"),
            QStringLiteral("Pokazuje, co zawiera zapisana kopia wybranego dokumentu: arkusze z ich pierwszymi "
                           "wierszami albo pierwsze akapity. Niczego nie zmienia."),
            [this, page] { _open_preview(page); });
        // There is no copy to show yet; _update_preview_buttons enables the button once there is
        // one.
        page->_preview->setEnabled(false);
    }
    auto* clear = new QPushButton(QStringLiteral("Wyczyść wynik"));
    page->_clear = clear;
    connect(clear, &QPushButton::clicked, this, [this] { _clear_results(); });
    buttons->addWidget(clear);
    buttons->addStretch();
    layout->addLayout(buttons);

    page->_table = new ResultTable({QStringLiteral("Poziom"), QStringLiteral("Kod diagnostyczny"),
                                    QStringLiteral("Obszar"), QStringLiteral("Ocena")});
    // The selected row decides whose copy the preview opens, so a new selection can switch the
    // button. If the second of two documents has no copy, selecting one of its rows disables it.
    if (repair)
        connect(page->_table, &QTableWidget::itemSelectionChanged, this, [this] { _update_preview_buttons(); });
    QHeaderView* header = page->_table->horizontalHeader();
    for (int column = 0; column < 3; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // The last column takes the width the other three leave. The column numbers here and in the
    // loop follow the order of the headings given to the table.
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    layout->addWidget(page->_table, 1);

    page->_stage = new QLabel(QStringLiteral("Gotowy"));
    page->_stage->setObjectName("Stage");
    // A stage text naming a document with a very long name is cut off; it never widens the window.
    page->_stage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(page->_stage);

    page->_progress = new QProgressBar;
    // The bar counts in percent, as the worker reports its stages. _start sets it to 1, _done to
    // 100, and a failure or a clearing puts it back to 0.
    page->_progress->setRange(0, 100);
    page->_progress->setValue(0);
    layout->addWidget(page->_progress);

    page->_log = new QPlainTextEdit;
    page->_log->setReadOnly(true);
    page->_log->setMaximumHeight(115);
    page->_log->setPlaceholderText(QStringLiteral("Podsumowanie przebiegu analizy..."));
    // A drop on the summary goes to the page's target, and Tab leaves the summary.
    page->_log->setAcceptDrops(false);
    // The viewport is a widget of its own and lies nearest under the pointer, so for a drag to
    // pass on to the page it must take no drops itself.
    page->_log->viewport()->setAcceptDrops(false);
    page->_log->setTabChangesFocus(true);
    layout->addWidget(page->_log);
    return page;
}

QWidget* MainWindow::_make_about()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(34, 30, 34, 30);

    auto* title = new QLabel(QStringLiteral("POMOC / O PROGRAMIE"));
    title->setObjectName("Title");
    layout->addWidget(title);

    // The build settings are escaped: a maker name with "&" or "<" shows as written.
    const QString author = QString::fromUtf8(AUTHOR).toHtmlEscaped();
    const QString email = QString::fromUtf8(AUTHOR_EMAIL).toHtmlEscaped();
    // The text is shown as rich text, so the inserted values are escaped first. Each piece fills
    // its own markers before the pieces are joined, so a "%1" inside one value cannot catch the
    // next value.
    const QString text =
        QStringLiteral("<b>%1 %2</b><br>")
            .arg(QString::fromUtf8(APP_NAME).toHtmlEscaped(),
                 QString::fromUtf8(APP_VERSION).toHtmlEscaped()) +
        QStringLiteral("<b>Data wersji:</b> %1<br><br>").arg(QString::fromUtf8(APP_DATE).toHtmlEscaped()) +
        QStringLiteral("<b>Autor:</b> %1<br>").arg(author) +
        QStringLiteral("<b>Kontakt:</b> %1<br><br>").arg(email) +
        QStringLiteral(
            "<b>Prywatność:</b> dokumenty są analizowane i naprawiane lokalnie. Program nie "
            "wymaga wysyłania plików Excel ani Word na serwer, do chmury lub do zewnętrznej "
            "usługi naprawczej.<br><br>") +
        QStringLiteral(
            "<b>Zakres diagnostyki:</b> integralność OOXML/ZIP, XML, relacje, kluczowe części "
            "pakietu, Excel: arkusze, filtry, zamrożenia, zakresy, style, tabele, walidacje, "
            "formatowanie warunkowe, formuły, pivoty, wykresy i elementy zewnętrzne; Word: "
            "struktura dokumentu, relacje, style, ustawienia, komentarze, nagłówki, stopki, "
            "media i śledzenie zmian.<br><br>") +
        QStringLiteral(
            "<b>Bezpieczeństwo informacji:</b> ekran analizy przedstawia kategorie problemów i "
            "ocenę stanu dokumentu, ale celowo nie publikuje technicznej procedury naprawczej "
            "ani instrukcji modyfikacji wewnętrznych plików OOXML.");
    auto* info = new QLabel(text);
    info->setObjectName("Hint");
    info->setTextFormat(Qt::RichText);
    info->setWordWrap(true);
    info->setMaximumWidth(880);
    layout->addWidget(info);
    layout->addStretch();
    return page;
}

// Null while the help page is shown; _clear_results and _start do nothing then.
WorkPage* MainWindow::_current_work_page() const { return qobject_cast<WorkPage*>(pages->currentWidget()); }

// Stays true for a moment after the worker has reported its end, until the thread itself has
// stopped. A follow-up therefore cannot be started straight from _done without asking this first.
bool MainWindow::operation_running() const { return thread && thread->isRunning(); }

// Guards the dialog, drops, the command line's documents and the clearing of results. When it
// returns true the user has already been told why, so the caller just returns.
bool MainWindow::_refuse_while_running()
{
    if (!operation_running()) return false;
    _notify(QStringLiteral("Trwa już operacja na dokumentach. Poczekaj na jej zakończenie."));
    return true;
}

// Shows one notice at a time: an earlier one is closed first. The box is opened rather than
// executed, so the call returns at once, which closeEvent needs in order to finish. The box
// deletes itself when closed, so `_notice` is tested before each use.
void MainWindow::_notify(const QString& text)
{
    if (_notice) _notice->close();
    auto* box = new QMessageBox(QMessageBox::Information, APP_NAME, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    _notice = box;
    box->open();
}

void MainWindow::_choose_files(bool repair, bool batch)
{
    // The mode must be passed as a QString. A plain "repair" would convert to bool more readily
    // than to QString, so the call would pick this same overload again, with `repair` true.
    _choose_files(repair ? QStringLiteral("repair") : QStringLiteral("analyze"), batch);
}

void MainWindow::_choose_files(const QString& mode, bool batch)
{
    // Asked before the dialog opens, so that nobody picks files for an operation that would then
    // be refused.
    if (_refuse_while_running()) return;
    QStringList result;
    if (batch) {
        result = QFileDialog::getOpenFileNames(this, QStringLiteral("Wybierz dokumenty"), QString(),
                                               QString::fromLatin1(NAME_FILTER));
    } else {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Wybierz dokument"), QString(),
                                                          QString::fromLatin1(NAME_FILTER));
        if (!path.isEmpty()) result << path;
    }
    // A cancelled dialog is no error: nothing was chosen, so nothing starts.
    if (result.isEmpty()) return;
    _accept_files(result, mode);
}

void MainWindow::_accept_files(const QStringList& paths, bool repair)
{
    _accept_files(paths, repair ? QStringLiteral("repair") : QStringLiteral("analyze"));
}

void MainWindow::_accept_files(const QStringList& paths, const QString& mode)
{
    // Asked here as well because drops arrive without passing through _choose_files, and because
    // the file dialog runs an event loop in which a queued drop can have started an operation.
    if (_refuse_while_running()) return;
    const Intake intake = take_in(paths);
    // Returns before _start, so the page keeps the results of its previous run. The notes, if
    // there are some, tell what a folder held or why a file was left out.
    if (intake.documents.isEmpty()) {
        QMessageBox::warning(this, APP_NAME,
                             intake.notes.isEmpty()
                                 ? NO_FILE
                                 : NO_FILE + QStringLiteral("\n\n") + intake.notes.join(QLatin1Char('\n')));
        return;
    }
    // _start comes before the notes: it clears the summary, which would wipe them, and sets the
    // `operation.page` that the next line writes to.
    _start(mode, intake.documents);
    for (const QString& note : intake.notes) operation.page->_log->appendPlainText(note);
}

void MainWindow::open_documents(const QStringList& paths)
{
    // The page is made current before anything else, since _clear_results works on the current
    // page. Unlike _accept_files, this method opens no box when there is nothing to analyse: the
    // message goes to the summary in place of the old results, and the notes follow it.
    WorkPage* page = qobject_cast<WorkPage*>(pages->widget(0));
    pages->setCurrentWidget(page);
    if (_refuse_while_running()) return;
    const Intake intake = take_in(paths);
    if (intake.documents.isEmpty()) {
        _clear_results();
        page->_log->appendPlainText(NO_FILE);
    } else {
        _start(QStringLiteral("analyze"), intake.documents, page);
    }
    for (const QString& note : intake.notes) page->_log->appendPlainText(note);
}

void MainWindow::_clear_results()
{
    WorkPage* page = _current_work_page();
    if (!page || _refuse_while_running()) return;
    page->_table->setRowCount(0);
    page->_log->clear();
    page->_progress->setValue(0);
    page->_stage->setText(QStringLiteral("Gotowy"));
    // The copies go together with the rows: _preview_document turns a table row into an index into
    // this list, so neither may outlast the other.
    page->_copies.clear();
    _update_preview_buttons();
}

// Prepares the page, then builds and starts the worker and its thread. A null `page` means the one
// now shown; follow-up runs pass their own, as the user may have turned to another page meanwhile.
// With no page, or with an operation still running, it returns without a word and leaves
// everything as it was.
void MainWindow::_start(const QString& mode, const QStringList& paths, WorkPage* page, const QString& output_dir)
{
    if (!page) page = _current_work_page();
    // One operation at a time: the intake refuses a second one before it gets here.
    if (!page || operation_running()) return;

    page->_table->setRowCount(0);
    page->_log->clear();
    page->_copies.clear();
    // Previews are stored under a document's index within its run, so one left over would be
    // matched with a document of the new run that has the same index.
    _previews.clear();
    page->_progress->setValue(1);
    page->_stage->setText(QStringLiteral("Przygotowanie operacji"));
    page->_log->appendPlainText(QStringLiteral("Wybrano %1 plik(ów).").arg(paths.size()));
    if (mode == QLatin1String("analyze"))
        page->_log->appendPlainText(QStringLiteral("Analiza jest bezpłatna i nie modyfikuje dokumentu."));
    if (mode == QLatin1String("salvage"))
        page->_log->appendPlainText(
            QStringLiteral("Ocalanie danych zapisuje oddzielną kopię i nie zmienia oryginału."));
    if (mode == QLatin1String("export"))
        page->_log->appendPlainText(
            QStringLiteral("Eksport danych zapisuje oddzielne pliki CSV lub tekstowe i nie zmienia oryginału."));
    if (!output_dir.isEmpty())
        page->_log->appendPlainText(QStringLiteral("Pliki zostaną zapisane w folderze: %1").arg(output_dir));
    // Assigning the whole structure also empties `exports` and `refused`, which the worker's
    // signals fill during the run.
    operation = {page, mode, paths, output_dir};

    auto* new_thread = new QThread(this);
    auto* new_worker = new Worker(mode, paths, timing, output_dir);
    // The worker was made without a parent, because an object that has one cannot be moved to
    // another thread. From here on its slots run on the new thread.
    new_worker->moveToThread(new_thread);
    thread = new_thread;
    worker = new_worker;

    // The connections are made before the thread starts, so no signal is missed. Since the worker
    // lives on the other thread, its signals to the window are queued: the handlers run on the
    // window's thread and may touch widgets. They arrive in the order sent, so what the worker
    // sends before `done` is in place when _done reads it.
    connect(new_thread, &QThread::started, new_worker, &Worker::run);
    connect(new_worker, &Worker::stage, this, &MainWindow::_stage);
    connect(new_worker, &Worker::done, this, &MainWindow::_done);
    connect(new_worker, &Worker::failed, this, &MainWindow::_failed);
    // Passing `this` as the context makes the lambda run on the window's thread. Without a context
    // it would run on the worker's and write to `operation` while the window may be reading it.
    connect(new_worker, &Worker::exported, this,
            [this](const ExportList& results) { operation.exports = results; });
    connect(new_worker, &Worker::folder_refused, this, [this](int document) { operation.refused << document; });
    connect(new_worker, &Worker::previewed, this, &MainWindow::_previewed);
    connect(new_worker, &Worker::done, new_thread, &QThread::quit);
    connect(new_worker, &Worker::failed, new_thread, &QThread::quit);
    // Both go once the thread has finished: the worker on its own thread as that thread ends,
    // the thread object on the window's thread afterwards.
    connect(new_thread, &QThread::finished, new_worker, &QObject::deleteLater);
    connect(new_thread, &QThread::finished, new_thread, &QObject::deleteLater);
    connect(new_thread, &QThread::finished, this, &MainWindow::_after_operation);

    new_thread->start();
    // Called after the start, when operation_running is true, so it disables the preview on every
    // work page that has one.
    _update_preview_buttons();
}

void MainWindow::_stage(int pct, const QString& text)
{
    WorkPage* page = operation.page;
    if (!page) return;
    // A percentage of 0 changes the text and leaves the bar where it stood.
    if (pct > 0) page->_progress->setValue(pct);
    page->_stage->setText(text);
}

// Fills the table, the summary and, except for an analysis, the page's copies from the reports,
// for _done and for a run broken off in _failed. The index i ties things together: reports,
// `operation.paths`, `errors` and `_previews` are matched by it. A document with an error is
// counted in `failures` and stays out of the returned tally, so _done can add the two without
// counting it twice.
ResultTally MainWindow::_show_reports(WorkPage* page, const ReportList& reports, const QStringList& errors,
                                      size_t& failures)
{
    ResultTable* table = page->_table;
    // True for a salvage too: it stands for a run that may write a copy. An export does not come
    // through this method.
    const bool repair = operation.mode != QLatin1String("analyze");
    const bool salvage = operation.mode == QLatin1String("salvage");
    // Only a run over several documents names them; one document shows its rows alone.
    const bool several = operation.paths.size() > 1;
    ResultTally tally;
    failures = 0;
    for (qsizetype i = 0; i < reports.size(); ++i) {
        const RepairReport& report = reports[i];
        // Reading with value() allows for short lists. A missing path falls back to the report's
        // own, and past the end of `errors` it gives an empty string, meaning no error, so _failed
        // can pass an empty list.
        const QString source = operation.paths.value(i, path_of(report.source));
        const QString name = QFileInfo(source).fileName();
        const auto known = _previews.constFind(int(i));
        const DocumentPreview* preview = known == _previews.cend() ? nullptr : &*known;
        // Failed documents get an entry as well, with an empty path, so that the position in
        // `_copies` stays the document's index. The preview is stored by value because _start
        // empties `_previews`.
        if (repair)
            page->_copies.append({source, errors.value(i).isEmpty() ? path_of(report.output_path) : QString(),
                                  preview ? std::optional<DocumentPreview>(*preview) : std::nullopt});
        // Added ahead of the document's results, and for a failed document too, because
        // _preview_document counts these rows to tell which document a row belongs to.
        if (several) table->add_document_row(name, source);
        // A row's tooltip names its document and the fact behind the row's stock words.
        const QString document = QStringLiteral("Dokument: %1\n").arg(source);
        const auto named = [&](const QString& line) {
            return several ? QStringLiteral("%1: %2").arg(name, line) : line;
        };

        // A document the engine failed on has its failure alone, and the run went on without it.
        if (const QString error = text_of(errors.value(i).toStdString()); !error.isEmpty()) {
            show_failure(page, name, document, error);
            ++failures;
            continue;
        }

        for (const ResultRow& row : result_rows(report, salvage))
            table->add_result_row(
                {text_of(row.severity), text_of(row.code), text_of(row.area), text_of(row.assessment)},
                document + text_of(row.detail.empty() ? row.assessment : row.detail), row.action);

        const QString output = path_of(report.output_path);
        // At most one of these lines is written per document. The salvage cases come first, so the
        // later ones speak of a NAPRAWIONY file for a repair only. An analysis whose report names
        // no output path matches none of them.
        if (salvage && !report.output_path.empty())
            page->_log->appendPlainText(
                report.success ? QStringLiteral("Ocalona kopia: %1").arg(output)
                               : QStringLiteral("Ocalona kopia z krytycznymi problemami: %1").arg(output));
        else if (salvage)
            page->_log->appendPlainText(QStringLiteral("Nie utworzono ocalonej kopii: %1").arg(source));
        else if (!report.output_path.empty() && report.success)
            page->_log->appendPlainText(QStringLiteral("Naprawiony plik: %1").arg(output));
        else if (!report.output_path.empty())
            page->_log->appendPlainText(
                QStringLiteral("Plik NAPRAWIONY z krytycznymi problemami: %1").arg(output));
        else if (repair)
            page->_log->appendPlainText(QStringLiteral("Nie utworzono pliku NAPRAWIONY: %1").arg(source));
        // What the salvage could not keep whole, in the actions' own words.
        if (salvage)
            for (const Action& action : report.actions) {
                // An action of another kind adds no line to the summary here.
                const ActionKind kind = action_kind(action);
                if (kind == ActionKind::loss)
                    page->_log->appendPlainText(
                        named(QStringLiteral("Utrata danych: %1").arg(text_of(action_text(action)))));
                else if (kind == ActionKind::unconfirmed)
                    page->_log->appendPlainText(
                        named(QStringLiteral("Do sprawdzenia: %1").arg(text_of(action_text(action)))));
            }
        // The same losses as a user notices them in the copy.
        if (salvage)
            for (const std::string& line : salvage_loss_lines(report, preview))
                page->_log->appendPlainText(named(QStringLiteral("Skutek ocalania: %1").arg(text_of(line))));
        // What the file is, or why nothing came of it, in the engine's plain words; a run over
        // several documents names the document.
        for (const std::string& line : verdict_lines(report))
            page->_log->appendPlainText(named(text_of(line)));
        tally.add(report, repair);
    }
    return tally;
}

// Ends a run that went through to its end: results first, then the closing box, then the offers,
// and last the waiting follow-up or close. The order matters because the offers still read
// `operation`, which a follow-up replaces.
void MainWindow::_done(const ReportList& reports, double elapsed, const QStringList& errors)
{
    WorkPage* page = operation.page;
    if (!page) return;
    // A message box runs the window's events while it is open, so the thread can end and its
    // finished signal can call _after_operation in the middle of this method. While the flag is
    // set, that call neither starts a follow-up nor closes the window under the box.
    _showing_end = true;
    page->_progress->setValue(100);
    page->_stage->setText(
        QStringLiteral("Zakończono · czas operacji %1 s").arg(QString::number(elapsed, 'f', 1)));

    if (_notice && operation.mode == QLatin1String("export")) _notice->close();
    if (operation.mode == QLatin1String("export")) {
        _show_exports(page, errors, true);
        // No offer is made when the window is waiting to close, since _after_operation would drop
        // the follow-up anyway.
        if (!_close_pending) _offer_other_folder();
        _showing_end = false;
        _after_operation();
        return;
    }

    size_t failures = 0;
    const ResultTally tally = _show_reports(page, reports, errors, failures);
    const bool salvage = operation.mode == QLatin1String("salvage");
    const size_t repairs = tally.repairs();
    const size_t documents = repairs + failures;
    const bool all_sound = tally.sound == repairs && failures == 0;
    const QString counts =
        salvage ? QStringLiteral(
                      "Ocalone kopie bez krytycznych problemów: %1, z krytycznymi problemami: %2; "
                      "dokumenty bez ocalonej kopii: %3.")
                : QStringLiteral(
                      "Pliki NAPRAWIONY bez krytycznych problemów: %1, z krytycznymi problemami: %2; "
                      "dokumenty bez pliku NAPRAWIONY: %3.");
    // Left out when the copies are all sound, where the final line is enough. Failed documents are
    // in none of the three numbers, because _show_reports keeps them out of the tally; the line
    // after this one counts them.
    if (repairs > 1 && tally.sound != repairs)
        page->_log->appendPlainText(counts.arg(tally.sound).arg(tally.flawed).arg(tally.no_copy));
    if (failures > 0)
        page->_log->appendPlainText(QStringLiteral("Dokumenty, których nie udało się przetworzyć: %1 z %2.")
                                        .arg(failures)
                                        .arg(reports.size()));
    page->_log->appendPlainText(text_of(summary_line(tally)));

    // The closing box of a repair or a salvage, whatever page is shown; a notice still shown
    // goes first. An analysis shows one only when a document could not be processed.
    if (_notice) _notice->close();
    // Ends with its own line break and is empty without failures, so the box texts, which put it
    // between two line breaks, have exactly one blank line before their last sentence in both
    // cases.
    const QString failed_line =
        failures > 0 ? QStringLiteral("Dokumenty, których nie udało się przetworzyć: %1.\n").arg(failures)
                     : QString();
    if (documents > 0 && all_sound) {
        QMessageBox::information(this, APP_NAME, salvage ? SALVAGED_BOX : REPAIRED_BOX);
    } else if (documents == 1) {
        if (salvage)
            QMessageBox::warning(this, APP_NAME, tally.flawed ? SALVAGED_FLAWED_BOX : NOT_SALVAGED_BOX);
        else
            QMessageBox::warning(this, APP_NAME, tally.flawed ? FLAWED_BOX : NO_COPY_BOX);
    } else if (documents > 1 && salvage) {
        QMessageBox::warning(this, APP_NAME,
                             QStringLiteral("Ocalanie zakończone z problemami.\n\n"
                                            "Ocalone kopie bez krytycznych problemów: %1.\n"
                                            "Ocalone kopie z krytycznymi problemami: %2.\n"
                                            "Dokumenty bez ocalonej kopii: %3.\n%4\n"
                                            "Oryginały nie zostały zmienione.")
                                 .arg(tally.sound)
                                 .arg(tally.flawed)
                                 .arg(tally.no_copy)
                                 .arg(failed_line));
    } else if (documents > 1) {
        QMessageBox::warning(this, APP_NAME,
                             QStringLiteral("Naprawa zakończona z problemami.\n\n"
                                            "Pliki NAPRAWIONY bez krytycznych problemów: %1.\n"
                                            "Pliki NAPRAWIONY z krytycznymi problemami: %2.\n"
                                            "Dokumenty bez pliku NAPRAWIONY: %3.\n%4\n"
                                            "Oryginały nie zostały nadpisane.")
                                 .arg(tally.sound)
                                 .arg(tally.flawed)
                                 .arg(tally.no_copy)
                                 .arg(failed_line));
    } else if (failures > 0) {
        QMessageBox::warning(this, APP_NAME,
                             QStringLiteral("Analiza zakończona z problemami.\n\n"
                                            "Dokumenty, których nie udało się przetworzyć: %1 z %2.")
                                 .arg(failures)
                                 .arg(reports.size()));
    } else if (_close_pending && operation.mode == QLatin1String("analyze")) {
        QMessageBox::information(this, APP_NAME, ANALYSED_BOX);
    }
    // The results of an analysis stay in the window until it is closed again.
    if (operation.mode == QLatin1String("analyze")) _close_pending = false;
    if (!_close_pending) _offer_other_folder();
    if (operation.mode == QLatin1String("repair") && !_close_pending) _offer_salvage(reports, errors);
    // The flag is lowered first, as _after_operation holds back while it is set. The call is made
    // by hand because the thread's finished signal may have come, and been passed over, while a
    // box was open. If the thread still runs, that signal brings the next call.
    _showing_end = false;
    _after_operation();
}

// Shows `operation.exports` in the table and the summary, with the same matching by index as in
// _show_reports. _failed passes false for `closing_box` because it shows an error box of its own.
void MainWindow::_show_exports(WorkPage* page, const QStringList& errors, bool closing_box)
{
    ResultTable* table = page->_table;
    const bool several = operation.paths.size() > 1;
    size_t files = 0;
    size_t losses = 0;
    size_t failures = 0;
    size_t without_files = 0;  // documents finished with no file written
    for (qsizetype i = 0; i < operation.exports.size(); ++i) {
        const ExportResult& result = operation.exports[i];
        const QString source = operation.paths.value(i, path_of(result.source));
        const QString name = QFileInfo(source).fileName();
        if (several) table->add_document_row(name, source);
        const QString document = QStringLiteral("Dokument: %1\n").arg(source);
        if (const QString error = text_of(errors.value(i).toStdString()); !error.isEmpty()) {
            show_failure(page, name, document, error);
            ++failures;
            continue;
        }
        for (const ExportedFile& file : result.files) {
            const QString path = path_of(file.path);
            const QString written = QFileInfo(path).fileName();
            // A file without a sheet is the text of a document: its `rows` count paragraphs, and
            // no number of cells is shown.
            const QString assessment =
                file.sheet ? QStringLiteral("Zapisano plik %1: wierszy: %2, komórek: %3")
                                 .arg(written)
                                 .arg(file.rows)
                                 .arg(file.cells)
                           : QStringLiteral("Zapisano plik %1: akapitów: %2").arg(written).arg(file.rows);
            const QString area =
                file.sheet ? QStringLiteral("Arkusz „%1”").arg(text_of(*file.sheet)) : QStringLiteral("Dokument");
            table->add_result_row({QStringLiteral("INFO"), QStringLiteral("EXPORTED_FILE"), area, assessment},
                                  document + path);
            page->_log->appendPlainText(
                file.sheet ? QStringLiteral("Zapisano plik: %1 (wierszy: %2)").arg(path).arg(file.rows)
                           : QStringLiteral("Zapisano plik: %1 (akapitów: %2)").arg(path).arg(file.rows));
        }
        for (const ExportLoss& loss : result.lost) {
            const QString text = text_of(export_loss_text(loss));
            // A loss tied to no part of the document is shown under the area "Dokument". Its text
            // serves as both the assessment and the tooltip's detail.
            table->add_result_row({QStringLiteral("WARNING"), text_of(export_loss_code(loss.type)),
                                   loss.part.empty() ? QStringLiteral("Dokument") : text_of(loss.part), text},
                                  document + text, ActionKind::loss);
            page->_log->appendPlainText(several ? QStringLiteral("%1: Utrata danych: %2").arg(name, text)
                                                : QStringLiteral("Utrata danych: %1").arg(text));
        }
        files += result.files.size();
        losses += result.lost.size();
        // Failed documents do not get here, so this counts those that finished and yet wrote
        // nothing. It keeps the box honest: if one of three documents wrote no file and reported
        // no loss, the user still gets the warning.
        if (result.files.empty()) ++without_files;
    }
    if (failures > 0)
        page->_log->appendPlainText(QStringLiteral("Dokumenty, których nie udało się przetworzyć: %1 z %2.")
                                        .arg(failures)
                                        .arg(operation.exports.size()));
    page->_log->appendPlainText(
        QStringLiteral("Podsumowanie: zapisane pliki z danymi: %1, utraty danych: %2.").arg(files).arg(losses));
    if (!closing_box) return;
    // Tested first, because the box for losses says that files were written. A run without results
    // ends here too.
    if (files == 0)
        QMessageBox::warning(this, APP_NAME, NOT_EXPORTED_BOX);
    else if (losses > 0 || failures > 0 || without_files > 0)
        QMessageBox::warning(this, APP_NAME, EXPORTED_WITH_LOSSES_BOX);
    else
        QMessageBox::information(this, APP_NAME, EXPORTED_BOX);
}

// Offers to repeat the run in another folder for the documents whose own folder the worker
// reported as refused. The new run has the same mode but just those documents, renumbered from 0:
// with three paths and document 1 refused, `_pending` holds one path. An index outside the list is
// skipped. Answering no, or cancelling the folder dialog, leaves `_pending` untouched.
void MainWindow::_offer_other_folder()
{
    QStringList paths;
    QStringList names;
    for (int document : operation.refused) {
        if (document < 0 || document >= operation.paths.size()) continue;
        paths << operation.paths[document];
        names << QFileInfo(operation.paths[document]).fileName();
    }
    if (paths.isEmpty()) return;
    const QString files = operation.mode == QLatin1String("export")    ? QStringLiteral("pliki z danymi")
                          : operation.mode == QLatin1String("salvage") ? QStringLiteral("ocaloną kopię i kopię zapasową")
                                                                       : QStringLiteral("plik NAPRAWIONY i kopię zapasową");
    const QString where =
        paths.size() == 1
            ? QStringLiteral("Nie można zapisać plików w folderze dokumentu %1: brak uprawnień do zapisu albo "
                             "nośnik tylko do odczytu.")
                  .arg(names[0])
            : QStringLiteral("Nie można zapisać plików w folderach tych dokumentów: brak uprawnień do zapisu "
                             "albo nośnik tylko do odczytu:\n%1")
                  .arg(names.join(QLatin1Char('\n')));
    const auto answer = QMessageBox::question(
        this, APP_NAME,
        QStringLiteral("%1\n\nWybrać inny folder i zapisać tam %2? Oryginał nie zostanie zmieniony.").arg(where, files),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return;
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Wybierz folder na zapisywane pliki"));
    if (folder.isEmpty()) return;
    // Started once this operation's thread has ended, which it may not have yet.
    _pending = {operation.page, operation.mode, paths, folder};
}

// After a repair, picks the documents worth a salvage: the engine must say that one may rebuild
// the file, and the repair must have left no copy, a copy with critical problems, or one of the
// two findings tested below. Documents the engine failed on are left out. The answer No is
// preselected, so Enter alone starts nothing.
void MainWindow::_offer_salvage(const ReportList& reports, const QStringList& errors)
{
    QStringList paths;
    QStringList names;
    for (qsizetype i = 0; i < reports.size() && i < operation.paths.size(); ++i) {
        const RepairReport& report = reports[i];
        if (!errors.value(i).isEmpty() || !engine_.salvage_may_rebuild(report)) continue;
        if (report.output_path.empty() || !report.success || has_finding(report, "FILE_CUT_SHORT") ||
            has_finding(report, "ZIP_DAMAGED")) {
            paths << operation.paths[i];
            names << QFileInfo(operation.paths[i]).fileName();
        }
    }
    if (paths.isEmpty()) return;
    // The second argument tells of the repair, not of the list: one document picked out of a
    // repair of five is named in the question, while the sole document of a repair is not.
    const auto answer =
        QMessageBox::question(this, APP_NAME, salvage_question(names, operation.paths.size() > 1),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // Started once the repair's thread has ended, which it may not have yet.
    _pending = {operation.page, QStringLiteral("salvage"), paths};
}

// Called by the thread's finished signal and at the end of _done and _failed, in whichever order
// these come. The call that finds the thread ended and the boxes closed does the work; a call too
// early does nothing but refresh the buttons.
void MainWindow::_after_operation()
{
    _update_preview_buttons();
    // A window that is waiting to close starts nothing more.
    if (_close_pending) _pending = {};
    if (_pending.page && !_showing_end && !operation_running()) {
        // Taken out of `_pending` before the start, so that a later call finds it empty and cannot
        // start the same run twice.
        const Operation next = std::exchange(_pending, {});
        _start(next.mode, next.paths, next.page, next.output_dir);
        return;
    }
    _close_if_pending();
}

// Ends a run that broke off as a whole, unlike the failure of one document, which reaches _done
// through `errors`. `document` is the index of the file the run stopped at, or negative when it
// stopped at none.
void MainWindow::_failed(const QString& msg, const ReportList& finished, int document)
{
    _showing_end = true;
    if (WorkPage* page = operation.page) {
        page->_progress->setValue(0);
        page->_stage->setText(QStringLiteral("Operacja przerwana"));
        // What was done before the failure stays shown: its rows and its files.
        if (operation.mode == QLatin1String("export")) {
            _show_exports(page, {}, false);
        } else {
            size_t failures = 0;
            _show_reports(page, finished, {}, failures);
        }
        const qsizetype count = operation.paths.size();
        if (count > 1 && document >= 0 && document < count)
            page->_log->appendPlainText(
                QStringLiteral("Operację przerwano na pliku: %1").arg(operation.paths[document]));
        page->_log->appendPlainText(QStringLiteral("BŁĄD: %1").arg(text_of(msg.toStdString())));
        // What is left once the finished documents and the one that failed are taken off. With
        // five documents, two finished and a failure at index 2, that is 5 - 2 - 1 = 2; with a
        // negative index nothing is taken off for the failure.
        const qsizetype skipped = count - finished.size() - (document >= 0 ? 1 : 0);
        if (skipped > 0)
            page->_log->appendPlainText(
                QStringLiteral("Nie przetworzono pozostałych plików: %1.").arg(skipped));
    }
    if (_notice) _notice->close();
    QMessageBox::critical(this, APP_NAME, text_of(msg.toStdString()));
    if (operation.mode == QLatin1String("analyze")) _close_pending = false;
    if (!_close_pending) _offer_other_folder();
    _showing_end = false;
    _after_operation();
}

// Kept until _show_reports looks it up by the same index; a second preview for a document replaces
// the first.
void MainWindow::_previewed(int document, const DocumentPreview& preview) { _previews.insert(document, preview); }

// Gives the index of the document whose copy the preview would open, or -1 when there is none.
// Without a selection it is the first document with a copy. With a single entry in `_copies`, a
// selected row means document 0. Otherwise the document rows from the top down to the first
// selected row are counted: with document rows at 0 and 4 and row 5 selected, the count goes from
// -1 to 1. A selected document without a copy gives -1, not the next one that has a copy.
int MainWindow::_preview_document(const WorkPage* page) const
{
    const QModelIndexList selected = page->_table->selectionModel()->selectedRows();
    int document = -1;
    if (!selected.isEmpty() && page->_copies.size() == 1) {
        document = 0;
    } else if (!selected.isEmpty()) {
        int first = selected.front().row();
        // The selection need not be listed in row order, so the topmost row is searched for.
        for (const QModelIndex& index : selected) first = std::min(first, index.row());
        // The rows of a run over several documents follow each document's own row.
        for (int row = 0; row <= first; ++row)
            if (page->_table->is_document_row(row)) ++document;
    } else {
        for (qsizetype i = 0; i < page->_copies.size() && document < 0; ++i)
            if (!page->_copies[i].copy.isEmpty()) document = int(i);
    }
    if (document < 0 || document >= page->_copies.size() || page->_copies[document].copy.isEmpty()) return -1;
    return document;
}

void MainWindow::_open_preview(WorkPage* page)
{
    const int document = _preview_document(page);
    // The same two conditions that enable the button, asked again at the click.
    if (document < 0 || operation_running()) return;
    const ResultCopy& copy = page->_copies[document];
    auto* dialog = new PreviewDialog(copy.copy, copy.preview, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// Has to be called after a change to what it reads: the start or end of a run, cleared results, a
// new selection. It goes over the whole stack because a running operation blocks the preview on
// the other pages too.
void MainWindow::_update_preview_buttons()
{
    const bool running = operation_running();
    for (int index = 0; index < pages->count(); ++index)
        if (auto* page = qobject_cast<WorkPage*>(pages->widget(index)); page && page->_preview)
            page->_preview->setEnabled(!running && _preview_document(page) >= 0);
}

void MainWindow::_close_if_pending()
{
    // close() goes through closeEvent again, which lets the window go now that no operation runs.
    if (_close_pending && !_showing_end && !operation_running()) close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (operation_running()) {
        // The refusal keeps the window open, and the flag remembers the request. After a repair,
        // salvage or export, _after_operation then closes the window; after an analysis, _done and
        // _failed clear the flag so that the results stay in view.
        event->ignore();
        _close_pending = true;
        _notify(operation.mode == QLatin1String("analyze")
                    ? QStringLiteral("Trwa analiza dokumentów. Po jej zakończeniu okno pokaże wyniki; "
                                     "zamknij je ponownie, gdy je przejrzysz.")
                    : QStringLiteral("Trwa operacja na dokumentach. Okno zostanie zamknięte po jej zakończeniu."));
        return;
    }
    if (_notice) _notice->close();
    QMainWindow::closeEvent(event);
}

}  // namespace ostrevo
