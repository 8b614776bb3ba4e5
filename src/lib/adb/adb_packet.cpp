#include "adb/adb_packet.h"

#include <algorithm>
#include <cstdio>

namespace adb {

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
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

std::vector<std::uint8_t> encode(const Packet& packet, bool with_check) {
  std::vector<std::uint8_t> out;
  out.reserve(HEADER_SIZE + packet.data.size());
  put32(out, packet.command);
  put32(out, packet.arg0);
  put32(out, packet.arg1);
  put32(out, static_cast<std::uint32_t>(packet.data.size()));
  put32(out, with_check ? data_check(packet.data) : 0);
  put32(out, packet.command ^ 0xffffffffu);
  out.insert(out.end(), packet.data.begin(), packet.data.end());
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
  return _length - _packet.data.size();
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
  _packet.data.reserve(_length);
  _have_header = true;
  return true;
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
      const std::size_t n =
          std::min<std::size_t>(_length - _packet.data.size(), bytes.size() - taken);
      _packet.data.insert(_packet.data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(taken),
                          bytes.begin() + static_cast<std::ptrdiff_t>(taken + n));
      taken += n;
    }
    if (_have_header && _packet.data.size() == _length) {
      // the first CNXN always carries its check; later packets only when required
      const bool check_needed = _check_required || _packet.command == A_CNXN || _check != 0;
      if (check_needed && data_check(_packet.data) != _check) {
        _error = command_name(_packet.command) + " data check does not match";
        break;
      }
      _complete = std::move(_packet);
      _packet = Packet{};
      _have_header = false;
      _header_size = 0;
    }
  }
  return taken;
}

std::optional<Packet> PacketReader::take() {
  auto packet = std::move(_complete);
  _complete.reset();
  return packet;
}

}  // namespace adb
