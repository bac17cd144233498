#include "app/drop_area.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace ostrevo {

namespace {

const char* const LIT = "dragOver";

// Accepts a drag that carries URLs as a copy, whatever action its source proposes, so that the
// program the files come from never deletes or moves them; a drag that cannot be a copy, or
// carries no URLs, is refused. True when accepted.
bool accept_as_copy(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

}  // namespace

DropArea::DropArea(QWidget* parent) : QFrame(parent)
{
    setAcceptDrops(true);
    setMinimumHeight(125);
    // Labels are frames too, so these rules reach them; their own border:0 takes the dashed
    // border off them again, and their transparent background lets the frame's show through.
    // While a drag is over the page (the pointer does not hover during a drag) the frame has a
    // solid 3 px border in the accent colour and a background tinted with it.
    setStyleSheet(
        "QFrame{border:1px dashed #52606E;background:#0C1014}QFrame:hover{border-color:#0F6CBD}"
        "QFrame[dragOver=\"true\"]{border:3px solid #0F6CBD;background:#10263A}");

    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* big = new QLabel(QStringLiteral("PRZECIĄGNIJ TUTAJ PLIK EXCEL LUB WORD"));
    big->setAlignment(Qt::AlignCenter);
    big->setStyleSheet("font-size:14pt;font-weight:600;border:0;background:transparent");
    layout->addWidget(big);
    auto* small = new QLabel(QStringLiteral("lub kliknij „Wybierz plik”"));
    small->setAlignment(Qt::AlignCenter);
    small->setStyleSheet("color:#7F8B97;border:0;background:transparent");
    layout->addWidget(small);
    layout->addStretch();
}

void DropArea::take_drops_of(QWidget* page)
{
    // The toolkit hands a drag to the nearest widget under the pointer that accepts drops; the
    // page's own widgets that would take one themselves are kept from it.
    page->setAcceptDrops(true);
    page->installEventFilter(this);
}

bool DropArea::lit() const { return property(LIT).toBool(); }

void DropArea::_light(bool on)
{
    if (lit() == on) return;
    setProperty(LIT, on);
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void DropArea::dragEnterEvent(QDragEnterEvent* event) { _light(accept_as_copy(event)); }

void DropArea::dragMoveEvent(QDragMoveEvent* event) { accept_as_copy(event); }

void DropArea::dragLeaveEvent(QDragLeaveEvent*) { _light(false); }

void DropArea::dropEvent(QDropEvent* event)
{
    _light(false);
    if (!accept_as_copy(event)) return;
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    emit filesDropped(paths);
}

bool DropArea::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
        case QEvent::DragEnter:
            dragEnterEvent(static_cast<QDragEnterEvent*>(event));
            return true;
        case QEvent::DragMove:
            dragMoveEvent(static_cast<QDragMoveEvent*>(event));
            return true;
        case QEvent::DragLeave:
            dragLeaveEvent(static_cast<QDragLeaveEvent*>(event));
            return true;
        case QEvent::Drop:
            dropEvent(static_cast<QDropEvent*>(event));
            return true;
        default:
            return QFrame::eventFilter(watched, event);
    }
}

}  // namespace ostrevo
