#include "digest.h"

std::string Digest::hex() {
  static constexpr char HEX[] = "0123456789abcdef";
  const std::string bytes = finish();
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    text += HEX[b >> 4];
    text += HEX[b & 0x0F];
  }
  return text;
}
