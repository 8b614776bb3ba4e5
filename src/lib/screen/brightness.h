#pragma once

#include <asio/awaitable.hpp>
#include <stdexcept>
#include <string>

#include "lib/adb/adb_connection.h"

// A terminal's screen brightness as Android's system settings keep it, and the serial
// number of the terminal it was read from.
struct ScreenBrightness {
  int level = 0;           // screen_brightness, 0-255
  bool automatic = false;  // screen_brightness_mode 1
  std::string serial;      // ro.serialno

  // "亮度102，自动调节开"
  std::string text() const;
  bool operator==(const ScreenBrightness&) const = default;
};

// The terminal's settings could not be read, or did not take what was put.
class BrightnessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The brightness, its mode and the serial number.
asio::awaitable<ScreenBrightness> read_brightness(adb::AdbConnection& connection);
// Puts `brightness` back (its mode last: automatic mode may change the level) and reads
// both again: a BrightnessError when the terminal did not take them (in automatic mode,
// the mode alone).
asio::awaitable<void> apply_brightness(adb::AdbConnection& connection,
                                       const ScreenBrightness& brightness);
