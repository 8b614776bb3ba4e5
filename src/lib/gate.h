#pragma once

#include <condition_variable>
#include <mutex>

// A one-way signal between threads: wait() returns once open() has been called, at once
// after that. What std::latch(1) offers, built on a mutex and a condition variable:
// GCC 12's std::latch waits through the library's atomic wait, which on systems without
// a futex (Windows) can miss the wake-up and wait for ever.
class Gate {
 public:
  void open() {
    {
      std::lock_guard guard(_lock);
      _open = true;
    }
    _opened.notify_all();
  }

  void wait() {
    std::unique_lock guard(_lock);
    _opened.wait(guard, [this] { return _open; });
  }

 private:
  std::mutex _lock;
  std::condition_variable _opened;
  bool _open = false;
};
