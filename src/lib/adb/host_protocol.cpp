/*
 * Builds the requests sent to the server and takes its answers apart. Bytes reach HostFrames
 * through feed(), next() cuts whole frames from them, and a frame holding a device list goes on to
 * parse_device_list().
 */
#include "host_protocol.h"

#include <cstdio>

namespace adb {

std::string host_request(std::string_view service) {
  char length[8];
  // "host:track-devices" has 18 bytes and becomes "0012host:track-devices". The service must stay
  // within 65535 bytes, the most four digits can tell.
  std::snprintf(length, sizeof length, "%04zx", service.size());
  return std::string(length) + std::string(service);
}

std::vector<AttachedDevice> parse_device_list(std::string_view text) {
  std::vector<AttachedDevice> devices;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed ends the loop here; npos + 1 would wrap to 0 and give the
    // same text again.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0 ||
        line.find('\t', tab + 1) != std::string_view::npos)
      continue;
    devices.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
  }
  return devices;
}

std::optional<std::string> HostFrames::next() {
  if (failed() || _buffer.size() - _at < 4)
    return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = _buffer[_at + i];
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0) {
      _error = "not a length: " + _buffer.substr(_at, 4);
      return std::nullopt;
    }
    length = length * 16 + static_cast<std::size_t>(digit);
  }
  // The frame is not whole yet: _at stays on its length, which the next call reads again.
  if (_buffer.size() - _at - 4 < length)
    return std::nullopt;
  std::string frame = _buffer.substr(_at + 4, length);
  _at += 4 + length;
  // what has been taken is dropped now and then, not at every frame
  if (_at > 64 * 1024 || _at == _buffer.size()) {
    _buffer.erase(0, _at);
    _at = 0;
  }
  return frame;
}

}  // namespace adb
