#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What receive_message gives: the sender's identifier, the payload type and the
// payload; an empty sender when the datagram was no frame for this workstation. The
// address the datagram came from is set by the transport that received it.
struct ReceivedFrame {
  std::string sender;
  int payload_type = 0;
  std::vector<std::uint8_t> payload;
  std::string source_address;

  bool empty() const { return sender.empty(); }
};

// Frame of version 1: version, payload type, receiver and sender identifiers (16 bytes
// each, UTF-8), then the payload.
inline constexpr std::size_t FRAME_HEADER = 34;
inline constexpr std::size_t MAX_PAYLOAD = 1024;
inline constexpr std::size_t RECEIVE_BUFFER = 2000;

// The frame carrying `payload`; identifiers are written as they are.
std::vector<std::uint8_t> pack_frame(std::uint8_t payload_type, const std::string& receiver,
                                     const std::string& sender,
                                     std::span<const std::uint8_t> payload);

// The frame's fields when `datagram` is a frame of version 1 whose receiver equals
// `local_uuid` exactly; the empty result otherwise.
ReceivedFrame parse_frame(std::span<const std::uint8_t> datagram, const std::string& local_uuid);

// Python's printable form of bytes: b'...', b"..." when only single quotes occur.
std::string bytes_repr(std::span<const std::uint8_t> bytes);
