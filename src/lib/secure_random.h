#pragma once

#include <cstddef>

// Fills `data` with `count` bytes from the system's cryptographically secure generator
// (OpenSSL's on Linux and macOS, BCryptGenRandom on Windows). Returns false when the
// generator fails; the bytes are then unspecified.
bool secure_random_bytes(unsigned char* data, std::size_t count);
