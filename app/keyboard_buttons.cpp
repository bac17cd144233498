#include "app/keyboard_buttons.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>

namespace ostrevo {

namespace {

const char* const MARK = "keyboardFocus";

}  // namespace

KeyboardButtons::KeyboardButtons(QWidget* window) : QObject(window), window_(window)
{
    // Key and mouse presses go to whatever widget has the focus or the pointer, so the whole
    // application's input is watched; only the window's own buttons are ever changed.
    qApp->installEventFilter(this);
}

QPushButton* KeyboardButtons::_own_button(QObject* object) const
{
    auto* button = qobject_cast<QPushButton*>(object);
    return button && button->window() == window_ ? button : nullptr;
}

void KeyboardButtons::_mark(QPushButton* button, bool shown)
{
    if (button->property(MARK).toBool() == shown) return;
    button->setProperty(MARK, shown);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

bool KeyboardButtons::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
        case QEvent::KeyPress: {
            by_keyboard_ = true;
            QPushButton* button = _own_button(watched);
            if (!button) break;
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() & ~Qt::KeypadModifier) break;
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                _mark(button, button->hasFocus());
                if (!key->isAutoRepeat()) button->click();
                return true;
            }
            // Any other key on a focused button shows where the focus is.
            _mark(button, button->hasFocus());
            break;
        }
        case QEvent::MouseButtonPress:
            by_keyboard_ = false;
            if (QPushButton* focused = _own_button(QApplication::focusWidget())) _mark(focused, false);
            break;
        case QEvent::FocusIn:
            if (QPushButton* button = _own_button(watched)) _mark(button, by_keyboard_);
            break;
        case QEvent::FocusOut:
            if (QPushButton* button = _own_button(watched)) _mark(button, false);
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ostrevo
