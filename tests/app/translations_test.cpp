// The toolkit's own texts: its translations for the given language, Polish where it has none
// for that language, its English texts where the folder holds no translations at all.
#include "app/translations.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

using namespace ostrevo;

class TranslationsTest : public QObject
{
    Q_OBJECT

  private slots:
    void toolkit_texts()
    {
        const QString folder = toolkit_translations_folder();
        if (!QFile::exists(folder + QStringLiteral("/qtbase_pl.qm")))
            QSKIP("the toolkit's translations are not installed");
        const struct
        {
            const char* name;
            QLocale locale;
            QString folder;
            bool installed;
            const char* cancel;  // the text of a box's Cancel button
            const char* open;    // the text of the file dialog's accept button
        } cases[] = {
            {"Polish", QLocale(QLocale::Polish, QLocale::Poland), folder, true, "Anuluj", "&Otwórz"},
            {"a language with translations", QLocale(QLocale::German, QLocale::Germany), folder, true,
             "Abbrechen", "&Öffnen"},
            {"no language (the C locale): Polish", QLocale::c(), folder, true, "Anuluj", "&Otwórz"},
            {"no translations in the folder", QLocale(QLocale::Polish),
             QStringLiteral("/nonexistent/translations"), false, "Cancel", "&Open"},
        };
        for (const auto& c : cases) {
            QTranslator* translator = install_toolkit_translations(c.locale, c.folder);
            QCOMPARE(translator != nullptr, c.installed);

            QMessageBox box(QMessageBox::Question, QStringLiteral("Ostrevo"), QStringLiteral("?"),
                            QMessageBox::Ok | QMessageBox::Cancel);
            QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString::fromUtf8(c.cancel));
            QFileDialog dialog;
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            auto* buttons = dialog.findChild<QDialogButtonBox*>();
            QVERIFY2(buttons, c.name);
            QCOMPARE(buttons->button(QDialogButtonBox::Open)->text(), QString::fromUtf8(c.open));

            if (translator) {
                QCoreApplication::removeTranslator(translator);
                delete translator;
            }
        }
    }
};

QTEST_MAIN(TranslationsTest)
#include "translations_test.moc"
