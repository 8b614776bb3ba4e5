#include "screen/screencap.h"

#include <algorithm>

#include "printable.h"
#include "screen/png_check.h"

asio::awaitable<Screenshot> take_screenshot(adb::AdbConnection& connection) {
  const std::string command = "screencap -p";
  Screenshot shot;
  shot.png = co_await connection.exec(command, MAX_SCREENSHOT_BYTES);
  const auto size = png_size(shot.png);
  if (!size) {
    if (shot.png.empty())
      throw ScreenshotError("终端没有返回图像");
    const std::string first = shot.png.substr(0, std::min<std::size_t>(shot.png.find('\n'), 200));
    throw ScreenshotError("终端没有返回PNG图像：" + printable(first));
  }
  // a picture cut off half-way is no screenshot: read whole before it is called one
  if (const std::string problem = png_problem(shot.png); !problem.empty())
    throw ScreenshotError("截屏图像不完整（" + std::to_string(shot.png.size()) + "字节）：" +
                          printable(problem));
  shot.width = size->first;
  shot.height = size->second;
  co_return shot;
}
