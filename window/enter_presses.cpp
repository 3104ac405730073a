#include "window/enter_presses.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

#include "window/trace_command.h"

namespace Pelorin {

namespace {

class EnterPresses final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<const QKeyEvent*>(event);
        auto* button = qobject_cast<QPushButton*>(watched);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (button != nullptr && enter && plain &&
            ActionAt(FocusKey::Enter, Place::Button) == FocusAction::Press) {
            button->animateClick();
            return true;
        }
        return false;
    }
};

}  // namespace

void PressButtonsOnEnter(QWidget& window) {
    auto* filter = new EnterPresses(&window);
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        button->installEventFilter(filter);
    }
}

}  // namespace Pelorin
