#include "uuid.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

#include "secure_random.h"

namespace {

// 100-ns intervals from 1582-10-15 (the Gregorian reform) to 1970-01-01.
constexpr std::uint64_t GREGORIAN_OFFSET = 0x01B21DD213814000ULL;

template <std::size_t N>
std::array<unsigned char, N> random_bytes() {
  std::array<unsigned char, N> bytes{};
  if (!secure_random_bytes(bytes.data(), N)) {
    std::random_device device;
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(device());
    }
  }
  return bytes;
}

struct Generator {
  std::mutex lock;
  std::uint64_t last_timestamp = 0;
  std::uint16_t clock_sequence;
  std::array<unsigned char, 6> node;

  Generator() {
    const auto seq = random_bytes<2>();
    clock_sequence = static_cast<std::uint16_t>(((seq[0] << 8) | seq[1]) & 0x3FFF);
    node = random_bytes<6>();
    node[0] |= 0x01;
  }
};

std::uint64_t now_in_uuid_ticks() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
  return static_cast<std::uint64_t>(ticks) + GREGORIAN_OFFSET;
}

}  // namespace

std::string make_uuid1() {
  static Generator generator;
  std::uint64_t timestamp = now_in_uuid_ticks();
  {
    std::lock_guard guard(generator.lock);
    // Within one process the timestamps only go forward, also when two values fall in
    // one tick or the clock steps back; the random clock sequence of each process keeps
    // values apart across runs (RFC 4122 4.1.5).
    if (timestamp <= generator.last_timestamp) {
      timestamp = generator.last_timestamp + 1;
    }
    generator.last_timestamp = timestamp;
  }
  const std::uint16_t clock_sequence = generator.clock_sequence;
  const auto time_low = static_cast<std::uint32_t>(timestamp & 0xFFFFFFFF);
  const auto time_mid = static_cast<std::uint16_t>((timestamp >> 32) & 0xFFFF);
  const auto time_hi_and_version =
      static_cast<std::uint16_t>(((timestamp >> 48) & 0x0FFF) | (1u << 12));
  const auto clock_seq_hi = static_cast<unsigned>(((clock_sequence >> 8) & 0x3F) | 0x80);
  const auto clock_seq_low = static_cast<unsigned>(clock_sequence & 0xFF);
  const auto& n = generator.node;
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(time_low), static_cast<unsigned>(time_mid),
                static_cast<unsigned>(time_hi_and_version), clock_seq_hi, clock_seq_low, n[0], n[1],
                n[2], n[3], n[4], n[5]);
  return text;
}
