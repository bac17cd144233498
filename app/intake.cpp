#include "app/intake.h"

#include <QFile>
#include <QFileInfo>
#include <string>
#include <vector>

#include "engine/report.h"
#include "presentation/document_list.h"

namespace ostrevo {

namespace {

QString path_of(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }

// The name a line of the summary gives a file or folder: its last component, or the whole
// path where it has none (the root).
QString shown_name(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

// An error of the walk as the reason in parentheses: its first letter in lower case.
QString as_reason(const std::string& error)
{
    QString reason = QString::fromStdString(error);
    if (!reason.isEmpty()) reason[0] = reason[0].toLower();
    return reason;
}

}  // namespace

bool supported_path(const QString& path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) return false;
    return SUPPORTED.count(name.mid(dot).toLower().toStdString()) > 0;
}

QString count_of_documents(qsizetype count)
{
    const qsizetype ones = count % 10;
    const qsizetype tens = count % 100;
    const char* word = count == 1                                             ? "dokument"
                       : ones >= 2 && ones <= 4 && (tens < 12 || tens > 14) ? "dokumenty"
                                                                            : "dokumentów";
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(word));
}

Intake take_in(const QStringList& paths)
{
    Intake intake;
    QStringList left_out;
    const auto take = [&](const QString& path) { intake.documents << path; };
    const auto leave_out = [&](const QString& path, const QString& reason) {
        left_out << QStringLiteral("%1 (%2)").arg(shown_name(path), reason);
    };

    for (const QString& given : paths) {
        const QString path = QFileInfo(given).absoluteFilePath();
        // The same list the command line builds: a folder is walked with its subfolders, a file
        // that is no regular file is refused with the reason.
        const DocumentList list = list_documents({QFile::encodeName(path).toStdString()}, true);
        if (list.walked) {
            qsizetype found = 0;
            for (const ListedPath& item : list.items) {
                if (!item.error.empty()) {
                    leave_out(path_of(item.path), as_reason(item.error));
                } else {
                    ++found;
                    take(path_of(item.path));
                }
            }
            intake.notes << (found == 0 ? QStringLiteral("W folderze „%1” i jego podfolderach nie znaleziono "
                                                         "dokumentów Excel/Word.")
                                              .arg(shown_name(path))
                                        : QStringLiteral("W folderze „%1” i jego podfolderach znaleziono %2.")
                                              .arg(shown_name(path), count_of_documents(found)));
            continue;
        }
        if (!supported_path(path)) {
            leave_out(path, QStringLiteral("nieobsługiwany typ pliku"));
            continue;
        }
        const std::string& error = list.items.empty() ? std::string() : list.items.front().error;
        if (!error.empty())
            leave_out(path, as_reason(error));
        else
            take(path);
    }
    if (!left_out.isEmpty())
        intake.notes << QStringLiteral("Pominięto: %1.").arg(left_out.join(QStringLiteral(", ")));
    return intake;
}

}  // namespace ostrevo
