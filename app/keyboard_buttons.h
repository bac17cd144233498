// Makes the push buttons of one window work from the keyboard as well as from the mouse: Enter
// activates a focused button as Space does, and a button that the keyboard brought the focus
// to carries the property "keyboardFocus", which the style sheet draws as its focus mark.
#pragma once

#include <QObject>

class QPushButton;
class QWidget;

namespace ostrevo {

class KeyboardButtons : public QObject
{
    Q_OBJECT

  public:
    // Watches the application's input for the push buttons inside `window`; lives as the
    // window's child.
    explicit KeyboardButtons(QWidget* window);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPushButton* _own_button(QObject* object) const;
    static void _mark(QPushButton* button, bool shown);

    QWidget* const window_;
    // True from a key press until the next mouse press: the focus follows the keyboard, so a
    // button that takes it shows its mark. A focus that a click or the window's activation
    // gives shows none, so no button looks selected.
    bool by_keyboard_ = false;
};

}  // namespace ostrevo
