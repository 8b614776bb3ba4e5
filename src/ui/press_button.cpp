#include "press_button.h"

#include <QPushButton>

QPushButton* press_button(const QString& text, QWidget* parent, std::function<void()> action) {
  auto* button = new QPushButton(text, parent);
  // Space presses it as the mouse does; Enter is left to the window (no default button)
  button->setFocusPolicy(Qt::StrongFocus);
  button->setAutoDefault(false);
  if (action) {
    // The action runs just after the press has been handled, not inside it: the mouse
    // event (or the assistive technology's request) completes at once, whatever long
    // work or box the action then runs.
    QObject::connect(button, &QPushButton::pressed, button, [button, action = std::move(action)] {
      QMetaObject::invokeMethod(
          button,
          [button, action] {
            action();
            // a modal dialog of the action took the release: the button is up again
            button->setDown(false);
          },
          Qt::QueuedConnection);
    });
  }
  return button;
}
