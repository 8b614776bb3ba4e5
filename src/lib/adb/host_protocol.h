#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The adb tool's server speaks a small text protocol on its local port (5037): a request
// is four hex digits of length and the text ("000chost:version"); the answer begins with
// "OKAY" or "FAIL", and what follows comes in the same length-prefixed frames. This is
// the pure part: no sockets.
namespace adb {

// One line of a device list: a terminal as the server knows it.
struct AttachedDevice {
  std::string serial;
  // "device" (usable), "offline", "unauthorized" (the terminal waits for its user to
  // allow USB debugging), "authorizing", "connecting", "no permissions (...)", ...
  std::string state;
  bool operator==(const AttachedDevice&) const = default;
};

// The request `service` as the server takes it.
std::string host_request(std::string_view service);

// The device list of host:devices and host:track-devices: a line per terminal,
// "serial\tstate\n". Lines without exactly one tab are noise and left out; a CR before
// the line feed (the tool's own output on Windows) is taken away.
std::vector<AttachedDevice> parse_device_list(std::string_view text);

// Length-prefixed frames from bytes that come in pieces of any size.
class HostFrames {
 public:
  void feed(std::string_view bytes) { _buffer.append(bytes); }
  // The next whole frame, or nothing until more bytes come. A length that is not four
  // hex digits spoils the stream: failed() from then on.
  std::optional<std::string> next();
  bool failed() const { return !_error.empty(); }
  const std::string& error() const { return _error; }

 private:
  std::string _buffer;
  std::size_t _at = 0;
  std::string _error;
};

}  // namespace adb
