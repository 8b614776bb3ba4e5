#pragma once

#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A PNG file decoded by libpng into 8-bit RGBA pixels; nothing when it is not one.
struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  }
};

inline std::optional<DecodedPng> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  DecodedPng decoded{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr))
    return std::nullopt;
  return decoded;
}

// The text in a simulated terminal's code strip (terminal-sim's screen_image.h): at
// (x0, y), `bar` pixels per bit, a length byte and then the bytes; a bar is a 1 when it is
// bright. Nothing when the strip is not there (no length, or a bar neither black nor white).
inline std::optional<std::string> read_code_strip(const DecodedPng& image, std::uint32_t x0,
                                                  std::uint32_t y, std::uint32_t bar) {
  std::size_t bit = 0;
  auto next_byte = [&]() -> std::optional<unsigned> {
    unsigned value = 0;
    for (int i = 0; i < 8; ++i, ++bit) {
      const std::uint32_t x = x0 + static_cast<std::uint32_t>(bit) * bar + bar / 2;
      if (x >= image.width)
        return std::nullopt;
      const auto* p = image.at(x, y);
      const bool white = p[0] > 240 && p[1] > 240 && p[2] > 240;
      const bool black = p[0] < 15 && p[1] < 15 && p[2] < 15;
      if (!white && !black)
        return std::nullopt;
      value = (value << 1) | (white ? 1u : 0u);
    }
    return value;
  };
  const auto length = next_byte();
  if (!length)
    return std::nullopt;
  std::string text;
  for (unsigned i = 0; i < *length; ++i) {
    const auto byte = next_byte();
    if (!byte)
      return std::nullopt;
    text += static_cast<char>(*byte);
  }
  return text;
}
