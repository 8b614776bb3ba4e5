#include "readiness_waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

struct ReadinessWaiter::Handles {
  int read_end = -1;
  int write_end = -1;
};

ReadinessWaiter::ReadinessWaiter() : _handles(std::make_unique<Handles>()) {
  int ends[2];
  if (pipe(ends) != 0) {
    throw std::runtime_error("cannot create the wake-up pipe");
  }
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  _handles->read_end = ends[0];
  _handles->write_end = ends[1];
}

ReadinessWaiter::~ReadinessWaiter() {
  close(_handles->read_end);
  close(_handles->write_end);
}

ReadinessWaiter::Result ReadinessWaiter::wait(std::intptr_t socket) {
  pollfd fds[2] = {{static_cast<int>(socket), POLLIN, 0}, {_handles->read_end, POLLIN, 0}};
  for (;;) {
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0) {
      return Result::failed;
    }
    if (fds[0].revents & (POLLIN | POLLERR)) {
      return Result::readable;
    }
    if (fds[1].revents & POLLIN) {
      return Result::woken;
    }
    if (fds[0].revents & (POLLNVAL | POLLHUP)) {
      return Result::failed;
    }
  }
}

void ReadinessWaiter::wake() {
  const char byte = 1;
  // a full pipe is already signalled
  [[maybe_unused]] const auto written = write(_handles->write_end, &byte, 1);
}
