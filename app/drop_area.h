// The drop target of a work page: a dashed frame that takes dropped local files, and takes the
// drags over the rest of its page as drags over itself.
#pragma once

#include <QFrame>
#include <QStringList>

namespace ostrevo {

class DropArea : public QFrame
{
    Q_OBJECT

  public:
    explicit DropArea(QWidget* parent = nullptr);

    // Makes the whole of `page` (the target's own page) a place to drop on: its drags and drops
    // are handled as the target's own.
    void take_drops_of(QWidget* page);

    // True while a drag this target accepts is over it or over its page.
    bool lit() const;

  signals:
    // Once per drop: the local files among the dropped URLs, in their order (possibly none).
    void filesDropped(const QStringList& paths);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _light(bool on);
};

}  // namespace ostrevo
