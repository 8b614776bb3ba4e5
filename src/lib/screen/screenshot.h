#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A terminal's screen as Android's screencap writes it: a PNG file, and its size.
struct Screenshot {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The folder of the working directory that screenshots are saved in.
inline constexpr const char* SCREENSHOT_FOLDER = "screenshots";

// The width and height in a PNG file's header; nothing when `bytes` is no PNG file.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes);

// "<terminal>_<YYYYmmdd-HHMMSS>.png" in local time: characters that a file name on
// Windows or Linux cannot hold become "_".
std::string screenshot_file_name(const std::string& terminal, std::time_t when);

// Saves `png` in `folder` (made when missing) under screenshot_file_name, whole or not at
// all, without replacing an earlier file (a second one in the same second gets "-2",
// ...). The path written; throws std::runtime_error with the reason when it cannot be.
std::filesystem::path save_screenshot(const std::filesystem::path& folder,
                                      const std::string& terminal, std::string_view png,
                                      std::time_t when);
