#include "display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The X server named by `display` accepts us: the whole connection set-up, with the
// authorisation that Qt will offer.
std::optional<std::string> x_problem(const std::string& display) {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
  const int error = xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  switch (error) {
    case 0:
      return std::nullopt;
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "显示名称无效";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "没有这个屏幕";
    default:
      return "连接被拒绝或显示服务未运行";
  }
}

// A Wayland compositor listens on a socket: the name as given when absolute, else in
// XDG_RUNTIME_DIR.
std::optional<std::string> wayland_problem(const std::string& name) {
  const std::string path = name.front() == '/' ? name : environment("XDG_RUNTIME_DIR") + "/" + name;
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path)
    return "套接字路径过长";
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::string(std::strerror(errno));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const int error = errno;
  ::close(fd);
  if (connected)
    return std::nullopt;
  return std::string(std::strerror(error));
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::string> display_problem() {
  const std::string platform = environment("QT_QPA_PLATFORM");
  const bool x_wanted = platform.empty() || starts_with(platform, "xcb") ||
                        platform.find(";xcb") != std::string::npos;
  const bool wayland_wanted = platform.empty() || starts_with(platform, "wayland") ||
                              platform.find(";wayland") != std::string::npos;
  if (!x_wanted && !wayland_wanted)
    return std::nullopt;  // offscreen, vnc, a frame buffer: nothing to reach
  const std::string x = x_wanted ? environment("DISPLAY") : std::string();
  const std::string wayland = wayland_wanted ? environment("WAYLAND_DISPLAY") : std::string();
  if (x.empty() && wayland.empty())
    return "无法打开窗口：没有可用的图形显示（DISPLAY和WAYLAND_DISPLAY均未设置）";
  std::string reasons;
  if (!x.empty()) {
    const auto problem = x_problem(x);
    if (!problem)
      return std::nullopt;
    reasons += "DISPLAY=" + x + "：" + *problem;
  }
  if (!wayland.empty()) {
    const auto problem = wayland_problem(wayland);
    if (!problem)
      return std::nullopt;
    reasons += (reasons.empty() ? "" : "；") + ("WAYLAND_DISPLAY=" + wayland + "：" + *problem);
  }
  return "无法打开窗口：无法连接图形显示（" + reasons + "）";
}
