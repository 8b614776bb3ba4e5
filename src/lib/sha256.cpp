#include "sha256.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "digest.h"
#include "utf8_path.h"

std::string sha256_hex(std::string_view bytes) {
  Digest digest(Digest::Kind::sha256);
  digest.update(bytes);
  return digest.hex();
}

std::string sha256_file_hex(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error("无法读取文件[" + path_utf8(path) + "]");
  Digest digest(Digest::Kind::sha256);
  std::vector<char> buffer(1 << 20);
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    digest.update({buffer.data(), static_cast<std::size_t>(file.gcount())});
  }
  if (file.bad())
    throw std::runtime_error("无法读取文件[" + path_utf8(path) + "]");
  return digest.hex();
}
