#include "screen/screen_flash.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <string>

asio::awaitable<void> flash_screen(adb::AdbConnection& connection, const FlashSettings& settings) {
  const std::string wake = "input keyevent " + std::to_string(KEYCODE_WAKEUP);
  co_await connection.shell(wake);
  const std::string manual = "settings put system screen_brightness_mode 0";
  co_await connection.shell(manual);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  const auto end = std::chrono::steady_clock::now() + settings.duration;
  bool high = true;
  do {
    const std::string level =
        "settings put system screen_brightness " + std::to_string(high ? FLASH_HIGH : FLASH_LOW);
    co_await connection.shell(level);
    high = !high;
    pause.expires_after(settings.period);
    co_await pause.async_wait(asio::use_awaitable);
  } while (std::chrono::steady_clock::now() < end);
}
