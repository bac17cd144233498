// The window's style sheet.
#pragma once

#include <QString>

namespace ostrevo {

// Set on the main window, so it governs the window's widgets and the dialogs and message boxes
// that have the window as parent.
extern const QString STYLE;

}  // namespace ostrevo
