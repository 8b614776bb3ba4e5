#pragma once

#include <memory>

// While it exists, an interrupt (Ctrl+C in a console, or a request to terminate) ends
// every event loop of the interface instead of the process: open boxes and dialogs are
// closed, nested loops end, and the main window's loop is not entered again, so the
// shutdown runs in order. Needs the application object; one at a time.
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

// True once an interrupt has come (interface thread). Nothing modal opens after it.
bool interrupted();

// What an interrupt does, on the interface thread: marks the run as interrupted, closes
// every open dialog and ends every running event loop.
void end_all_event_loops();
