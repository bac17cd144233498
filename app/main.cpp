// The entry of the desktop program: its own arguments (the documents to open, the help, the
// version), the application object, its name and font, the toolkit's own texts in the user's
// language, the window.
#include <QApplication>
#include <QFont>
#include <QIcon>
#include <cstdio>

#include "app/build_settings.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "app/translations.h"
#include "presentation/app_info.h"

namespace {

void print(std::FILE* stream, const QString& text) { std::fputs(text.toLocal8Bit().constData(), stream); }

}  // namespace

int main(int argc, char** argv)
{
    QStringList raw;
    for (int i = 1; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    // The help and the version need no window, nor a display.
    const ostrevo::CommandLine early = ostrevo::parse_command_line(raw);
    if (early.action == ostrevo::CommandLine::Action::help) {
        print(stdout, ostrevo::help_text());
        return 0;
    }
    if (early.action == ostrevo::CommandLine::Action::version) {
        print(stdout, ostrevo::version_text());
        return 0;
    }
    // Without a display the toolkit would abort with a page about its platform plugins.
    if (!ostrevo::display_available([](const char* name) { return qEnvironmentVariable(name); }, raw)) {
        print(stderr,
              QStringLiteral("ostrevo: brak ekranu, na którym można otworzyć okno (zmienne DISPLAY i "
                             "WAYLAND_DISPLAY nie są ustawione); uruchom program w sesji graficznej.\n"));
        return 1;
    }

    // The toolkit takes its own options out of the arguments; what is left is the program's.
    QApplication app(argc, argv);
    QStringList own = QApplication::arguments();
    own.removeFirst();
    const ostrevo::CommandLine line = ostrevo::parse_command_line(own);
    if (line.action == ostrevo::CommandLine::Action::unknown_option) {
        print(stderr,
              QStringLiteral("ostrevo: nieznana opcja: %1 (zobacz: ostrevo --help)\n").arg(line.option));
        return 2;
    }
    QApplication::setApplicationName(ostrevo::APP_NAME);
    QApplication::setOrganizationName(ostrevo::AUTHOR);
    QApplication::setDesktopFileName(QString::fromUtf8(ostrevo::APP_ID));
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
    QIcon icon;  // the program's icon in each size rendered at build time (app/CMakeLists.txt)
    for (int size : {16, 32, 48, 256}) icon.addFile(QStringLiteral(":/icon/%1.png").arg(size));
    QApplication::setWindowIcon(icon);
    ostrevo::install_toolkit_translations(QLocale::system(), ostrevo::toolkit_translations_folder());

    ostrevo::MainWindow window;
    window.show();
    if (!line.files.isEmpty()) window.open_documents(line.files);
    return app.exec();
}
