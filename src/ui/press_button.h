#pragma once

#include <QString>
#include <functional>

class QPushButton;
class QWidget;

// A button that acts when the primary mouse button is pressed on it, not on release, and
// that the keyboard cannot trigger: it never takes the focus. (Assistive technology's
// "press" acts too, as a press.) `action` runs right after the press has been handled;
// the button shows as up again once it returns.
QPushButton* press_button(const QString& text, QWidget* parent, std::function<void()> action = {});
