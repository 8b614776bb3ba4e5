#include "device_tracker.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstdlib>

#include "lib/error_text.h"

namespace adb {

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// A state that the stream may not tell the end of.
bool unsettled(const AttachedDevice& device) {
  return device.state == "offline" || device.state == "authorizing" || device.state == "connecting";
}

}  // namespace

TrackerSettings TrackerSettings::from_environment() {
  TrackerSettings settings;
  if (const char* port = std::getenv("ANDROID_ADB_SERVER_PORT")) {
    char* end = nullptr;
    const long value = std::strtol(port, &end, 10);
    if (end != port && *end == '\0' && value > 0 && value < 65536)
      settings.port = static_cast<std::uint16_t>(value);
  }
  return settings;
}

DeviceTracker::DeviceTracker(TrackerSettings settings, Handler handler, ServerStarter start_server)
    : _settings(settings),
      _handler(std::move(handler)),
      _start_server(std::move(start_server)),
      _work(asio::make_work_guard(_io)),
      _socket(_io),
      _poll_socket(_io),
      _timer(_io),
      _deadline(_io),
      _poll_timer(_io) {
  asio::co_spawn(_io, track(), asio::detached);
  _thread = std::thread([this] { _io.run(); });
}

DeviceTracker::~DeviceTracker() {
  asio::post(_io, [this] {
    _stopping = true;
    std::error_code ignored;
    _socket.close(ignored);
    _poll_socket.close(ignored);
    _timer.cancel();
    _deadline.cancel();
    _poll_timer.cancel();
    _work.reset();
  });
  _thread.join();
}

void DeviceTracker::restart() {
  asio::post(_io, [this] {
    _restart = true;
    std::error_code ignored;
    _socket.close(ignored);
    _timer.cancel();
  });
}

asio::awaitable<void> DeviceTracker::pause(std::chrono::milliseconds how_long) {
  _timer.expires_after(how_long);
  co_await _timer.async_wait(use_tuple);
}

asio::awaitable<std::error_code> DeviceTracker::request(asio::ip::tcp::socket& socket,
                                                        const char* service) {
  std::error_code ignored;
  socket.close(ignored);
  socket = asio::ip::tcp::socket(_io);
  const asio::ip::tcp::endpoint server(asio::ip::address_v4::loopback(), _settings.port);
  auto [failed] = co_await socket.async_connect(server, use_tuple);
  if (failed)
    co_return failed;
  const std::string text = host_request(service);
  auto [written, size] = co_await asio::async_write(socket, asio::buffer(text), use_tuple);
  (void)size;
  co_return written;
}

// One stream from connecting to its end: why it ended.
asio::awaitable<std::string> DeviceTracker::follow() {
  // the deadline covers connecting and the server's first answer; a late expiry (of an
  // earlier stream) touches nothing
  const unsigned attempt = ++_attempt;
  _timed_out = false;
  _deadline.expires_after(_settings.connect_timeout);
  _deadline.async_wait([this, attempt](const std::error_code& ec) {
    if (!ec && attempt == _attempt) {
      _timed_out = true;
      std::error_code ignored;
      _socket.close(ignored);
    }
  });
  std::error_code failed = co_await request(_socket, "host:track-devices");
  char status[4];
  if (!failed) {
    auto [read, size] = co_await asio::async_read(_socket, asio::buffer(status), use_tuple);
    (void)size;
    failed = read;
  }
  _deadline.cancel();
  ++_attempt;
  if (_timed_out)
    co_return "adb服务在" + std::to_string(_settings.connect_timeout.count() / 1000) +
        "秒内没有应答";
  if (failed)
    co_return error_text(failed);

  // states the stream leaves unsettled are asked for meanwhile, until it ends
  struct EndOfStream {
    DeviceTracker* tracker;
    ~EndOfStream() {
      ++tracker->_stream;
      std::error_code ignored;
      tracker->_poll_socket.close(ignored);
      tracker->_poll_timer.cancel();
    }
  } end_of_stream{this};
  HostFrames frames;
  const bool refused = std::string_view(status, 4) != "OKAY";
  if (refused && std::string_view(status, 4) != "FAIL")
    co_return "adb服务的应答无法识别";
  char buffer[4096];
  for (;;) {
    auto [error, size] = co_await _socket.async_read_some(asio::buffer(buffer), use_tuple);
    if (size > 0)
      frames.feed(std::string_view(buffer, size));
    while (const auto frame = frames.next()) {
      if (refused)
        co_return "adb服务拒绝了请求：" + *frame;
      tell(parse_device_list(*frame));
      if (!_polling && std::any_of(_last.begin(), _last.end(), unsettled))
        asio::co_spawn(_io, poll_states(), asio::detached);
    }
    if (frames.failed())
      co_return "adb服务的应答无法识别：" + frames.error();
    if (error == asio::error::eof)
      co_return "adb服务关闭了连接";
    if (error)
      co_return error_text(error);
  }
}

void DeviceTracker::tell(std::vector<AttachedDevice> devices) {
  if (_known && devices == _last)
    return;
  _known = true;
  _last = devices;
  _handler({TrackerEvent::Kind::devices, std::move(devices), {}, 0});
}

// The server's stream tells a terminal's arrival but, in some versions, not each change
// of its state that follows: a terminal held for its user's permission stays "offline"
// there while host:devices says "unauthorized". While the list holds such a state, the
// whole list is asked for every poll_interval over a connection of its own and told
// when it differs.
asio::awaitable<void> DeviceTracker::poll_states() {
  _polling = true;
  struct Done {
    bool& polling;
    ~Done() { polling = false; }
  } done{_polling};
  while (!_stopping && _known && std::any_of(_last.begin(), _last.end(), unsettled)) {
    // an answer that straddles the end of the stream it was asked for is not told
    const unsigned stream = _stream;
    _poll_timer.expires_after(_settings.poll_interval);
    co_await _poll_timer.async_wait(use_tuple);
    if (stream != _stream || _stopping)
      continue;
    if (const std::error_code failed = co_await request(_poll_socket, "host:devices");
        failed || stream != _stream)
      continue;
    // "OKAY", one frame, and the server closes the connection
    std::string answer;
    char buffer[4096];
    for (;;) {
      auto [error, size] = co_await _poll_socket.async_read_some(asio::buffer(buffer), use_tuple);
      answer.append(buffer, size);
      if (error || answer.size() > 1024 * 1024)
        break;
    }
    if (stream != _stream || answer.compare(0, 4, "OKAY") != 0)
      continue;
    HostFrames frames;
    frames.feed(std::string_view(answer).substr(4));
    if (const auto frame = frames.next())
      tell(parse_device_list(*frame));
  }
}

asio::awaitable<void> DeviceTracker::track() {
  int failures = 0;
  for (;;) {
    const bool heard_before = _known;
    const std::string reason = co_await follow();
    if (_stopping)
      co_return;
    if (_restart) {
      // looked at anew: the list is told again even when it is the same
      _restart = false;
      _known = false;
      failures = 0;
      continue;
    }
    // a stream that told its list counts as a success: the count starts again
    if (_known && !heard_before)
      failures = 0;
    _known = false;
    ++failures;
    if (failures > _settings.max_attempts) {
      _handler({TrackerEvent::Kind::given_up, {}, reason, failures - 1});
      while (!_restart && !_stopping)
        co_await pause(std::chrono::hours(24));
      if (_stopping)
        co_return;
      _restart = false;
      failures = 0;
      continue;
    }
    _handler({TrackerEvent::Kind::lost, {}, reason, failures});
    auto wait = _settings.first_pause;
    for (int i = 1; i < failures && wait < _settings.longest_pause; ++i)
      wait *= 2;
    co_await pause(std::min(wait, _settings.longest_pause));
    if (_stopping)
      co_return;
    if (_restart) {
      _restart = false;
      failures = 0;
      continue;
    }
    if (_start_server) {
      const std::string failed = _start_server();
      if (_stopping)
        co_return;
      (void)failed;  // the connection that follows says whether the server is there
    }
  }
}

}  // namespace adb
