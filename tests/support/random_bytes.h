#pragma once

#include <cstddef>
#include <random>
#include <string>

// `size` bytes that do not compress, the same for the same `seed`.
inline std::string random_bytes(std::size_t size, unsigned seed = 42) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes)
    byte = static_cast<char>(random());
  return bytes;
}
