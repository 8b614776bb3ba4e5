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
// The header alone, for a packet whose data goes out from where it lies.
std::array<std::uint8_t, HEADER_SIZE> encode_header(std::uint32_t command, std::uint32_t arg0,
                                                    std::uint32_t arg1,
                                                    std::span<const std::uint8_t> data,
                                                    bool with_check);

// Appends a packet's bytes to text as they are, in one copy (a pair of the vector's
// iterators would first build a string of them).
inline void append_bytes(std::string& text, std::span<const std::uint8_t> bytes) {
  text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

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
  // Where the rest of the current packet's data goes, once its header is in (empty
  // otherwise): a reader may fill it straight from the socket and then commit().
  std::span<std::uint8_t> data_space();
  // The first `n` bytes of data_space() hold data now.
  void commit(std::size_t n);
  // The packet completed by the bytes fed so far.
  std::optional<Packet> take();
  // A taken packet's data buffer, to hold the next packet's data: a stream of large
  // packets then allocates nothing per packet.
  void recycle(std::vector<std::uint8_t>&& buffer) { _spare = std::move(buffer); }

  bool failed() const { return !_error.empty(); }
  const std::string& error() const { return _error; }
  // How many more bytes the current packet needs.
  std::size_t wanted() const;

 private:
  bool parse_header();
  // The data is all in: checks it and completes the packet.
  void finish_packet();

  std::uint32_t _max_payload;
  bool _check_required = true;
  std::array<std::uint8_t, HEADER_SIZE> _header{};
  std::size_t _header_size = 0;
  std::uint32_t _length = 0;
  std::uint32_t _check = 0;
  Packet _packet;
  std::size_t _filled = 0;  // of _packet.data, sized to the header's length
  std::vector<std::uint8_t> _spare;
  bool _have_header = false;
  std::optional<Packet> _complete;
  std::string _error;
};

// Bytes from a socket on their way into packets: the rest of a large packet's data is
// read straight into the packet, anything else (headers, short packets, several at once)
// into a buffer allocated once.
class PacketInput {
 public:
  explicit PacketInput(std::uint32_t max_payload = MAX_PAYLOAD_LEGACY);

  PacketReader& reader() { return _reader; }
  // The next packet completed by what was read so far; none when more must be read, or
  // when the stream broke the rules (reader().failed()).
  std::optional<Packet> next();
  // Where the next read from the socket goes (after next() gave none).
  std::span<std::uint8_t> space();
  // `n` bytes were read into space().
  void received(std::size_t n);

 private:
  PacketReader _reader;
  std::vector<std::uint8_t> _buffer;
  std::size_t _at = 0;  // [_at, _end) of _buffer not yet fed to the reader
  std::size_t _end = 0;
  bool _direct = false;  // space() is the packet's own data
};

}  // namespace adb
