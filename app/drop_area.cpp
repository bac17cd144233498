#include "app/drop_area.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

namespace ostrevo {

DropArea::DropArea(QWidget* parent) : QFrame(parent)
{
    setAcceptDrops(true);
    setMinimumHeight(125);
    // Labels are frames too, so this rule reaches them; their own border:0 takes the dashed
    // border off them again.
    setStyleSheet("QFrame{border:1px dashed #52606E;background:#0C1014}QFrame:hover{border-color:#0F6CBD}");

    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* big = new QLabel(QStringLiteral("PRZECIĄGNIJ TUTAJ PLIK EXCEL LUB WORD"));
    big->setAlignment(Qt::AlignCenter);
    big->setStyleSheet("font-size:14pt;font-weight:600;border:0");
    layout->addWidget(big);
    auto* small = new QLabel(QStringLiteral("lub kliknij „Wybierz plik”"));
    small->setAlignment(Qt::AlignCenter);
    small->setStyleSheet("color:#7F8B97;border:0");
    layout->addWidget(small);
    layout->addStretch();
}

void DropArea::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropArea::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    emit filesDropped(paths);
    event->acceptProposedAction();
}

}  // namespace ostrevo
