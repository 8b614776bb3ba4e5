#include "ui/usb_preparation.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "lib/adb/host_protocol.h"
#include "lib/ascii_text.h"
#include "lib/logger.h"
#include "lib/network_utils.h"
#include "lib/scratch_folder.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/progress_dialog.h"

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

constexpr const char* BROADCAST_PACKAGE = "qvbs";
constexpr const char* BROADCAST_SERVICE = "net.kestrum.qvbs/.MDNSService";
constexpr const char* PROPERTIES_FILE = "build.prop";
constexpr const char* PORT_PROPERTY = "service.adb.tcp.port=5555";
constexpr const char* ETHERNET_SETTINGS =
    "am start -n com.android.settings/com.android.settings.SubSettings -e "
    ":settings:show_fragment com.android.settings.EthernetSettings";

// The start and settings commands fail when the tool does or when the terminal's answer
// mentions an error in any letter case (am itself exits with 0 either way).
bool reports_error(const std::pair<int, std::string>& result) {
  return result.first != 0 || ascii_lower(result.second).find("error") != std::string::npos;
}

// The foreground start, and the plain start when that fails: the result of the last.
std::pair<int, std::string> start_broadcast_service(const AdbCommands& adb,
                                                    const std::string& serial) {
  auto result =
      adb({"-s", serial, "shell", std::string("am start-foreground-service ") + BROADCAST_SERVICE});
  if (reports_error(result))
    result = adb({"-s", serial, "shell", std::string("am startservice ") + BROADCAST_SERVICE});
  return result;
}

std::string system_error_text() {
  return std::strerror(errno);
}

// Adds the network ADB port's property to the local copy of the terminal's properties,
// once: a copy that already holds it as a line is left as it is. The line feeds are the
// terminal's own on every system.
void add_port_property(const std::string& path) {
  std::string content;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in)
      throw std::runtime_error("无法读取" + path + "：" + system_error_text());
    std::ostringstream whole;
    whole << in.rdbuf();
    content = whole.str();
  }
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line == PORT_PROPERTY)
      return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << "\n" << PORT_PROPERTY << "\n";
  out.flush();
  if (!out)
    throw std::runtime_error("无法写入" + path + "：" + system_error_text());
}

void remove_file(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::remove(path, error) || error) {
    throw std::runtime_error("无法删除" + path + "：" +
                             (error ? error.message() : std::string("文件不存在")));
  }
}

// Runs `work(adb)` off the interface thread under a modal progress dialog that says
// `doing` and then each command as it runs; its result, or what it throws.
template <class Work>
auto run_action(const ActionPlace& place, const QString& doing, Work&& work) {
  using Result = std::invoke_result_t<Work&, const AdbCommands&>;
  ProgressDialog dialog(place.parent, QStringLiteral("请稍候"), doing);
  dialog.allow_cancel_after(place.cancel_after);
  const AdbCommands adb(place.adb, &dialog);
  if constexpr (std::is_void_v<Result>) {
    dialog.run([&] { work(adb); });
  } else {
    std::optional<Result> result;
    dialog.run([&] { result.emplace(work(adb)); });
    return std::move(*result);
  }
}

// Whether `adb devices` lists `address` (alone or with network ADB's port) as a usable
// terminal.
bool lists_address(const std::string& devices, const std::string& address) {
  for (const auto& [serial, state] : adb::parse_device_list(devices)) {
    if ((serial == address || serial == address + ":5555") && state == "device") {
      return true;
    }
  }
  return false;
}

// A typed address goes to the tool as an argument of its own: it may not look like an
// option, nor hold blanks.
bool usable_address(const std::string& address) {
  return !address.empty() && address[0] != '-' &&
         address.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

std::string usb_item_text(const adb::AttachedDevice& device) {
  if (device.state == "device")
    return device.serial;
  std::string meaning;
  if (device.state == "unauthorized")
    meaning = "未授权：请在终端屏幕上允许USB调试";
  else if (device.state == "offline")
    meaning = "离线：请重新插拔USB线";
  else if (device.state == "authorizing")
    meaning = "授权中";
  else if (device.state == "connecting")
    meaning = "连接中";
  else if (device.state.rfind("no permissions", 0) == 0)
    meaning = "无权限：" + device.state;
  else
    meaning = device.state;
  return device.serial + "（" + meaning + "）";
}

AdbCommands::AdbCommands(std::string adb, ProgressDialog* dialog)
    : _adb(std::move(adb)), _dialog(dialog) {}

std::stop_token AdbCommands::stop_token() const {
  return _dialog != nullptr ? _dialog->stop_token() : std::stop_token();
}

std::pair<int, std::string> AdbCommands::operator()(
    const std::vector<std::string>& arguments) const {
  std::vector<std::string> command{_adb};
  command.insert(command.end(), arguments.begin(), arguments.end());
  if (_dialog == nullptr)
    return _getstatusoutput(command);
  std::string shown = "adb";
  for (const auto& argument : arguments)
    shown += " " + argument;
  report("正在执行：" + shown);
  return _getstatusoutput(command, _dialog->stop_token());
}

void AdbCommands::report(const std::string& text, std::uint64_t done, std::uint64_t total) const {
  if (_dialog != nullptr)
    _dialog->report(q(text), done, total);
}

std::filesystem::path properties_copy(const std::string& serial) {
  return std::filesystem::path(ScratchFolder::ROOT) / ("usb-" + plain_name(serial)) /
         PROPERTIES_FILE;
}

std::pair<int, std::string> open_remote_adb(const AdbCommands& adb, const std::string& serial) {
  if (serial.empty())
    return {-1, NO_TARGET};
  // the copy of each terminal's properties in a folder of its own: two terminals (or two
  // windows) never mix their files, and nothing of the working directory is touched
  ScratchFolder folder("usb-" + serial, false);
  const std::string local = properties_copy(serial).string();
  const struct {
    std::vector<std::string> arguments;
    const char* failure;
  } before_store[] = {
      {{"-s", serial, "root"}, "adb root（ "},
      {{"-s", serial, "remount"}, "adb remount（ "},
      {{"-s", serial, "pull", "/system/build.prop", folder.path().string() + "/"}, "adb pull（ "},
  };
  for (const auto& step : before_store) {
    const auto [status, text] = adb(step.arguments);
    if (status != 0)
      return {-1, step.failure + text + "）"};
  }
  add_port_property(local);
  // a copy that could not be stored stays for the technician to look at
  if (const auto [status, text] = adb({"-s", serial, "push", local, "/system/"}); status != 0) {
    folder.keep();
    return {-1, "adb push（ " + text + "）"};
  }
  remove_file(local);
  if (const auto [status, text] = adb({"-s", serial, "reboot"}); status != 0)
    return {-1, "adb reboot（ " + text + "）"};
  return {0, ""};
}

void enable_remote_adb(const ActionPlace& place, std::string serial) {
  std::pair<int, std::string> result{-1, NO_TARGET};
  if (!serial.empty()) {
    result = run_action(place, QStringLiteral("正在开启远程adb…"),
                        [&](const AdbCommands& adb) { return open_remote_adb(adb, serial); });
  }
  if (result.first != 0) {
    const std::string message = "开启adb远程失败: " + result.second;
    logger.error(message);
    show_error(place.parent, "远程失败", message);
    return;
  }
  show_info(place.parent, "远程成功",
            "远程配置已完成，请在配置好静态IP后，进行测试，若无法通过测试，请联系厂家索要远程开启"
            "方法");
}

void install_qvbs(const ActionPlace& place, std::string serial) {
  // the download lands in a folder of the tool's own, never on the working directory's
  // files, whatever name the catalogue gives it; the folder goes at the end
  ScratchFolder folder("qvbs");
  struct Outcome {
    AppDownload download;
    std::pair<int, std::string> install;
  };
  const Outcome outcome =
      run_action(place, QStringLiteral("正在下载服务广播程序…"), [&](const AdbCommands& adb) {
        Outcome result;
        result.download = download_app(
            BROADCAST_PACKAGE,
            [&](std::uint64_t done, std::uint64_t total) {
              adb.report(
                  progress_text({OperationProgress::Step::download, BROADCAST_PACKAGE, done, total})
                      .toStdString(),
                  done, total);
            },
            folder.path(), adb.stop_token());
        if (result.download.first)
          result.install = adb({"-s", serial, "install", *result.download.first});
        return result;
      });
  if (!outcome.download.first) {
    const std::string error = outcome.download.second.value_or("");
    logger.error(error);
    show_error(place.parent, "下载失败", error);
    return;
  }
  const std::string& file = *outcome.download.first;
  if (outcome.install.first != 0) {
    const std::string message = "安装[" + std::filesystem::path(file).filename().string() +
                                "]失败：adb install " + outcome.install.second;
    logger.error(message);
    show_error(place.parent, "安装失败", message);
  } else {
    show_info(place.parent, "安装成功", "已成功安装并启动服务广播程序");
  }
  remove_file(file);
  // whatever came of the install: the service may be there from before
  run_action(place, QStringLiteral("正在启动服务广播程序…"),
             [&](const AdbCommands& adb) { start_broadcast_service(adb, serial); });
}

void launch_broadcast_service(const ActionPlace& place, std::string serial) {
  const auto [status, text] =
      run_action(place, QStringLiteral("正在启动服务广播程序…"),
                 [&](const AdbCommands& adb) { return start_broadcast_service(adb, serial); });
  if (reports_error({status, text})) {
    const std::string message = "服务广播程序启动失败: " + text;
    logger.error(message);
    show_error(place.parent, "启动失败", message);
    return;
  }
  show_info(place.parent, "启动成功", "服务广播程序启动成功，请检查[设备管理]列表");
}

std::pair<int, std::string> set_static_ip(const AdbCommands& adb, const std::string& serial) {
  adb({"-s", serial, "root"});
  const auto result = adb({"-s", serial, "shell", ETHERNET_SETTINGS});
  if (reports_error(result))
    return {-1, "adb shell（ " + result.second + "）"};
  return {0, ""};
}

void open_ethernet_settings(const ActionPlace& place, std::string serial) {
  const auto [status, text] =
      run_action(place, QStringLiteral("正在打开以太网设置页…"),
                 [&](const AdbCommands& adb) { return set_static_ip(adb, serial); });
  if (status != 0) {
    const std::string message = "进入IP配置页失败: " + text;
    logger.error(message);
    show_error(place.parent, "跳转失败", message);
    return;
  }
  show_info(place.parent, "跳转成功",
            "请在设备端手动配置静态IP，然后输入配置好的IP进行远程访问验证");
}

void verify_remote_adb(const ActionPlace& place) {
  const auto typed = ask_text(place.parent, "请输出已配置好的静态IP地址", "IP地址：");
  if (!typed || typed->empty())
    return;
  const std::string address = trimmed(*typed, " \t\r\n");
  enum class Outcome { listed, connected, failed };
  Outcome outcome = Outcome::failed;
  if (usable_address(address)) {
    outcome = run_action(place, QStringLiteral("正在验证远程adb…"), [&](const AdbCommands& adb) {
      if (lists_address(adb({"devices"}).second, address))
        return Outcome::listed;
      const auto answer = adb({"connect", address + ":5555"}).second;
      if (ascii_lower(answer).find("connected") == std::string::npos)
        return Outcome::failed;
      // "already connected" is said of an offline terminal too: only a terminal listed
      // as usable counts
      return lists_address(adb({"devices"}).second, address) ? Outcome::connected : Outcome::failed;
    });
  }
  if (outcome == Outcome::failed) {
    const std::string message = "该设备远程adb不可用，请检查IP有效性或联系厂家咨询开启远程adb方式";
    logger.error(message);
    show_error(place.parent, "验证失败", message);
    return;
  }
  show_info(place.parent, "验证成功",
            "恭喜！该设备远程adb处于可用状态，可通过设备管理进行进一步设置");
  if (outcome == Outcome::connected) {
    run_action(place, QStringLiteral("正在断开远程adb…"),
               [](const AdbCommands& adb) { adb({"disconnect"}); });
  }
}
