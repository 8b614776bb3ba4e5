#include "screen/screenshot.h"

#include <system_error>

#include "whole_file.h"

namespace {

constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes) {
  // signature, then the IHDR chunk first: length 13, "IHDR", width, height
  if (bytes.size() < 33 || bytes.substr(0, 8) != PNG_SIGNATURE || big_endian(bytes, 8) != 13 ||
      bytes.substr(12, 4) != "IHDR") {
    return std::nullopt;
  }
  const auto width = big_endian(bytes, 16);
  const auto height = big_endian(bytes, 20);
  if (width == 0 || height == 0)
    return std::nullopt;
  return std::pair{width, height};
}

std::string screenshot_file_name(const std::string& terminal, std::time_t when) {
  std::string name;
  for (const char c : terminal) {
    const auto u = static_cast<unsigned char>(c);
    const bool forbidden =
        u < 0x20 || u == 0x7f || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    name += forbidden ? '_' : c;
  }
  if (name.empty() || name.front() == '.')
    name.insert(name.begin(), '_');
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return name + "_" + stamp + ".png";
}

std::filesystem::path save_screenshot(const std::filesystem::path& folder,
                                      const std::string& terminal, std::string_view png,
                                      std::time_t when) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    throw std::runtime_error("无法创建文件夹" + folder.string() + "：" + error.message());
  const std::string name = screenshot_file_name(terminal, when);
  std::filesystem::path path = folder / name;
  for (int n = 2; std::filesystem::exists(path, error); ++n)
    path = folder / (name.substr(0, name.size() - 4) + "-" + std::to_string(n) + ".png");
  std::string failure;
  if (!write_whole_file(path, png, failure))
    throw std::runtime_error("无法保存" + path.string() + "：" + failure);
  return path;
}
