/*
 * Loads and installs Qt's own translations, trying the given locale before Polish.
 */
#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace ostrevo {

QTranslator* install_toolkit_translations(const QLocale& locale, const QString& folder)
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString name = QStringLiteral("qtbase");
    const QString prefix = QStringLiteral("_");
    // The Polish file is tried only after the first load fails. If both fail, the translator is
    // deleted at once rather than lingering as a child of the application.
    if (!translator->load(locale, name, prefix, folder) &&
        !translator->load(QLocale(QLocale::Polish, QLocale::Poland), name, prefix, folder)) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

QString toolkit_translations_folder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

}  // namespace ostrevo
