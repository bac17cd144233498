// The drop target of a work page: a dashed frame that takes dropped local files.
#pragma once

#include <QFrame>
#include <QStringList>

namespace ostrevo {

class DropArea : public QFrame
{
    Q_OBJECT

  public:
    explicit DropArea(QWidget* parent = nullptr);

  signals:
    // Once per drop: the local files among the dropped URLs, in their order (possibly none).
    void filesDropped(const QStringList& paths);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace ostrevo
