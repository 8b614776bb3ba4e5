#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <stdexcept>

#include "lib/adb/adb_connection.h"
#include "lib/screen/screenshot.h"

// The terminal answered, but not with a picture.
class ScreenshotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most a screenshot may take: a 4K screen's PNG stays well below it even
// uncompressed; a screencap that writes without end is cut off here.
inline constexpr std::size_t MAX_SCREENSHOT_BYTES = 48 * 1024 * 1024;

// Takes the terminal's screen with `screencap -p` through exec (binary-safe, bounded by
// MAX_SCREENSHOT_BYTES and the connection's time-out). A terminal that answers with
// something other than a PNG file (an error message, say) fails with a ScreenshotError
// that quotes its first line; one whose PNG is not whole (cut off, a broken chunk: see
// png_problem) fails with one that says why.
asio::awaitable<Screenshot> take_screenshot(adb::AdbConnection& connection);
