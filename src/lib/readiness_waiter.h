#pragma once

#include <cstdint>
#include <memory>

// Blocks a thread until a socket is readable or another thread wakes it, on every
// platform (poll with a pipe on POSIX, WSAPoll with a socket pair on Windows), so a
// reader can always be ended without relying on what closing a socket does to a
// blocked read.
class ReadinessWaiter {
 public:
  enum class Result { readable, woken, failed };

  ReadinessWaiter();
  ~ReadinessWaiter();
  ReadinessWaiter(const ReadinessWaiter&) = delete;
  ReadinessWaiter& operator=(const ReadinessWaiter&) = delete;

  // `socket` is the native handle. A pending wake-up wins only when the socket has
  // nothing to read, so data that arrived before the wake-up is still taken.
  Result wait(std::intptr_t socket);
  // Wakes the waiting thread, now or at its next wait; stays signalled.
  void wake();

 private:
  struct Handles;
  std::unique_ptr<Handles> _handles;
};
