#include "screen/brightness.h"

#include <charconv>

#include "health/health_facts.h"
#include "printable.h"

namespace {

const char* const LEVEL = "screen_brightness";
const char* const MODE = "screen_brightness_mode";

// A setting's value: a whole number in [low, high], else a BrightnessError that quotes
// the answer.
asio::awaitable<int> read_setting(adb::AdbConnection& connection, const char* name, int low,
                                  int high) {
  const std::string command = std::string("settings get system ") + name;
  const std::string answer = first_line(co_await connection.shell(command));
  int value = -1;
  const auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), value);
  if (error != std::errc() || end != answer.data() + answer.size() || value < low || value > high)
    throw BrightnessError("无法读取屏幕亮度设置" + std::string(name) + "：" + printable(answer));
  co_return value;
}

}  // namespace

std::string ScreenBrightness::text() const {
  return "亮度" + std::to_string(level) + "，自动调节" + (automatic ? "开" : "关");
}

asio::awaitable<ScreenBrightness> read_brightness(adb::AdbConnection& connection) {
  ScreenBrightness brightness;
  const std::string serial = "getprop ro.serialno";
  brightness.serial = first_line(co_await connection.shell(serial));
  brightness.level = co_await read_setting(connection, LEVEL, 0, 255);
  brightness.automatic = co_await read_setting(connection, MODE, 0, 1) == 1;
  co_return brightness;
}

asio::awaitable<void> apply_brightness(adb::AdbConnection& connection,
                                       const ScreenBrightness& brightness) {
  const std::string level =
      std::string("settings put system ") + LEVEL + " " + std::to_string(brightness.level);
  co_await connection.shell(level);
  const std::string mode =
      std::string("settings put system ") + MODE + " " + (brightness.automatic ? "1" : "0");
  co_await connection.shell(mode);
  ScreenBrightness now = brightness;
  now.level = co_await read_setting(connection, LEVEL, 0, 255);
  now.automatic = co_await read_setting(connection, MODE, 0, 1) == 1;
  // in automatic mode the light sensor may move the level at once: the mode is what counts
  if (now.automatic != brightness.automatic ||
      (!brightness.automatic && now.level != brightness.level))
    throw BrightnessError("设备未接受屏幕亮度设置：现为" + now.text());
}
