#pragma once

#include <QString>
#include <functional>

class QPushButton;
class QWidget;

// A button that acts when the primary mouse button is pressed on it, not on release, or
// when Space is pressed while it has the keyboard's focus (Tab reaches it, so every
// control is reached without a mouse). (Assistive technology's "press" acts too, as a
// press.) `action` runs right after the press has been handled; the button shows as up
// again once it returns.
QPushButton* press_button(const QString& text, QWidget* parent, std::function<void()> action = {});
