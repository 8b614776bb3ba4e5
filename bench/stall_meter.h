#pragma once

#include <QTimer>
#include <algorithm>
#include <chrono>

// The longest time the interface thread did not get to a 1 ms timer.
class StallMeter {
 public:
  using Clock = std::chrono::steady_clock;

  StallMeter() {
    _timer.setInterval(1);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      _longest = std::max(_longest, now - _last);
      _last = now;
    });
  }
  void start() {
    _last = Clock::now();
    _longest = {};
    _timer.start();
  }
  double stop_ms() {
    _timer.stop();
    _longest = std::max(_longest, Clock::now() - _last);
    return std::chrono::duration<double, std::milli>(_longest).count();
  }

 private:
  QTimer _timer;
  Clock::time_point _last;
  Clock::duration _longest{};
};
