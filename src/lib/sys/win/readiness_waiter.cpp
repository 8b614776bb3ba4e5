#include "readiness_waiter.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <stdexcept>

// The wake handle is a UDP socket bound to the loopback interface that sends itself one
// byte: WSAPoll then reports it readable next to the socket being watched.
struct ReadinessWaiter::Handles {
  SOCKET wake = INVALID_SOCKET;
  sockaddr_in address{};
};

ReadinessWaiter::ReadinessWaiter() : _handles(std::make_unique<Handles>()) {
  _handles->wake = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (_handles->wake == INVALID_SOCKET) {
    throw std::runtime_error("cannot create the wake-up socket");
  }
  _handles->address.sin_family = AF_INET;
  _handles->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof _handles->address;
  if (::bind(_handles->wake, reinterpret_cast<sockaddr*>(&_handles->address), length) != 0 ||
      ::getsockname(_handles->wake, reinterpret_cast<sockaddr*>(&_handles->address), &length) !=
          0) {
    ::closesocket(_handles->wake);
    throw std::runtime_error("cannot bind the wake-up socket");
  }
}

ReadinessWaiter::~ReadinessWaiter() {
  ::closesocket(_handles->wake);
}

ReadinessWaiter::Result ReadinessWaiter::wait(std::intptr_t socket) {
  WSAPOLLFD fds[2] = {{static_cast<SOCKET>(socket), POLLRDNORM, 0},
                      {_handles->wake, POLLRDNORM, 0}};
  const int ready = WSAPoll(fds, 2, -1);
  if (ready == SOCKET_ERROR) {
    return Result::failed;
  }
  if (fds[0].revents & (POLLRDNORM | POLLERR)) {
    return Result::readable;
  }
  if (fds[1].revents & POLLRDNORM) {
    return Result::woken;
  }
  return Result::failed;
}

void ReadinessWaiter::wake() {
  const char byte = 1;
  ::sendto(_handles->wake, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&_handles->address),
           sizeof _handles->address);
}
