#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

// Events that the log tells at most once a minute (the network can repeat them as fast
// as it likes): the first at once, later ones with how many came since the last telling.
class ThrottledCount {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts one event at `now`: how many to tell now, or nothing within the minute.
  std::optional<std::size_t> count(Clock::time_point now) {
    ++_since;
    if (_told && now - *_told < std::chrono::minutes(1))
      return std::nullopt;
    _told = now;
    const std::size_t told = _since;
    _since = 0;
    return told;
  }

 private:
  std::size_t _since = 0;
  std::optional<Clock::time_point> _told;
};
