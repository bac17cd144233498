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

#include "app/build_settings.h"
#include "app/drop_area.h"
#include "app/style.h"
#include "engine/report.h"
#include "presentation/app_info.h"
#include "presentation/presentation.h"

namespace ostrevo {

namespace {

const char* const NAME_FILTER = "Office OOXML (*.xlsx *.xlsm *.xltx *.xltm *.docx *.docm *.dotx *.dotm)";

// True when the path's suffix, lower-cased, is a supported one. The suffix is the last
// component from its last dot on, unless that dot is the component's first or last character.
bool supported_path(const QString& path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) return false;
    return SUPPORTED.count(name.mid(dot).toLower().toStdString()) > 0;
}

QString text_of(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

MainWindow::MainWindow()
{
    qRegisterMetaType<ostrevo::ReportList>("ostrevo::ReportList");
    setWindowTitle(QStringLiteral("%1 %2").arg(APP_NAME, APP_VERSION));
    resize(1240, 800);
    setMinimumSize(1020, 680);
    setStyleSheet(STYLE);
    _build_ui();
}

MainWindow::~MainWindow()
{
    if (thread && thread->isRunning()) {
        thread->quit();  // takes effect once `run` has returned
        thread->wait();
    }
}

QPushButton* MainWindow::_nav(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setMinimumHeight(44);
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

    pages = new QStackedWidget;
    pages->addWidget(_make_work_page(QStringLiteral("DARMOWA ANALIZA DOKUMENTU"),
                                     QStringLiteral("Pełna diagnostyka struktury dokumentu."), false, false));
    pages->addWidget(_make_work_page(QStringLiteral("NAPRAWA DOKUMENTU"),
                                     QStringLiteral("Program zapisuje tylko oddzielny plik NAPRAWIONY."),
                                     true, false));
    pages->addWidget(_make_work_page(QStringLiteral("NAPRAWA WIELU PLIKÓW"), QString(), true, true));
    pages->addWidget(_make_about());
    root->addWidget(pages, 1);

    connect(btn_analyze, &QPushButton::clicked, this, [this] { pages->setCurrentIndex(0); });
    connect(btn_repair, &QPushButton::clicked, this, [this] { pages->setCurrentIndex(1); });
    connect(btn_batch, &QPushButton::clicked, this, [this] { pages->setCurrentIndex(2); });
    connect(btn_about, &QPushButton::clicked, this, [this] { pages->setCurrentIndex(3); });
    pages->setCurrentIndex(0);

    setCentralWidget(central);
}

WorkPage* MainWindow::_make_work_page(const QString& title, const QString& hint, bool repair, bool batch)
{
    auto* page = new WorkPage;
    page->_repair = repair;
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
    auto* clear = new QPushButton(QStringLiteral("Wyczyść wynik"));
    connect(clear, &QPushButton::clicked, this, [this] { _clear_results(); });
    buttons->addWidget(clear);
    buttons->addStretch();
    layout->addLayout(buttons);

    page->_table = new QTableWidget(0, 4);
    page->_table->setHorizontalHeaderLabels({QStringLiteral("Poziom"), QStringLiteral("Kod diagnostyczny"),
                                             QStringLiteral("Obszar"), QStringLiteral("Ocena")});
    QHeaderView* header = page->_table->horizontalHeader();
    for (int column = 0; column < 3; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    layout->addWidget(page->_table, 1);

    page->_stage = new QLabel(QStringLiteral("Gotowy"));
    page->_stage->setObjectName("Stage");
    layout->addWidget(page->_stage);

    page->_progress = new QProgressBar;
    page->_progress->setRange(0, 100);
    page->_progress->setValue(0);
    layout->addWidget(page->_progress);

    page->_log = new QPlainTextEdit;
    page->_log->setReadOnly(true);
    page->_log->setMaximumHeight(115);
    page->_log->setPlaceholderText(QStringLiteral("Podsumowanie przebiegu analizy..."));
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

WorkPage* MainWindow::_current_work_page() const { return qobject_cast<WorkPage*>(pages->currentWidget()); }

bool MainWindow::operation_running() const { return thread && thread->isRunning(); }

bool MainWindow::_refuse_while_running()
{
    if (!operation_running()) return false;
    QMessageBox::information(
        this, APP_NAME, QStringLiteral("Trwa już operacja na dokumentach. Poczekaj na jej zakończenie."));
    return true;
}

void MainWindow::_choose_files(bool repair, bool batch)
{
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
    _accept_files(result, repair);
}

void MainWindow::_accept_files(const QStringList& paths, bool repair)
{
    if (_refuse_while_running()) return;
    QStringList accepted;
    for (const QString& path : paths)
        if (supported_path(path)) accepted << path;
    if (accepted.isEmpty()) {
        QMessageBox::warning(this, APP_NAME, QStringLiteral("Nie wybrano obsługiwanego pliku Excel/Word."));
        return;
    }
    _start(repair ? QStringLiteral("repair") : QStringLiteral("analyze"), accepted);
}

void MainWindow::_clear_results()
{
    WorkPage* page = _current_work_page();
    if (!page) return;
    page->_table->setRowCount(0);
    page->_log->clear();
    page->_progress->setValue(0);
    page->_stage->setText(QStringLiteral("Gotowy"));
}

void MainWindow::_start(const QString& mode, const QStringList& paths)
{
    WorkPage* page = _current_work_page();
    // One operation at a time: the intake refuses a second one before it gets here.
    if (!page || operation_running()) return;

    page->_table->setRowCount(0);
    page->_log->clear();
    page->_progress->setValue(1);
    page->_stage->setText(QStringLiteral("Przygotowanie operacji"));
    page->_log->appendPlainText(QStringLiteral("Wybrano %1 plik(ów).").arg(paths.size()));
    if (mode == QLatin1String("analyze"))
        page->_log->appendPlainText(QStringLiteral("Analiza jest bezpłatna i nie modyfikuje dokumentu."));

    auto* new_thread = new QThread(this);
    auto* new_worker = new Worker(mode, paths, timing);
    new_worker->moveToThread(new_thread);
    thread = new_thread;
    worker = new_worker;

    connect(new_thread, &QThread::started, new_worker, &Worker::run);
    connect(new_worker, &Worker::stage, this, &MainWindow::_stage);
    connect(new_worker, &Worker::done, this, &MainWindow::_done);
    connect(new_worker, &Worker::failed, this, &MainWindow::_failed);
    connect(new_worker, &Worker::done, new_thread, &QThread::quit);
    connect(new_worker, &Worker::failed, new_thread, &QThread::quit);
    // Both go once the thread has finished: the worker on its own thread as that thread ends,
    // the thread object on the window's thread afterwards.
    connect(new_thread, &QThread::finished, new_worker, &QObject::deleteLater);
    connect(new_thread, &QThread::finished, new_thread, &QObject::deleteLater);

    new_thread->start();
}

void MainWindow::_stage(int pct, const QString& text)
{
    WorkPage* page = _current_work_page();
    if (!page) return;
    if (pct > 0) page->_progress->setValue(pct);
    page->_stage->setText(text);
}

void MainWindow::_done(const ReportList& reports, double elapsed)
{
    WorkPage* page = _current_work_page();
    if (!page) return;
    page->_progress->setValue(100);
    page->_stage->setText(
        QStringLiteral("Zakończono · czas operacji %1 s").arg(QString::number(elapsed, 'f', 1)));

    QTableWidget* table = page->_table;
    const auto add_row = [table](const QString& a, const QString& b, const QString& c, const QString& d) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(a));
        table->setItem(row, 1, new QTableWidgetItem(b));
        table->setItem(row, 2, new QTableWidgetItem(c));
        table->setItem(row, 3, new QTableWidgetItem(d));
    };

    int errors = 0;
    int warnings = 0;
    bool wrote_copy = false;
    for (const RepairReport& report : reports) {
        for (const Finding& finding : report.findings) {
            const auto [area, assessment] = public_assessment(finding);
            add_row(text_of(finding.severity), text_of(finding.code), text_of(area), text_of(assessment));
        }
        for (size_t i = 0; i < report.repaired_actions.size(); ++i)
            add_row(QStringLiteral("NAPRAWIONO"), QStringLiteral("REPAIR_OK"), QStringLiteral("Naprawa"),
                    QStringLiteral("Wykryta nieprawidłowość została bezpiecznie skorygowana."));
        if (!report.output_path.empty()) {
            page->_log->appendPlainText(
                QStringLiteral("Naprawiony plik: %1")
                    .arg(QFile::decodeName(QByteArray::fromStdString(report.output_path))));
            wrote_copy = true;
        }
        errors += report.error_count();
        warnings += report.warning_count();
    }
    page->_log->appendPlainText(
        QStringLiteral("Podsumowanie: błędy=%1, ostrzeżenia=%2.").arg(errors).arg(warnings));

    if (wrote_copy)
        QMessageBox::information(this, APP_NAME,
                                 QStringLiteral("Naprawa zakończona.\n\nUtworzono oddzielny plik NAPRAWIONY. "
                                                "Oryginał nie został nadpisany."));
}

void MainWindow::_failed(const QString& msg)
{
    if (WorkPage* page = _current_work_page()) {
        page->_progress->setValue(0);
        page->_stage->setText(QStringLiteral("Operacja przerwana"));
        page->_log->appendPlainText(QStringLiteral("BŁĄD: %1").arg(msg));
    }
    QMessageBox::critical(this, APP_NAME, msg);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (operation_running()) {
        event->ignore();
        QMessageBox::information(
            this, APP_NAME,
            QStringLiteral("Trwa operacja na dokumentach. Okno można zamknąć po jej zakończeniu."));
        return;
    }
    QMainWindow::closeEvent(event);
}

}  // namespace ostrevo
