#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// DNS messages as mDNS uses them (RFC 1035, RFC 6762): header, questions and the record
// types of DNS-SD (PTR, SRV, TXT, A, AAAA, NSEC); other types are kept as raw data.
// Names are dotted texts ending in "." ("abc._rovirova._udp.local."), compared without
// regard to ASCII case.
namespace mdns {

namespace type {
inline constexpr std::uint16_t A = 1;
inline constexpr std::uint16_t PTR = 12;
inline constexpr std::uint16_t TXT = 16;
inline constexpr std::uint16_t AAAA = 28;
inline constexpr std::uint16_t SRV = 33;
inline constexpr std::uint16_t NSEC = 47;
inline constexpr std::uint16_t ANY = 255;
}  // namespace type

inline constexpr std::uint16_t CLASS_IN = 1;
inline constexpr std::uint16_t FLAG_RESPONSE = 0x8000;
inline constexpr std::uint16_t FLAG_AUTHORITATIVE = 0x0400;
inline constexpr std::uint16_t FLAG_TRUNCATED = 0x0200;

struct Question {
  std::string name;
  std::uint16_t type = type::PTR;
  bool unicast_response = false;  // the QU bit, top bit of the class
  std::uint16_t qclass = CLASS_IN;

  bool operator==(const Question&) const = default;
};

struct Srv {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::string target;

  bool operator==(const Srv&) const = default;
};

struct Record {
  std::string name;
  std::uint16_t type = type::A;
  bool cache_flush = false;  // top bit of the class in responses
  std::uint16_t rclass = CLASS_IN;
  std::uint32_t ttl = 0;

  // The data, by type; only the fields of the record's type are used.
  std::string target;                   // PTR; NSEC's next domain name
  Srv srv;                              // SRV
  std::vector<std::string> txt;         // TXT: the character strings, raw bytes
  std::array<std::uint8_t, 4> a{};      // A
  std::array<std::uint8_t, 16> aaaa{};  // AAAA
  std::vector<std::uint8_t> data;       // NSEC's type bitmaps; raw data of other types

  bool operator==(const Record&) const = default;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;

  bool is_response() const { return (flags & FLAG_RESPONSE) != 0; }
  bool operator==(const Message&) const = default;
};

// The whole packet or nothing: any malformation (a compression loop or a pointer that
// does not point back, a label over 63 bytes, a name over 255, a record or count that
// runs past the end, data that does not fill its length) rejects the packet.
std::optional<Message> parse(std::span<const std::uint8_t> packet);

// Wire form with name compression.
std::vector<std::uint8_t> serialize(const Message& message);

// The wire size a record adds to a message without compression (an upper bound).
std::size_t record_size_bound(const Record& record);

// ASCII lowercase form of a name, for comparisons and keys.
std::string name_key(std::string_view name);

// The same name, ignoring ASCII case.
bool same_name(std::string_view a, std::string_view b);

}  // namespace mdns
