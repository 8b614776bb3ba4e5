#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "lib/usb/preparation_steps.h"

class ProgressDialog;
class QWidget;

// The preparation of a terminal attached by USB, through the adb tool: the actions of
// the main window's buttons "开启远程adb", "安装服务广播程序", "启动服务广播程序",
// "配置以太网静态IP" and "远程adb测试". Each runs its commands off the interface thread
// under a modal progress dialog and ends with its box; a failure that no step turns into
// a box (the catalogue unreadable, a local file not writable) is thrown.

// The adb tool's commands of one USB preparation action. Each runs through
// _getstatusoutput; under a progress dialog it is shown there while it runs and fails
// with "已取消" once the technician has cancelled the action. Any thread.
class AdbCommands {
 public:
  explicit AdbCommands(std::string adb, ProgressDialog* dialog = nullptr);
  // The tool's arguments, after its path.
  std::pair<int, std::string> operator()(const std::vector<std::string>& arguments) const;
  // The dialog's stop (none without a dialog): downloads of the action end with it.
  std::stop_token stop_token() const;
  // Tells the dialog (if any) what goes on.
  void report(const std::string& text, std::uint64_t done = 0, std::uint64_t total = 0) const;

 private:
  std::string _adb;
  ProgressDialog* _dialog;
};

// Where a USB preparation action runs: the window its dialogs and boxes belong to, the
// adb tool, and how long the action runs before it may be cancelled.
namespace adb {
struct AttachedDevice;
}

// How the target selector lists a terminal the adb server knows: its serial number, and
// for any state but "device" what that state means for the technician, in brackets.
std::string usb_item_text(const adb::AttachedDevice& device);

struct ActionPlace {
  QWidget* parent = nullptr;
  std::string adb;
  std::chrono::milliseconds cancel_after{30000};
};

// Each action takes its own copy of the terminal's serial number: the choice may change
// while it runs (the selector follows plugging live).

// "开启远程adb" for the terminal `serial` (empty: none chosen, which fails like a step);
// its commands are open_remote_adb's.
void enable_remote_adb(const ActionPlace& place, std::string serial);

// The broadcast service: downloads the catalogue's "qvbs", installs it on the terminal
// `serial`, says how that went, deletes the download and starts the service.
void install_qvbs(const ActionPlace& place, std::string serial);

// "启动服务广播程序": the foreground start, and the plain start when that fails.
void launch_broadcast_service(const ActionPlace& place, std::string serial);

// "配置以太网静态IP": opens the terminal's Ethernet settings page.
void open_ethernet_settings(const ActionPlace& place, std::string serial);
// Its commands: (0, "") or (-1, "adb shell（ …）").
std::pair<int, std::string> set_static_ip(const AdbCommands& adb, const std::string& serial);

// "远程adb测试": asks for the address set on the terminal and verifies network ADB there.
void verify_remote_adb(const ActionPlace& place);
