#pragma once

#include <memory>
#include <string>
#include <string_view>

// A message digest taken piece by piece, through the system's cryptography: OpenSSL on
// Linux and macOS, the Windows CNG API (BCrypt) on Windows.
class Digest {
 public:
  enum class Kind { md5, sha256 };

  // Throws std::runtime_error when the system does not offer the algorithm.
  explicit Digest(Kind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  // Throws std::runtime_error when the system fails.
  void update(std::string_view bytes);
  // The digest of every byte given, as lowercase hexadecimal digits. Called once.
  std::string hex();

 private:
  // The digest's bytes; implemented per system.
  std::string finish();

  struct State;
  std::unique_ptr<State> _state;
};
