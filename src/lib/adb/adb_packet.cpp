#include "adb/adb_packet.h"

#include <algorithm>
#include <cstdio>

namespace adb {

namespace {

void put32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

bool known_command(std::uint32_t command) {
  switch (command) {
    case A_SYNC:
    case A_CNXN:
    case A_AUTH:
    case A_OPEN:
    case A_OKAY:
    case A_CLSE:
    case A_WRTE:
    case A_STLS:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::uint32_t data_check(std::span<const std::uint8_t> data) {
  std::uint32_t sum = 0;
  for (const auto b : data) {
    sum += b;
  }
  return sum;
}

std::array<std::uint8_t, HEADER_SIZE> encode_header(std::uint32_t command, std::uint32_t arg0,
                                                    std::uint32_t arg1,
                                                    std::span<const std::uint8_t> data,
                                                    bool with_check) {
  std::array<std::uint8_t, HEADER_SIZE> header;
  put32(header.data(), command);
  put32(header.data() + 4, arg0);
  put32(header.data() + 8, arg1);
  put32(header.data() + 12, static_cast<std::uint32_t>(data.size()));
  put32(header.data() + 16, with_check ? data_check(data) : 0);
  put32(header.data() + 20, command ^ 0xffffffffu);
  return header;
}

std::vector<std::uint8_t> encode(const Packet& packet, bool with_check) {
  const auto header =
      encode_header(packet.command, packet.arg0, packet.arg1, packet.data, with_check);
  std::vector<std::uint8_t> out(HEADER_SIZE + packet.data.size());
  std::copy(header.begin(), header.end(), out.begin());
  std::copy(packet.data.begin(), packet.data.end(), out.begin() + HEADER_SIZE);
  return out;
}

std::string command_name(std::uint32_t command) {
  if (known_command(command)) {
    std::string name(4, ' ');
    for (int i = 0; i < 4; ++i) {
      name[static_cast<std::size_t>(i)] = static_cast<char>(command >> (8 * i));
    }
    return name;
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", command);
  return text;
}

std::size_t PacketReader::wanted() const {
  if (failed() || _complete) {
    return 0;
  }
  if (!_have_header) {
    return HEADER_SIZE - _header_size;
  }
  return _length - _filled;
}

bool PacketReader::parse_header() {
  const std::uint8_t* p = _header.data();
  _packet = Packet{get32(p), get32(p + 4), get32(p + 8), {}};
  _length = get32(p + 12);
  _check = get32(p + 16);
  const std::uint32_t magic = get32(p + 20);
  if (magic != (_packet.command ^ 0xffffffffu)) {
    _error = "bad packet magic";
    return false;
  }
  if (!known_command(_packet.command)) {
    _error = "unknown command " + command_name(_packet.command);
    return false;
  }
  const std::uint32_t limit = _packet.command == A_CNXN || _packet.command == A_AUTH
                                  ? std::max(_max_payload, MAX_PAYLOAD_LEGACY)
                                  : _max_payload;
  if (_length > limit) {
    _error = command_name(_packet.command) + " data of " + std::to_string(_length) +
             " bytes is over the limit of " + std::to_string(limit);
    return false;
  }
  // a recycled buffer's old bytes are overwritten as the data comes: only growth is
  // filled with zeros first
  _packet.data = std::move(_spare);
  _spare = {};
  _packet.data.resize(_length);
  _filled = 0;
  _have_header = true;
  return true;
}

void PacketReader::finish_packet() {
  // the first CNXN always carries its check; later packets only when required
  const bool check_needed = _check_required || _packet.command == A_CNXN || _check != 0;
  if (check_needed && data_check(_packet.data) != _check) {
    _error = command_name(_packet.command) + " data check does not match";
    return;
  }
  _complete = std::move(_packet);
  _packet = Packet{};
  _have_header = false;
  _header_size = 0;
}

std::span<std::uint8_t> PacketReader::data_space() {
  if (failed() || _complete || !_have_header)
    return {};
  return std::span(_packet.data).subspan(_filled);
}

void PacketReader::commit(std::size_t n) {
  _filled += std::min(n, data_space().size());
  if (_have_header && _filled == _length)
    finish_packet();
}

std::size_t PacketReader::feed(std::span<const std::uint8_t> bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size() && !failed() && !_complete) {
    if (!_have_header) {
      const std::size_t n = std::min(HEADER_SIZE - _header_size, bytes.size() - taken);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(taken), n,
                  _header.begin() + static_cast<std::ptrdiff_t>(_header_size));
      _header_size += n;
      taken += n;
      if (_header_size < HEADER_SIZE || !parse_header()) {
        continue;
      }
    } else {
      const std::size_t n = std::min<std::size_t>(_length - _filled, bytes.size() - taken);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(taken), n,
                  _packet.data.begin() + static_cast<std::ptrdiff_t>(_filled));
      _filled += n;
      taken += n;
    }
    if (_have_header && _filled == _length)
      finish_packet();
  }
  return taken;
}

std::optional<Packet> PacketReader::take() {
  auto packet = std::move(_complete);
  _complete.reset();
  return packet;
}

namespace {
constexpr std::size_t INPUT_BUFFER_SIZE = 64 * 1024;
// The rest of a packet's data at least this long is read straight into the packet.
constexpr std::size_t DIRECT_READ_MIN = 4096;
}  // namespace

PacketInput::PacketInput(std::uint32_t max_payload)
    : _reader(max_payload), _buffer(INPUT_BUFFER_SIZE) {}

std::optional<Packet> PacketInput::next() {
  if (_at < _end)
    _at += _reader.feed(std::span(_buffer).subspan(_at, _end - _at));
  return _reader.take();
}

std::span<std::uint8_t> PacketInput::space() {
  const auto data = _reader.data_space();
  _direct = data.size() >= DIRECT_READ_MIN && _at == _end;
  return _direct ? data : std::span(_buffer);
}

void PacketInput::received(std::size_t n) {
  if (_direct) {
    _reader.commit(n);
  } else {
    _at = 0;
    _end = n;
  }
}

}  // namespace adb
