#include "screen/screenshot.h"

#include "stamped_file.h"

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
  return stamped_file_name(terminal, when, ".png");
}

std::filesystem::path save_screenshot(const std::filesystem::path& folder,
                                      const std::string& terminal, std::string_view png,
                                      std::time_t when) {
  return write_stamped_file(folder, terminal, when, ".png", png);
}
