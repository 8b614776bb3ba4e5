#include "ui/window_place.h"

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <algorithm>

QPoint keep_on_screen(const QPoint& place, const QSize& size, const QRect& screen) {
  const int x = std::max(screen.left(), std::min(place.x(), screen.right() + 1 - size.width()));
  const int y = std::max(screen.top(), std::min(place.y(), screen.bottom() + 1 - size.height()));
  return {x, y};
}

QPoint place_beside(const QRect& main, const QSize& size, const QRect& screen, int gap) {
  const auto fits = [&](const QPoint& at) { return screen.contains(QRect(at, size)); };
  const QPoint right(main.right() + 1 + gap, main.top());
  if (fits(right))
    return right;
  const QPoint left(main.left() - gap - size.width(), main.top());
  if (fits(left))
    return left;
  const QPoint below(main.left(), main.bottom() + 1 + gap);
  if (fits(below))
    return below;
  return keep_on_screen({screen.right() + 1 - size.width(), screen.bottom() + 1 - size.height()},
                        size, screen);
}

QSize fit_to_screen(const QSize& wanted, const QSize& available, int scroll_bar) {
  QSize fitted = wanted.boundedTo(available);
  if (fitted.height() < wanted.height())
    fitted.setWidth(std::min(available.width(), wanted.width() + scroll_bar));
  return fitted;
}

namespace {

// Watches the window's first moves after it was shown: one away from `place` is undone.
class PlaceKeeper : public QObject {
 public:
  PlaceKeeper(QWidget* window, QPoint place) : QObject(window), _window(window), _place(place) {
    window->installEventFilter(this);
    QTimer::singleShot(2000, this, [this] { deleteLater(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _window && event->type() == QEvent::Move && _window->pos() != _place) {
      _window->removeEventFilter(this);
      // after the manager's own move has been handled
      QTimer::singleShot(0, _window, [window = _window, place = _place] { window->move(place); });
      deleteLater();
    }
    return false;
  }

 private:
  QWidget* _window;
  QPoint _place;
};

}  // namespace

void keep_place_after_show(QWidget* window, const QPoint& place) {
  new PlaceKeeper(window, place);
}
