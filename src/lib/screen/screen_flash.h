#pragma once

#include <asio/awaitable.hpp>
#include <chrono>

#include "lib/adb/adb_connection.h"

// How a screen flashes: full and low brightness by turns, each for `period`, for about
// `duration`.
struct FlashSettings {
  std::chrono::milliseconds duration{10000};
  std::chrono::milliseconds period{500};
};

inline constexpr int KEYCODE_WAKEUP = 224;
inline constexpr int FLASH_HIGH = 255;
inline constexpr int FLASH_LOW = 10;

// Wakes the screen, turns automatic brightness off and alternates FLASH_HIGH and
// FLASH_LOW. The brightness is left as last set: the caller puts it back (apply_brightness).
asio::awaitable<void> flash_screen(adb::AdbConnection& connection, const FlashSettings& settings);
