#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where a window of `size` (its frame included) goes beside the window `main` (its frame
// geometry) on the screen's free area `screen`: to its right where that has room, else to
// its left, else below it; where none has, in the screen's bottom right corner, whole on
// the screen (the caller keeps `main` above it, so it covers none of main's controls).
// `gap` apart from `main`.
QPoint place_beside(const QRect& main, const QSize& size, const QRect& screen, int gap = 10);

// `place` moved as little as needed for a window of `size` to be whole on `screen` (its
// top left corner kept on the screen when it is the larger).
QPoint keep_on_screen(const QPoint& place, const QSize& size, const QRect& screen);

// The size of a window that wants `wanted` (its frame not included) on a screen whose
// free area is `available` after the window manager's frame: `wanted` where that has
// room, else bounded by it; a window cut in height (its content scrolls) is wider by
// `scroll_bar` where the screen has room, so that its content is not cut in width too.
QSize fit_to_screen(const QSize& wanted, const QSize& available, int scroll_bar);

class QWidget;

// After `window` was shown again at `place`: a window manager that maps it elsewhere
// (some place a window anew each time it is mapped) is undone once, within a second or
// two.
void keep_place_after_show(QWidget* window, const QPoint& place);
