// What the window takes of the paths chosen in a dialog, dropped on a page or given on the
// command line: the documents of supported suffixes, the documents found in a folder and its
// subfolders (as the command line's walk of a folder finds them), and, in lines for the
// summary, how many each folder held and what was left out and why.
#pragma once

#include <QString>
#include <QStringList>

namespace ostrevo {

struct Intake
{
    QStringList documents;  // absolute paths, in the order given
    QStringList notes;      // a line per folder walked, then one naming what was left out
};

// True when the path's suffix, lower-cased, is a supported one. The suffix is the last
// component from its last dot on, unless that dot is the component's first or last character.
bool supported_path(const QString& path);

// "1 dokument", "3 dokumenty", "5 dokumentów": the count with the word's Polish plural form.
QString count_of_documents(qsizetype count);

Intake take_in(const QStringList& paths);

}  // namespace ostrevo
