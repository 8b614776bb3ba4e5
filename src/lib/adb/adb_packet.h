#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// ADB packets (AOSP system/core/adb/protocol.txt): a 24-byte little-endian header of
// command, arg0, arg1, data length, data check (plain byte sum) and magic (command ^
// 0xffffffff), then the data.
namespace adb {

inline constexpr std::uint32_t A_SYNC = 0x434e5953;
inline constexpr std::uint32_t A_CNXN = 0x4e584e43;
inline constexpr std::uint32_t A_AUTH = 0x48545541;
inline constexpr std::uint32_t A_OPEN = 0x4e45504f;
inline constexpr std::uint32_t A_OKAY = 0x59414b4f;
inline constexpr std::uint32_t A_CLSE = 0x45534c43;
inline constexpr std::uint32_t A_WRTE = 0x45545257;
inline constexpr std::uint32_t A_STLS = 0x534c5453;

// From this version on a peer may send a zero data check; older peers need it always.
inline constexpr std::uint32_t VERSION_MIN = 0x01000000;
inline constexpr std::uint32_t VERSION_SKIP_CHECKSUM = 0x01000001;

inline constexpr std::size_t HEADER_SIZE = 24;
// The largest data before the connection has agreed on more (CNXN and AUTH).
inline constexpr std::uint32_t MAX_PAYLOAD_LEGACY = 4096;
inline constexpr std::uint32_t MAX_PAYLOAD = 1024 * 1024;

struct Packet {
  std::uint32_t command = 0;
  std::uint32_t arg0 = 0;
  std::uint32_t arg1 = 0;
  std::vector<std::uint8_t> data;

  bool operator==(const Packet&) const = default;
};

std::uint32_t data_check(std::span<const std::uint8_t> data);

// The wire form; the data check is written when `with_check`, else zero.
std::vector<std::uint8_t> encode(const Packet& packet, bool with_check);

// "CNXN", "WRTE", ... or the command's hexadecimal value.
std::string command_name(std::uint32_t command);

// Cuts a byte stream into packets. A stream that breaks the rules (bad magic, unknown
// command, data longer than allowed, a wrong data check where one is required) puts the
// reader into a failed state with the reason; it never holds more than one header and
// the allowed data.
class PacketReader {
 public:
  explicit PacketReader(std::uint32_t max_payload = MAX_PAYLOAD_LEGACY)
      : _max_payload(max_payload) {}

  // After the handshake: the agreed maximum and whether data checks are required.
  void set_max_payload(std::uint32_t max_payload) { _max_payload = max_payload; }
  void set_check_required(bool required) { _check_required = required; }

  // Takes as many bytes as the current packet needs; returns how many it took.
  std::size_t feed(std::span<const std::uint8_t> bytes);
  // The packet completed by the bytes fed so far.
  std::optional<Packet> take();

  bool failed() const { return !_error.empty(); }
  const std::string& error() const { return _error; }
  // How many more bytes the current packet needs.
  std::size_t wanted() const;

 private:
  bool parse_header();

  std::uint32_t _max_payload;
  bool _check_required = true;
  std::array<std::uint8_t, HEADER_SIZE> _header{};
  std::size_t _header_size = 0;
  std::uint32_t _length = 0;
  std::uint32_t _check = 0;
  Packet _packet;
  bool _have_header = false;
  std::optional<Packet> _complete;
  std::string _error;
};

}  // namespace adb
