/*
 * Turns the arguments into one action with its files or its bad option, and supplies the texts
 * that main prints. The parse keeps no state, so main can run it twice: first on the raw
 * arguments, then on what the toolkit has left of them. Whether a window can open is judged from
 * the environment and the arguments alone.
 */
#include "app/command_line.h"

#include <QtGlobal>

#include "presentation/app_info.h"

namespace ostrevo {

CommandLine parse_command_line(const QStringList& arguments)
{
    CommandLine line;
    bool options = true;
    for (const QString& argument : arguments) {
        if (options && argument == QLatin1String("--")) {
            options = false;
        } else if (options && (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            return {CommandLine::Action::help, {}, {}};
        } else if (options && argument == QLatin1String("--version")) {
            return {CommandLine::Action::version, {}, {}};
        } else if (options && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            // The first unknown option is kept and the files read before it are dropped, but the
            // loop goes on: in "--foo a.xlsx --help" the help still wins. A lone "-" counts as a
            // file.
            if (line.action == CommandLine::Action::open)
                line = {CommandLine::Action::unknown_option, {}, argument};
        } else if (line.action == CommandLine::Action::open) {
            line.files << argument;
        }
    }
    return line;
}

QString help_text()
{
    return QStringLiteral(
        "Użycie: ostrevo [PLIK...]\n"
        "Otwiera okno programu do diagnozy i naprawy uszkodzonych dokumentów Excel i Word.\n"
        "Podane pliki (.xlsx, .xlsm, .xltx, .xltm, .docx, .docm, .dotx, .dotm) pojawiają się na stronie\n"
        "analizy, a ich analiza zaczyna się od razu; pliki innego rodzaju są pomijane.\n"
        "\n"
        "  -h, --help     pokazuje tę pomoc\n"
        "  --version      pokazuje wersję programu\n");
}

QString version_text() { return QStringLiteral("%1 %2 (%3)\n").arg(APP_NAME, APP_VERSION, APP_DATE); }

bool display_available(const std::function<QString(const char*)>& env, const QStringList& arguments)
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    Q_UNUSED(env);
    Q_UNUSED(arguments);
    return true;
#else
    if (!env("DISPLAY").isEmpty() || !env("WAYLAND_DISPLAY").isEmpty() || !env("QT_QPA_PLATFORM").isEmpty())
        return true;
    return arguments.contains(QStringLiteral("-platform"));
#endif
}

}  // namespace ostrevo
