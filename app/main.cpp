// The entry of the desktop program: the application object, its name and font, the toolkit's
// own texts in the user's language, the window.
#include <QApplication>
#include <QFont>
#include <QIcon>

#include "app/build_settings.h"
#include "app/main_window.h"
#include "app/translations.h"
#include "presentation/app_info.h"

int main(int argc, char** argv)
{
    // The toolkit takes its own options from the arguments; the program has none of its own.
    QApplication app(argc, argv);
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
    return app.exec();
}
