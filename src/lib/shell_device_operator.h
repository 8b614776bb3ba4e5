#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "adb/adb_connection.h"
#include "device_operator_abstract.h"
#include "lib/screen/screen_flash.h"

class PackageSource;

// How long the operator waits for a terminal: 20 s for each operation's connection,
// 4 s for a reboot and for the maker probe, 0.1 s for the authentication step.
struct OperatorTimeouts {
  std::chrono::milliseconds operation{20000};
  std::chrono::milliseconds reboot{4000};
  std::chrono::milliseconds probe{4000};
  std::chrono::milliseconds authentication{100};
  std::chrono::milliseconds retry_pause{5000};  // before a deploy is tried again
};

// The device operator over network ADB: each operation opens its own connection to the
// terminal, runs its script there on a fresh loop run to completion on the calling
// thread, closes the connection and turns the outcome into one message (or none).
class ShellDeviceOperator : public DeviceOperatorAbstract {
 public:
  static constexpr std::uint16_t PORT = 5555;
  static constexpr int HOME_KEY = 3;

  using Timeouts = OperatorTimeouts;

  // A script: runs shell commands over the open connection; nothing on success, else a
  // short description of what went wrong.
  using Script = std::function<asio::awaitable<OperationResult>(adb::AdbConnection&)>;

  // A deploy whose connection drops or stalls after the terminal was reached is tried
  // this often in all, `retry_pause` apart (its steps can all be repeated).
  static constexpr int DEPLOY_TRIES = 3;

  explicit ShellDeviceOperator(std::string ip, Timeouts timeouts = Timeouts{});

  OperationResult deploy(const std::string& project, const std::string& channel,
                         const std::string& platform) override;
  OperationResult init(const std::string& cmdb_id, const std::string& school_id = "",
                       const std::string& pass_code = "") override;
  OperationResult set_launcher(bool use_system = false) override;
  OperationResult clear_data() override;
  OperationResult reboot() override;
  OperationResult setting() override;
  Manufacturer get_device_manufacturer() override;
  std::vector<InstalledApk> installed() const override { return _installed; }
  OperationResult health_check() override;
  std::optional<HealthFacts> health() const override { return _health; }
  OperationResult screenshot() override;
  OperationResult export_diagnostics(const DiagnosticContext& context) override;
  // Collects within `limits`; a collection that the connection or a stop cut off still
  // writes what it had (its errors.txt says why) and fails.
  OperationResult export_diagnostics(const DiagnosticContext& context,
                                     const DiagnosticLimits& limits);
  std::optional<DiagnosticSummary> diagnostics() const override { return _diagnostics; }
  OperationResult flash_screen() override;
  // Flashes the screen for settings.duration, then puts its brightness and automatic mode
  // back as they were. Cut off half-way (a stop, a dropped connection), it puts them back
  // over a new connection at once, or, when the terminal cannot be reached, at the next
  // connection of any operation to it (PendingRestores), and says which.
  OperationResult flash_screen(const FlashSettings& settings);
  std::optional<Screenshot> screen() const override { return _screen; }

  // How a reboot is verified: how long the terminal may take to come back with its system
  // started, and how often the campus launcher is set again when another launcher has
  // taken HOME at boot.
  struct RebootCheck {
    std::chrono::seconds wait{180};
    int repairs = 1;
    // HOME is judged over a while, not at one instant: a kiosk launcher takes it back
    // from the firmware's own launcher some seconds after boot (within `settle`), and
    // the campus launcher must then hold it for `hold`
    std::chrono::milliseconds settle{30000};
    std::chrono::milliseconds hold{10000};
  };
  // Reboots the terminal, waits for it to come back (a new boot, its system started) and
  // watches which launcher answers HOME: the campus launcher holding it for `hold` is
  // success, with note() "桌面保持"; another one still there after `settle` is a failure
  // ("重启后桌面被<activity>占用") unless setting the campus launcher again takes (and
  // holds) within `repairs` attempts (success, note() says so).
  OperationResult reboot_and_verify(const RebootCheck& check);
  // What the last successful operation found worth telling (reboot_and_verify).
  const std::string& note() const { return _note; }

  // Whether a deploy whose connection was lost is worth another try (a batch says no for
  // a terminal that has left the network); none: it always is.
  void set_retry_check(std::function<bool()> wanted) { _retry_wanted = std::move(wanted); }
  // Where deploys get their packages (a batch's shared downloads); none: each deploy
  // downloads its own.
  void set_package_source(std::shared_ptr<PackageSource> packages) {
    _packages = std::move(packages);
  }

  // The common runner: nothing, "操作失败: <text>\n", "连接超时，请检查设备远程adb是否可用",
  // "操作异常: <failure>", or "操作已停止" once the operator's stop token has ended it.
  OperationResult _operate_device(const Script& script, std::chrono::milliseconds timeout);

  // The scripts. Each runs its commands in a fixed order and decides by the words in
  // their output; a failed push, a time-out or a local file that cannot be removed ends
  // the script as a failure that _operate_device reports.
  // `progress` (if any) hears each download, push and install and the launcher switch;
  // `packages` (if any) gives the package files, else each is downloaded for the deploy
  // and removed after its push; `stop` ends a download in flight; `installed` (if any)
  // hears each package once it is found installed.
  static asio::awaitable<OperationResult> _deploy(
      adb::AdbConnection& connection, const std::string& project, const std::string& channel,
      const std::string& platform, const ProgressCallback& progress = {},
      PackageSource* packages = nullptr, std::stop_token stop = {},
      std::vector<InstalledApk>* installed = nullptr);
  static asio::awaitable<OperationResult> _init(adb::AdbConnection& connection,
                                                const std::string& cmdb_id,
                                                const std::string& school_id,
                                                const std::string& pass_code);
  static asio::awaitable<OperationResult> _launcher(adb::AdbConnection& connection,
                                                    bool use_system);
  static asio::awaitable<OperationResult> _clear(adb::AdbConnection& connection);
  static asio::awaitable<OperationResult> _reboot(adb::AdbConnection& connection);
  static asio::awaitable<OperationResult> _setting(adb::AdbConnection& connection);

  // The maker probe, with its own connection; never fails (failures are logged once). A
  // stop ends it with what it has found so far.
  static Manufacturer _get_device_manufacturer(const std::string& ip, const Timeouts& timeouts,
                                               const std::stop_token& stop = {});

  // Whether the last operation got as far as the terminal (its handshake done), whatever
  // came after.
  bool reached() const { return _reached; }

  const std::string ip;

 private:
  // What an earlier flash could not put back, put back now when this is the same terminal.
  asio::awaitable<void> restore_owed_brightness(adb::AdbConnection& connection);

  Timeouts _timeouts;
  bool _reached = false;
  // the last operation ended because its connection timed out, dropped or stalled
  bool _connection_lost = false;
  std::function<bool()> _retry_wanted;
  std::vector<InstalledApk> _installed;
  std::optional<HealthFacts> _health;
  std::optional<Screenshot> _screen;
  std::optional<DiagnosticSummary> _diagnostics;
  std::string _note;
  std::shared_ptr<PackageSource> _packages;
};
