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
#include "lib/usb/preparation_steps.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/progress_dialog.h"

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

constexpr const char* ETHERNET_SETTINGS =
    "am start -n com.android.settings/com.android.settings.SubSettings -e "
    ":settings:show_fragment com.android.settings.EthernetSettings";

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
          result.install = install_package(adb, serial, *result.download.first);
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
    logger.error(outcome.install.second);
    show_error(place.parent, "安装失败", outcome.install.second);
  } else {
    show_info(place.parent, "安装成功", "已成功安装并启动服务广播程序");
  }
  remove_local_file(file);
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
