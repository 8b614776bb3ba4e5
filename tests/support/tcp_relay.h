/*
 * Carries TCP connections on a single thread built around poll: each accepted client is paired
 * with a new upstream connection, and what one end sends is written to the other. A test steers it
 * through two atomic flags that the loop looks at once per round. The socket pairs belong to the
 * relay thread until the destructor has joined it.
 */
#pragma once

// A TCP relay for tests: connections to `listen` are carried to `upstream` byte for byte
// until freeze(), after which it carries nothing more and closes nothing (as a path
// whose far end fell silent: no answer, no reset), until thaw(). New connections are
// taken and carried as before once thawed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class TcpRelay {
 public:
  TcpRelay(const std::string& listen_ip, int listen_port, const std::string& upstream_ip,
           int upstream_port)
      : _upstream(address(upstream_ip, upstream_port)) {
    _listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in at = address(listen_ip, listen_port);
    if (::bind(_listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(_listener, 16) != 0)
      throw std::runtime_error("TcpRelay: cannot listen");
    _thread = std::thread([this] { run(); });
  }
  ~TcpRelay() {
    // The loop must have ended before the descriptors are closed here, since it polls and changes
    // them without a lock.
    _ending = true;
    _thread.join();
    ::close(_listener);
    for (const auto& [a, b] : _pairs) {
      ::close(a);
      ::close(b);
    }
  }
  void freeze() { _frozen = true; }
  void thaw() { _frozen = false; }

 private:
  static sockaddr_in address(const std::string& ip, int port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &at.sin_addr);
    return at;
  }
  void run() {
    while (!_ending) {
      // The listener stays at index 0 and pair k at 1 + 2k and 2 + 2k, so (i - 1) / 2 finds the
      // pair: entries 3 and 4 both give pair 1.
      std::vector<pollfd> fds{{_listener, POLLIN, 0}};
      // Frozen pairs are left out of the poll, so neither their data nor their closing is noticed.
      // The listener stays in.
      if (!_frozen) {
        for (const auto& [a, b] : _pairs) {
          fds.push_back({a, POLLIN, 0});
          fds.push_back({b, POLLIN, 0});
        }
      }
      // The 50 ms limit lets an idle loop notice a changed flag.
      if (::poll(fds.data(), fds.size(), 50) <= 0)
        continue;
      if (fds[0].revents & POLLIN) {
        const int client = ::accept(_listener, nullptr, nullptr);
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&_upstream), sizeof _upstream) == 0)
          _pairs.emplace_back(client, server);
        else {
          ::close(client);
          ::close(server);
        }
      }
      // A pair accepted in this round has no entry in `fds` yet and is first polled in the next
      // one. Closing waits until after the reads, so the indices stay valid.
      std::vector<bool> ended(_pairs.size(), false);
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        const auto& pair = _pairs[(i - 1) / 2];
        const int from = fds[i].fd;
        const int to = from == pair.first ? pair.second : pair.first;
        char buffer[65536];
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got <= 0) {
          ended[(i - 1) / 2] = true;
          continue;
        }
        for (ssize_t sent = 0; sent < got;) {
          const ssize_t n = ::write(to, buffer + sent, static_cast<std::size_t>(got - sent));
          if (n <= 0)
            break;
          sent += n;
        }
      }
      // Going backwards, an erase shifts only pairs already looked at.
      for (std::size_t i = _pairs.size(); i-- > 0;) {
        if (i < ended.size() && ended[i]) {
          ::close(_pairs[i].first);
          ::close(_pairs[i].second);
          _pairs.erase(_pairs.begin() + static_cast<long>(i));
        }
      }
    }
  }

  sockaddr_in _upstream;
  int _listener = -1;
  std::vector<std::pair<int, int>> _pairs;  // relay thread only
  std::atomic<bool> _frozen{false};
  std::atomic<bool> _ending{false};
  std::thread _thread;
};
