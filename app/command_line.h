// The program's own arguments: the documents to open, the help and the version, and whether
// there is a display to open the window on. The toolkit's options are its own and pass by.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace ostrevo {

struct CommandLine
{
    enum class Action { open, help, version, unknown_option };
    Action action = Action::open;
    QStringList files;  // for `open`, in their order
    QString option;     // for `unknown_option`
};

// Reads the arguments that follow the program's name. "--help" (or "-h") and "--version" win
// wherever they stand; "--" ends the options, so that a file whose name starts with "-" can be
// given after it.
CommandLine parse_command_line(const QStringList& arguments);

QString help_text();
QString version_text();

// False when the window would have nowhere to show: on a system with an X or Wayland session
// that neither DISPLAY nor WAYLAND_DISPLAY names, unless QT_QPA_PLATFORM or a "-platform"
// argument chooses where. `env` reads a variable of the environment (empty when unset).
bool display_available(const std::function<QString(const char*)>& env, const QStringList& arguments);

}  // namespace ostrevo
