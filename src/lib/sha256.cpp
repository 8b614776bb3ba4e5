#include "sha256.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

struct FreeContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Feeds `read` into SHA-256 until it gives no more bytes.
template <class Read>
std::string digest_of(Read read) {
  std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  for (std::string_view piece; !(piece = read()).empty();) {
    if (EVP_DigestUpdate(context.get(), piece.data(), piece.size()) != 1)
      throw std::runtime_error("SHA-256 failed");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
    throw std::runtime_error("SHA-256 failed");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += HEX[digest[i] >> 4];
    text += HEX[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  bool given = false;
  return digest_of([&]() -> std::string_view {
    if (given)
      return {};
    given = true;
    return bytes;
  });
}

std::string sha256_file_hex(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error("无法读取文件[" + path.string() + "]");
  std::vector<char> buffer(1 << 20);
  std::string text = digest_of([&]() -> std::string_view {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    return {buffer.data(), static_cast<std::size_t>(file.gcount())};
  });
  if (file.bad())
    throw std::runtime_error("无法读取文件[" + path.string() + "]");
  return text;
}
