#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

// Waits `delay` unless `stop` is requested first; false then.
inline bool pause_unless_stopped(std::chrono::milliseconds delay, const std::stop_token& stop) {
  std::mutex lock;
  std::unique_lock guard(lock);
  std::condition_variable_any().wait_for(guard, stop, delay, [] { return false; });
  return !stop.stop_requested();
}
