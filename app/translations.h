// The toolkit's own texts (file dialogs, the buttons of message boxes) in the user's language.
#pragma once

#include <QLocale>
#include <QString>

class QTranslator;

namespace ostrevo {

// Loads the toolkit's base translations ("qtbase_{language}.qm") from `folder` for `locale`,
// or for Polish, the language of the window, when the folder holds none for that locale, and
// installs them on the application, which owns them. Gives the installed translator, or null
// when the folder holds neither (the toolkit then keeps its English texts; nothing fails).
QTranslator* install_toolkit_translations(const QLocale& locale, const QString& folder);

// The folder where the toolkit keeps its translations.
QString toolkit_translations_folder();

}  // namespace ostrevo
