#include "press_button.h"

#include <QPushButton>

namespace {

// Keys never reach the button's own handling, even when sent to it directly.
class PressButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override { QWidget::keyPressEvent(event); }
  void keyReleaseEvent(QKeyEvent* event) override { QWidget::keyReleaseEvent(event); }
};

}  // namespace

QPushButton* press_button(const QString& text, QWidget* parent, std::function<void()> action) {
  auto* button = new PressButton(text, parent);
  button->setFocusPolicy(Qt::NoFocus);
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
