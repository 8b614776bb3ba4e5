#include "frame.h"

#include <cstdio>

#include "utf8.h"

std::vector<std::uint8_t> pack_frame(std::uint8_t payload_type, const std::string& receiver,
                                     const std::string& sender,
                                     std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> frame;
  frame.reserve(2 + receiver.size() + sender.size() + payload.size());
  frame.push_back(1);
  frame.push_back(payload_type);
  frame.insert(frame.end(), receiver.begin(), receiver.end());
  frame.insert(frame.end(), sender.begin(), sender.end());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

ReceivedFrame parse_frame(std::span<const std::uint8_t> datagram, const std::string& local_uuid) {
  if (datagram.size() < FRAME_HEADER || datagram[0] != 1) {
    return {};
  }
  const std::string receiver(reinterpret_cast<const char*>(&datagram[2]), 16);
  const std::string sender(reinterpret_cast<const char*>(&datagram[18]), 16);
  if (!utf8::is_valid(receiver) || !utf8::is_valid(sender) || receiver != local_uuid) {
    return {};
  }
  return ReceivedFrame{sender, datagram[1],
                       std::vector<std::uint8_t>(datagram.begin() + FRAME_HEADER, datagram.end()),
                       ""};
}

std::string bytes_repr(std::span<const std::uint8_t> bytes) {
  bool single = false;
  bool dbl = false;
  for (const auto b : bytes) {
    single = single || b == '\'';
    dbl = dbl || b == '"';
  }
  const char quote = single && !dbl ? '"' : '\'';
  std::string out = "b";
  out += quote;
  for (const auto b : bytes) {
    if (b == static_cast<std::uint8_t>(quote) || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b < 0x20 || b >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", b);
      out += escape;
    } else {
      out += static_cast<char>(b);
    }
  }
  out += quote;
  return out;
}
