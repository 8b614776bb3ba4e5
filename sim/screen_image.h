#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a simulated terminal's screen shows.
struct ScreenContent {
  std::string title;     // large, in the middle: the terminal's CMDB ID
  std::string subtitle;  // below it: the address
  std::string activity;  // what runs in front: the HOME activity, the chooser, ...
  std::string code;      // the terminal's identifier, in the code strip
  bool black = false;    // a black screen (a display fault): every pixel black
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
};

// The code strip at the foot of the screen, for tests to read back what a screen shows:
// from x = CODE_X on the rows CODE_Y_FROM_BOTTOM above the bottom edge, CODE_BAR pixels
// per bit, most significant first: one byte with the code's length, then its bytes; a
// 1 is white, a 0 black. The rows below and above it are the wallpaper.
inline constexpr std::uint32_t CODE_X = 16;
inline constexpr std::uint32_t CODE_Y_FROM_BOTTOM = 24;
inline constexpr std::uint32_t CODE_HEIGHT = 16;
inline constexpr std::uint32_t CODE_BAR = 4;

// The screen as RGBA pixels, row by row: a launcher's wallpaper (a gradient with the
// fine grain of a photo, so it compresses as a real screen does), a status bar, a dock of
// app icons, the texts in a 5x7 font (letters, digits, "-._:/"; small letters as capitals)
// and the code strip.
std::vector<std::uint8_t> render_screen(const ScreenContent& content);

// The pixels as a PNG file in screencap's form: 8-bit RGBA, not interlaced.
std::string encode_png(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                       std::uint32_t height);
