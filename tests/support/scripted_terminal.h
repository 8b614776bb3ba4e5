#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/adb/adb_packet.h"

namespace adb {

inline std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// The device end of one connection, driven by a test's script on its own thread.
class Device {
 public:
  explicit Device(asio::ip::tcp::socket socket) : _socket(std::move(socket)) {}

  Packet read() {
    for (;;) {
      if (auto p = _reader.take())
        return *p;
      if (_reader.failed())
        throw std::runtime_error(_reader.error());
      std::uint8_t buffer[4096];
      const std::size_t n = _socket.read_some(asio::buffer(buffer));
      std::size_t at = 0;
      while (at < n && !_reader.failed()) {
        at += _reader.feed(std::span(buffer + at, n - at));
        if (at < n) {
          if (auto p = _reader.take())
            _queued.push_back(*p);
        }
      }
      if (!_queued.empty()) {
        auto p = _queued.front();
        _queued.erase(_queued.begin());
        return p;
      }
    }
  }
  void write(const Packet& packet, bool with_check = true) { raw(encode(packet, with_check)); }
  void raw(const std::vector<std::uint8_t>& wire) { asio::write(_socket, asio::buffer(wire)); }
  void accept_connection(std::uint32_t version = VERSION_MIN, std::uint32_t max = 4096) {
    const Packet cnxn = read();
    EXPECT_EQ(cnxn.command, A_CNXN);
    write(Packet{A_CNXN, version, max, bytes("device::ro.product.name=t;features=")});
    _reader.set_max_payload(max);
  }
  void drop() {
    std::error_code ignored;
    _socket.close(ignored);
  }

 private:
  asio::ip::tcp::socket _socket;
  PacketReader _reader{MAX_PAYLOAD};
  std::vector<Packet> _queued;
};

// Listens on 10.77.0.1:5555 and hands each connection, one after the other, to
// `script`; counts them. The first failure of a script is kept.
class ScriptedTerminal {
 public:
  explicit ScriptedTerminal(std::function<void(Device&)> script)
      : _acceptor(_io, asio::ip::tcp::endpoint(asio::ip::make_address("10.77.0.1"), 5555)) {
    _thread = std::thread([this, script = std::move(script)] {
      for (;;) {
        std::error_code ec;
        auto socket = _acceptor.accept(ec);
        if (ec || _stopping)
          return;
        ++connections;
        try {
          Device device(std::move(socket));
          script(device);
        } catch (const std::exception& e) {
          if (failure.empty())
            failure = e.what();
        }
      }
    });
  }
  // The acceptor is only touched by its thread until that thread has ended: a last
  // connection of our own wakes its accept.
  ~ScriptedTerminal() {
    _stopping = true;
    {
      asio::io_context io;
      asio::ip::tcp::socket wake(io);
      std::error_code ignored;
      wake.connect(asio::ip::tcp::endpoint(asio::ip::make_address("10.77.0.1"), 5555), ignored);
      _thread.join();
    }
    std::error_code ignored;
    _acceptor.close(ignored);
  }
  std::string failure;
  std::atomic<int> connections{0};

 private:
  asio::io_context _io;
  asio::ip::tcp::acceptor _acceptor;
  std::atomic<bool> _stopping{false};
  std::thread _thread;
};

// A shell stream on an accepted connection: answers each OPEN "shell:<command>" with
// `answer(command)`, until the client goes; `nullopt` stops answering (a terminal that
// stops responding).
inline void serve_shell(
    Device& device, const std::function<std::optional<std::string>(const std::string&)>& answer) {
  device.accept_connection();
  for (std::uint32_t remote = 100;; ++remote) {
    Packet open;
    try {
      open = device.read();
    } catch (const std::exception&) {
      return;  // the client closed the connection
    }
    if (open.command != A_OPEN)
      continue;
    std::string destination(open.data.begin(), open.data.end());
    if (!destination.empty() && destination.back() == '\0')
      destination.pop_back();
    const auto output = answer(destination.substr(destination.find(':') + 1));
    if (!output) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      return;
    }
    device.write(Packet{A_OKAY, remote, open.arg0, {}});
    if (!output->empty()) {
      device.write(Packet{A_WRTE, remote, open.arg0, {output->begin(), output->end()}});
      device.read();  // its OKAY
    }
    device.write(Packet{A_CLSE, remote, open.arg0, {}});
    device.read();  // its CLSE
  }
}

}  // namespace adb
