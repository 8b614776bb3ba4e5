#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "android_shell.h"

class AdbdSession;

// How a simulated terminal's network ADB behaves.
struct AdbBehaviour {
  enum class Fault { none, silent, refuse, auth };
  Fault fault = Fault::none;
  int drop_after = -1;            // close the connection when this many commands have run
  std::set<std::string> refused;  // services closed at once: "root", "remount", "sync", ...
  // how long each shell command takes to answer (Android's pm, dumpsys and cmd start a
  // runtime of their own for each call)
  std::chrono::milliseconds shell_delay{0};
  std::size_t padded_output = 0;  // bytes of padding after every command's output
};

// The device side of network ADB on one terminal's address, port 5555: the CNXN
// handshake (version 1.0, so both sides check data, and no features, so the adb tool
// uses its plain paths), "shell:" and "exec:" over the simulated Android shell, the sync protocol
// (SEND, RECV, STAT, QUIT), "root:", "remount:" and "reboot:".
class Adbd {
 public:
  Adbd(asio::io_context& io, const std::string& ip, std::shared_ptr<AndroidState> state,
       const AdbBehaviour& behaviour, std::string product);

  // The terminal leaves the network: no more connections are taken; with `sever`, those
  // open end at once (switched off), else they run on (a reboot answers first). start:
  // it comes back.
  void stop(bool sever = false);
  // The terminal's network cable is pulled: no more connections are taken, and those
  // open stay open without another answer (the host waits for its time-out).
  void unplug();
  void start();

 private:
  asio::awaitable<void> accept_loop();

  asio::io_context& _io;
  asio::ip::tcp::acceptor _acceptor;
  std::shared_ptr<AndroidState> _state;
  const AdbBehaviour& _behaviour;
  std::string _product;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> _silent;
  std::vector<std::weak_ptr<AdbdSession>> _sessions;  // open connections, ended by stop()
  std::string _ip;
};
