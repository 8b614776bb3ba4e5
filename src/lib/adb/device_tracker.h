#pragma once

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_protocol.h"

namespace adb {

// What the tracker tells, on its own thread.
struct TrackerEvent {
  enum class Kind {
    devices,   // the server's list, whole, each time it changes
    lost,      // no stream (the server went away, refused, or is not there): `reason`;
               // reconnection number `attempt` follows after a pause
    given_up,  // the reconnections failed one after another: none until restart()
  };
  Kind kind = Kind::devices;
  std::vector<AttachedDevice> devices;
  std::string reason;
  int attempt = 0;
};

struct TrackerSettings {
  std::uint16_t port = 5037;
  std::chrono::milliseconds connect_timeout{2000};
  // Reconnections in a row before giving up; the pause before each doubles from the
  // first, up to the longest.
  int max_attempts = 5;
  std::chrono::milliseconds first_pause{500};
  std::chrono::milliseconds longest_pause{8000};
  // How often the whole list is asked for while a terminal's state may change unseen.
  std::chrono::milliseconds poll_interval{1000};

  // The server's port as the adb tool takes it: ANDROID_ADB_SERVER_PORT, else 5037.
  static TrackerSettings from_environment();
};

// A host:track-devices stream kept open to the adb tool's server on this machine, on a
// thread of its own: every change of the attached terminals and their states arrives as
// a whole list (a list the same as the last is not told again). When the stream ends it
// is opened again, after `start_server` (the tool's "start-server", which the caller
// runs) and a pause, at most max_attempts times in a row.
class DeviceTracker {
 public:
  using Handler = std::function<void(const TrackerEvent&)>;
  // Starts the server; what went wrong, or empty. Called on the tracker's thread.
  using ServerStarter = std::function<std::string()>;

  DeviceTracker(TrackerSettings settings, Handler handler, ServerStarter start_server);
  // Ends the stream and the thread; no event is told once it has returned.
  ~DeviceTracker();
  DeviceTracker(const DeviceTracker&) = delete;
  DeviceTracker& operator=(const DeviceTracker&) = delete;

  // Opens the stream again at once with a fresh count (after given_up, or to look anew).
  void restart();

 private:
  asio::awaitable<void> track();
  asio::awaitable<std::string> follow();
  asio::awaitable<void> pause(std::chrono::milliseconds how_long);
  asio::awaitable<void> poll_states();
  // Opens `socket` anew to the server and sends it the request `service` (a literal):
  // what failed, if anything.
  asio::awaitable<std::error_code> request(asio::ip::tcp::socket& socket, const char* service);
  // Tells `devices` unless it is the list told last.
  void tell(std::vector<AttachedDevice> devices);

  TrackerSettings _settings;
  Handler _handler;
  ServerStarter _start_server;
  asio::io_context _io;
  asio::executor_work_guard<asio::io_context::executor_type> _work;
  asio::ip::tcp::socket _socket;
  asio::ip::tcp::socket _poll_socket;  // host:devices while a state is unsettled
  asio::steady_timer _timer;
  asio::steady_timer _deadline;
  asio::steady_timer _poll_timer;
  unsigned _stream = 0;    // which stream is being followed; changed at its end
  bool _polling = false;   // poll_states runs
  bool _stopping = false;  // on the loop's thread
  bool _restart = false;   // on the loop's thread
  bool _known = false;     // a list was told since the last loss
  unsigned _attempt = 0;   // which connection the deadline is for
  bool _timed_out = false;
  std::vector<AttachedDevice> _last;
  std::thread _thread;
};

}  // namespace adb
