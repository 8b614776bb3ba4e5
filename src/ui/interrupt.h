#pragma once

#include <memory>

// While it exists, an interrupt (Ctrl+C in a console, or a request to terminate) ends
// the interface's event loop instead of the process, so the shutdown runs in order.
// Needs the application object; one at a time.
class InterruptQuitter {
 public:
  InterruptQuitter();
  ~InterruptQuitter();
  InterruptQuitter(const InterruptQuitter&) = delete;
  InterruptQuitter& operator=(const InterruptQuitter&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};
