#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/adb/host_protocol.h"

// The terminals the adb server lists, as the live stream last told them, for work on
// other threads that waits for a terminal to come back. Any thread.
class UsbPresence {
 public:
  // The server's whole list, as told.
  void update(std::vector<adb::AttachedDevice> devices) {
    {
      std::lock_guard guard(_lock);
      _devices = std::move(devices);
      _known = true;
      ++_changes;
    }
    _changed.notify_all();
  }
  // Whether any list has been told (the stream runs).
  bool known() const {
    std::lock_guard guard(_lock);
    return _known;
  }
  // Whether `serial` is listed as usable ("device").
  bool usable(const std::string& serial) const {
    std::lock_guard guard(_lock);
    for (const auto& device : _devices) {
      if (device.serial == serial)
        return device.state == "device";
    }
    return false;
  }
  // How many lists have been told so far.
  std::uint64_t changes() const {
    std::lock_guard guard(_lock);
    return _changes;
  }
  // Waits until a list after the `seen`th is told, `until` passes or `stop` is requested.
  void wait_change(std::uint64_t seen, std::chrono::steady_clock::time_point until,
                   std::stop_token stop) const {
    std::unique_lock lock(_lock);
    _changed.wait_until(lock, stop, until, [&] { return _changes != seen; });
  }

 private:
  mutable std::mutex _lock;
  mutable std::condition_variable_any _changed;
  std::vector<adb::AttachedDevice> _devices;
  bool _known = false;
  std::uint64_t _changes = 0;
};
