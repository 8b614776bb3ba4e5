#pragma once

// A UDP peer on a thread of its own inside another network namespace (a classroom's or
// the school's, as in-netns names them): each datagram to `address`:`port` goes to the
// handler, which may answer through the socket. Linux only.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <asio/ip/udp.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class UdpPeer {
 public:
  using Handler =
      std::function<void(std::span<const std::uint8_t> datagram,
                         const asio::ip::udp::endpoint& from, asio::ip::udp::socket& socket)>;

  UdpPeer(std::string netns, const std::string& address, std::uint16_t port, Handler handler)
      : _handler(std::move(handler)) {
    _thread = std::thread([this, netns, address, port] {
      // this thread alone enters that network
      const int fd = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        _failed = true;
        return;
      }
      ::close(fd);
      asio::io_context io;
      asio::ip::udp::socket socket(io, asio::ip::udp::v4());
      socket.set_option(asio::socket_base::reuse_address(true));
      socket.bind({asio::ip::make_address_v4(address), port});
      socket.non_blocking(true);
      _ready = true;
      std::vector<std::uint8_t> buffer(9000);
      while (!_done) {
        asio::ip::udp::endpoint from;
        std::error_code ec;
        const auto size = socket.receive_from(asio::buffer(buffer), from, 0, ec);
        if (ec) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        _handler(std::span<const std::uint8_t>(buffer.data(), size), from, socket);
      }
    });
    while (!_ready && !_failed)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (_failed) {
      _thread.join();
      throw std::runtime_error("cannot enter the network namespace " + netns);
    }
  }
  ~UdpPeer() {
    _done = true;
    _thread.join();
  }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

 private:
  Handler _handler;
  std::atomic<bool> _ready{false};
  std::atomic<bool> _failed{false};
  std::atomic<bool> _done{false};
  std::thread _thread;
};
