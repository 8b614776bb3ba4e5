/*
 * Paints a simulated screen into an RGBA buffer and packs such buffers as PNG. render_screen
 * checks the size, paints the wallpaper over every pixel, then lays the bar, the panel with its
 * texts, the dock and the code strip over it, so a later step covers an earlier one. All these go
 * through Canvas, whose text is itself drawn as small filled squares. The PNG step takes only
 * pixels and a size, and knows nothing of how they were painted. Nothing is kept between calls
 * except the constant glyph table.
 */
#include "screen_image.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <stdexcept>

namespace {

using Glyph = std::array<std::uint8_t, 7>;  // rows, the top first; bit 4 is the left column

// The table is built on the first call and shared by later ones. Its letters are capitals only, so
// a caller converts a character before looking it up.
const std::map<char, Glyph>& font() {
  static const std::map<char, Glyph> glyphs = {
      {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
      {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
      {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
      {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
      {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
      {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
      {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
      {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
      {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
      {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
      {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
      {'B', {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}},
      {'C', {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}},
      {'D', {0x1c, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1c}},
      {'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}},
      {'F', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10}},
      {'G', {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f}},
      {'H', {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
      {'I', {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}},
      {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0c}},
      {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
      {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}},
      {'M', {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}},
      {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
      {'O', {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
      {'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}},
      {'Q', {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d}},
      {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
      {'S', {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}},
      {'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
      {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
      {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04}},
      {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a}},
      {'X', {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11}},
      {'Y', {0x11, 0x11, 0x11, 0x0a, 0x04, 0x04, 0x04}},
      {'Z', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f}},
      {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}},
      {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}},
      {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1f}},
      {':', {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00}},
      {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
  };
  return glyphs;
}

// Holds four bytes a pixel, rows packed without padding. `pixels` must have width * height * 4
// bytes, since fill clips against width and height, not against the vector.
struct Canvas {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width;
  std::uint32_t height;

  // Clips at the right and bottom edges: on a 1920-wide canvas, x = 1900 with w = 40 paints 20
  // columns. A start beyond an edge paints nothing, as the loop's end is already behind it.
  void fill(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
            std::array<std::uint8_t, 3> colour) {
    const auto right = std::min(width, x + w);
    const auto bottom = std::min(height, y + h);
    for (auto row = y; row < bottom; ++row) {
      for (auto column = x; column < right; ++column) {
        // Pixel (2, 1) at width 1920 starts at byte (1920 + 2) * 4 = 7688.
        auto* p = &pixels[(static_cast<std::size_t>(row) * width + column) * 4];
        p[0] = colour[0];
        p[1] = colour[1];
        p[2] = colour[2];
        p[3] = 255;
      }
    }
  }

  // `text` centred on `centre_y`, `scale` pixels per dot; what does not fit is cut.
  void text(const std::string& text, std::uint32_t centre_y, std::uint32_t scale,
            std::array<std::uint8_t, 3> colour) {
    // Five dots of glyph and one blank column between letters.
    const std::uint32_t advance = 6 * scale;
    const auto length = static_cast<std::uint32_t>(text.size());
    // A text too wide starts at the left edge, which keeps the unsigned subtraction from wrapping;
    // fill cuts its tail. Twelve characters at scale 14 take 1008 pixels, so on 1920 they start at
    // 456.
    const std::uint32_t x0 = length * advance < width ? (width - length * advance) / 2 : 0;
    const std::uint32_t y0 = centre_y - 7 * scale / 2;
    for (std::uint32_t i = 0; i < length; ++i) {
      const auto found =
          font().find(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))));
      // A character without a glyph, a space for one, leaves its cell blank: the position follows
      // `i`, so the next letter does not move up.
      if (found == font().end())
        continue;
      for (std::uint32_t row = 0; row < 7; ++row) {
        for (std::uint32_t column = 0; column < 5; ++column) {
          // Column 0 tests bit 4 and column 4 bit 0: the top row of '1', 0x04, lights only the
          // middle column.
          if (found->second[row] & (0x10 >> column))
            fill(x0 + i * advance + column * scale, y0 + row * scale, scale, scale, colour);
        }
      }
    }
  }
};

}  // namespace

std::vector<std::uint8_t> render_screen(const ScreenContent& content) {
  // At the upper limit the buffer is 8192 * 8192 * 4 bytes, 256 MiB.
  if (content.width < 320 || content.height < 240 || content.width > 8192 ||
      content.height > 8192) {
    throw std::invalid_argument("screen size out of range");
  }
  Canvas canvas{std::vector<std::uint8_t>(std::size_t{content.width} * content.height * 4),
                content.width, content.height};
  if (content.black) {
    // The buffer starts zeroed, so the colours are black already and only the alpha bytes need
    // setting. The return comes before the code strip is drawn, so its length byte reads as 0.
    for (std::size_t i = 3; i < canvas.pixels.size(); i += 4)
      canvas.pixels[i] = 255;
    return canvas.pixels;
  }
  // the wallpaper: a blue-green gradient with a photo's grain (a fixed pseudo-random
  // sequence, so each screen compresses alike)
  std::uint32_t seed = 0x9e3779b9u;
  for (std::uint32_t y = 0; y < content.height; ++y) {
    for (std::uint32_t x = 0; x < content.width; ++x) {
      // A xorshift step, which never reaches zero from a nonzero seed. One sequence runs through
      // all rows, so the loop order is part of the picture.
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      // The low three bits, 0 to 7, become -3 to 4.
      const int grain = static_cast<int>(seed & 7) - 3;
      auto* p = &canvas.pixels[(std::size_t{y} * content.width + x) * 4];
      // The bases leave room for the grain, so no channel wraps round its byte: red stays within
      // 17 to 63, green 67 to 133, blue 117 to 203.
      p[0] = static_cast<std::uint8_t>(20 + 40 * x / content.width + grain);
      p[1] = static_cast<std::uint8_t>(70 + 60 * y / content.height + grain);
      p[2] =
          static_cast<std::uint8_t>(120 + 80 * (x + y) / (content.width + content.height) + grain);
      p[3] = 255;
    }
  }
  // Whole steps only: 2160 rows give 2, 1440 give 1, and 720 would give 0 but for the max.
  const std::uint32_t unit = std::max<std::uint32_t>(1, content.height / 1080);
  canvas.fill(0, 0, content.width, 40 * unit, {16, 16, 24});
  canvas.text("12:00", 20 * unit, 3 * unit, {230, 230, 230});
  const std::uint32_t middle = content.height / 2;
  // The panel comes before its three texts, or it would cover them. At 1920x1080 it spans rows 320
  // to 679, with the texts centred on rows 430, 550 and 630.
  canvas.fill(content.width / 8, middle - 220 * unit, content.width * 3 / 4, 360 * unit,
              {245, 245, 240});
  canvas.text(content.title, middle - 110 * unit, 14 * unit, {20, 40, 90});
  canvas.text(content.subtitle, middle + 10 * unit, 7 * unit, {60, 60, 60});
  canvas.text(content.activity, middle + 90 * unit, 4 * unit, {160, 40, 40});
  // the dock
  const std::array<std::array<std::uint8_t, 3>, 6> icons = {{{220, 80, 60},
                                                             {60, 160, 90},
                                                             {240, 190, 40},
                                                             {70, 110, 220},
                                                             {160, 80, 200},
                                                             {40, 180, 190}}};
  const std::uint32_t icon = 120 * unit;
  const std::uint32_t gap = 60 * unit;
  std::uint32_t x = (content.width - 6 * icon - 5 * gap) / 2;
  for (const auto& colour : icons) {
    canvas.fill(x, content.height - 200 * unit, icon, icon, colour);
    x += icon + gap;
  }
  // the code strip
  std::string coded(1, static_cast<char>(std::min<std::size_t>(content.code.size(), 255)));
  // Cut at the same 255 bytes as the length before it, so the two agree. An empty code still gives
  // one byte, a zero length.
  coded += content.code.substr(0, 255);
  const std::uint32_t strip_y = content.height - CODE_Y_FROM_BOTTOM;
  // A 16-byte code makes 17 bytes with its length, 136 bars, 544 pixels from CODE_X. Bars beyond
  // the right edge are cut by fill.
  for (std::size_t i = 0; i < coded.size() * 8; ++i) {
    const bool one = static_cast<unsigned char>(coded[i / 8]) & (0x80 >> (i % 8));
    const std::uint8_t level = one ? 255 : 0;
    canvas.fill(CODE_X + static_cast<std::uint32_t>(i) * CODE_BAR, strip_y, CODE_BAR, CODE_HEIGHT,
                {level, level, level});
  }
  return canvas.pixels;
}

std::string encode_png(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                       std::uint32_t height) {
  // Zeroed because libpng's simplified interface needs its `opaque` pointer null before first use.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first pass only measures, the second writes into a buffer of that size. This call is a
  // macro that takes `image` and `size` by name, hence no `&`. The row stride of 0 means packed
  // rows, so `rgba` must hold width * height * 4 bytes.
  if (!png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error(std::string("PNG: ") + image.message);
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error(std::string("PNG: ") + image.message);
  png.resize(size);
  return png;
}
