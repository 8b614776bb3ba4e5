#pragma once

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

// The longest time the interface thread did not get to a 1 ms timer. With
// STALL_TRACE=MS in the environment every gap longer than MS milliseconds is printed to
// stderr with its end's time since start() (to find what stalls).
class StallMeter {
 public:
  using Clock = std::chrono::steady_clock;

  StallMeter() {
    _timer.setInterval(1);
    if (const char* trace = std::getenv("STALL_TRACE"))
      _trace_ms = std::atof(trace);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      _longest = std::max(_longest, now - _last);
      const double gap = std::chrono::duration<double, std::milli>(now - _last).count();
      if (_trace_ms > 0 && gap > _trace_ms)
        std::fprintf(stderr, "stall %.1f ms ending at %.3f s\n", gap,
                     std::chrono::duration<double>(now - _start).count());
      _last = now;
    });
  }
  void start() {
    _last = _start = Clock::now();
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
  Clock::time_point _start;
  double _trace_ms = 0;
  Clock::duration _longest{};
};
