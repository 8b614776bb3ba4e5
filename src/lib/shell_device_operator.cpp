#include "shell_device_operator.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "apk/apk_manifest.h"
#include "ascii_text.h"
#include "campus_packages.h"
#include "diagnostics/diagnostic_bundle.h"
#include "fleet/package_source.h"
#include "health/health_check.h"
#include "health/home_activity.h"
#include "health/installed_package.h"
#include "logger.h"
#include "network_utils.h"
#include "printable.h"
#include "screen/brightness.h"
#include "screen/pending_restore.h"
#include "screen/screen_flash.h"
#include "screen/screencap.h"
#include "sha256.h"
#include "shell_quote.h"
#include "stop_pause.h"
#include "utf8_path.h"

namespace {

// Runs `body` with a connection on a fresh loop, to completion on this thread, and
// rethrows its failure. A stop ends the connection's running wait.
template <class Body>
void run_to_completion(const std::string& ip, std::chrono::milliseconds timeout, Body body,
                       const std::stop_token& stop) {
  asio::io_context io(1);
  adb::AdbConnection connection(io, ip, ShellDeviceOperator::PORT, timeout);
  std::exception_ptr failure;
  asio::co_spawn(io, body(connection), [&failure](std::exception_ptr e) { failure = e; });
  {
    // the connection belongs to the loop's thread: the stop is handed to it
    const std::stop_callback on_stop(
        stop, [&io, &connection] { asio::post(io, [&connection] { connection.stop(); }); });
    io.run();
  }
  connection.close();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

std::string without_line_feeds(std::string text) {
  std::erase(text, '\n');
  return text;
}

bool contains(const std::string& text, const std::string& word) {
  return text.find(word) != std::string::npos;
}

// ['a', 'b']
std::string list_text(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += (i ? ", '" : "'") + items[i] + "'";
  }
  return text + "]";
}

asio::awaitable<void> press_home(adb::AdbConnection& connection) {
  const std::string command = "input keyevent " + std::to_string(ShellDeviceOperator::HOME_KEY);
  co_await connection.shell(command);
}

// Nothing when the campus launcher answers HOME, else why not: the switch's commands may
// all succeed and still leave another launcher (or Android's chooser) in its place.
// `another` (if given) tells whether another launcher holds HOME (not Android's chooser
// nor an answer that names none).
asio::awaitable<OperationResult> campus_home_check(adb::AdbConnection& connection,
                                                   bool* another = nullptr) {
  const std::string query = HOME_QUERY;
  const std::string answer = co_await connection.shell(query);
  const auto home = parse_home_activity(answer);
  if (another != nullptr)
    *another = home && !home->is_chooser() && !campus_home(home);
  if (!home) {
    co_return "Launcher未生效：无法查询当前桌面（" + answer.substr(0, answer.find('\n')) + "）";
  }
  if (!campus_home(home))
    co_return "Launcher未生效：当前桌面为" + home_text(home);
  co_return std::nullopt;
}

// How long `pm install` of `package` may take: the connection's time-out and a second
// for each MiB (a terminal's installs run at several MiB a second; a slow one may not).
std::chrono::milliseconds install_limit(const adb::AdbConnection& connection,
                                        const std::filesystem::path& package) {
  std::error_code unknown;
  const auto bytes = std::filesystem::file_size(package, unknown);
  const auto mib = unknown ? 0 : (bytes + (1 << 20) - 1) >> 20;
  return connection.default_timeout() + std::chrono::seconds(mib);
}

// The campus launcher's check after a switch. A terminal that booted moments ago may
// show its firmware's own launcher for a while before a kiosk launcher takes HOME back
// (as after a reboot and verify's reboot): where another launcher holds HOME on such a
// terminal, it is watched, once a second, until BOOT_SETTLE after its boot, and judged
// then.
constexpr std::chrono::seconds BOOT_SETTLE{30};
asio::awaitable<OperationResult> campus_home_settled(adb::AdbConnection& connection) {
  bool another = false;
  OperationResult result = co_await campus_home_check(connection, &another);
  if (!result || !another)
    co_return result;  // Android's chooser, or no answer: nothing takes HOME by itself
  const std::string uptime_query = "cat /proc/uptime";
  const auto up = parse_uptime(co_await connection.shell(uptime_query));
  if (!up || *up >= BOOT_SETTLE)
    co_return result;
  asio::steady_timer second(co_await asio::this_coro::executor);
  for (auto since_boot = *up; result && since_boot < BOOT_SETTLE;
       since_boot += std::chrono::seconds(1)) {
    second.expires_after(std::chrono::seconds(1));
    co_await second.async_wait(asio::use_awaitable);
    result = co_await campus_home_check(connection);
  }
  co_return result;
}

}  // namespace

ShellDeviceOperator::ShellDeviceOperator(std::string ip_, Timeouts timeouts)
    : ip(std::move(ip_)), _timeouts(timeouts) {}

OperationResult ShellDeviceOperator::_operate_device(const Script& script,
                                                     std::chrono::milliseconds timeout) {
  OperationResult result;
  _reached = false;
  _connection_lost = false;
  _installed.clear();
  _health.reset();
  _screen.reset();
  _diagnostics.reset();
  _note.clear();
  try {
    run_to_completion(
        ip, timeout,
        [&](adb::AdbConnection& connection) -> asio::awaitable<void> {
          co_await connection.connect(_timeouts.authentication);
          _reached = true;
          co_await restore_owed_brightness(connection);
          result = co_await script(connection);
        },
        stop_token());
    if (result && !result->empty()) {
      result = "操作失败: " + *result + "\n";
    }
  } catch (const adb::TimeoutError&) {
    result = "连接超时，请检查设备远程adb是否可用";
    _connection_lost = true;
  } catch (const adb::StoppedError& e) {
    result = e.what();
  } catch (const adb::ConnectionLost& e) {
    result = std::string("操作异常: ") + e.what();
    _connection_lost = true;
  } catch (const adb::StepExpired& e) {
    result = std::string("操作异常: ") + e.what();
    _connection_lost = true;
  } catch (const std::exception& e) {
    result = std::string("操作异常: ") + e.what();
  }
  return result;
}

asio::awaitable<OperationResult> ShellDeviceOperator::_deploy(
    adb::AdbConnection& connection, const std::string& project, const std::string& channel,
    const std::string& platform, const ProgressCallback& progress, PackageSource* packages,
    std::stop_token stop, std::vector<InstalledApk>* installed_apks) {
  DownloadingSource downloading;
  PackageSource& source = packages != nullptr ? *packages : downloading;
  using Step = OperationProgress::Step;
  auto report = [&](Step step, const std::string& name, std::uint64_t done = 0,
                    std::uint64_t total = 0) {
    if (progress)
      progress(OperationProgress{step, name, done, total});
  };
  auto transfer = [&](Step step, const std::string& name) -> TransferProgress {
    if (!progress)
      return {};
    return [&, step, name](std::uint64_t done, std::uint64_t total) {
      report(step, name, done, total);
    };
  };
  const std::vector<std::string> apps = {"launcher-" + platform,
                                         project + "-" + channel + "-" + platform};
  logger.info("待部署APP列表:" + list_text(apps));
  for (const auto& app : apps) {
    report(Step::download, app);
    const auto [file, error] = source.get(app, transfer(Step::download, app), stop);
    if (error) {
      co_return *error;
    }
    const std::filesystem::path local = utf8_path(*file);
    const std::string name = path_utf8(local.filename());
    // what the package is, from the file itself: the install is checked against it
    PackageManifest manifest;
    std::string sha256;
    try {
      manifest = read_apk_manifest(local);
      sha256 = sha256_file_hex(local);
    } catch (const std::exception& e) {
      source.done_with(*file);
      co_return e.what();
    }
    // what the terminal runs already at this versionCode is left as it is: a deploy to a
    // whole school, or one that finishes what a cut-off run left, sends only what lacks
    const auto before = parse_package_dump(
        co_await connection.shell(package_query(manifest.package)), manifest.package);
    if (before && before->version_code == manifest.version_code) {
      source.done_with(*file);
      logger.info("已是该版本，未重新安装：" + manifest.package +
                  " versionCode=" + std::to_string(manifest.version_code));
      if (installed_apks != nullptr)
        installed_apks->push_back(
            {manifest.package, manifest.version_code, sha256, manifest.version_name, false});
      continue;
    }
    const std::string remote = "/sdcard/" + name;
    logger.info("Pushing: [" + name + "] ...");
    report(Step::push, name);
    co_await connection.push(local, remote, 0644, transfer(Step::push, name));
    logger.info(" Done");
    logger.info("Installing: [" + name + "] ...");
    report(Step::install, name);
    const std::string install = "pm install -r " + shell_quote(remote);
    // pm says nothing until it is done, and a large package takes a slow terminal a while
    const auto limit = install_limit(connection, local);
    const std::string result = without_line_feeds(co_await connection.shell(install, limit));
    logger.info("Removing: " + remote + " ...");
    const std::string remove = "rm " + shell_quote(remote);
    co_await connection.shell(remove);
    source.done_with(*file);
    if (!contains(ascii_lower(result), "success")) {
      co_return "软件包" + name + "安装失败:" + result;
    }
    // "Success" alone proves nothing: some firmware says it and keeps the old version
    const auto installed = parse_package_dump(
        co_await connection.shell(package_query(manifest.package)), manifest.package);
    if (!installed || installed->version_code != manifest.version_code) {
      co_return "安装后版本不符：" + manifest.package + "应为" +
          std::to_string(manifest.version_code) + "，设备上为" +
          (installed ? std::to_string(installed->version_code) : std::string("未安装"));
    }
    logger.info("已安装：" + manifest.package +
                " versionCode=" + std::to_string(manifest.version_code));
    if (installed_apks != nullptr)
      installed_apks->push_back(
          {manifest.package, manifest.version_code, sha256, manifest.version_name});
  }
  report(Step::launcher, "");
  co_return co_await _launcher(connection, false);
}

asio::awaitable<OperationResult> ShellDeviceOperator::_init(adb::AdbConnection& connection,
                                                            const std::string& cmdb_id,
                                                            const std::string& school_id,
                                                            const std::string& pass_code) {
  const std::string value = school_id.empty() || pass_code.empty()
                                ? cmdb_id
                                : cmdb_id + "_" + school_id + "_" + pass_code;
  const std::string command =
      "am broadcast -a net.kestrum.omra.cmdbid --es cmdb_id " + shell_quote(value);
  const std::string output = co_await connection.shell(command);
  if (!contains(output, "result=0")) {
    const std::string masked = pass_code.empty() ? "" : "***";
    co_return "APP初始化失败[" + cmdb_id + ";" + school_id + ";" + masked + "]：" + output +
        "，请尝试手动初始化";
  }
  co_return std::nullopt;
}

asio::awaitable<OperationResult> ShellDeviceOperator::_launcher(adb::AdbConnection& connection,
                                                                bool use_system) {
  // Hides one launcher package and shows the other; switching checks that the campus
  // launcher is really there.
  auto swap_packages = [&](const std::string& system) -> asio::awaitable<std::string> {
    const std::string campus = CAMPUS_LAUNCHER;
    const std::string hidden = use_system ? campus : system;
    const std::string shown = use_system ? system : campus;
    const std::string hide = "pm hide " + hidden;
    const std::string unhide = "pm unhide " + shown;
    co_await connection.shell(hide);
    std::string output = co_await connection.shell(unhide);
    if (!use_system) {
      const std::string check = "pm list packages | grep " + campus;
      output = co_await connection.shell(check);
      if (output.empty()) {
        output = "error";
      }
    }
    co_return output;
  };

  if (!use_system) {
    // nothing is changed for a launcher that is not there: hiding the vendor's first
    // would leave the terminal without any (hidden packages are listed with -u)
    const std::string campus = CAMPUS_LAUNCHER;
    const std::string installed = "pm list packages -u " + campus;
    std::istringstream lines(co_await connection.shell(installed));
    bool found = false;
    for (std::string line; std::getline(lines, line);)
      found = found || trimmed(line) == "package:" + campus;
    if (!found)
      co_return "设置QovanLauncher失败：设备上未安装QovanLauncher（" + campus + "），请先部署";
  }
  std::string result;
  const std::string hik_probe = R"(getprop | grep -e "hik" -e "dahua")";
  const std::string ys_probe = "getprop ro.build.host | grep ys";
  const std::string adtv_probe = "pm list packages | grep adtv";
  if (!(co_await connection.shell(hik_probe)).empty()) {
    const std::string system = "com.android.launcher3";
    result = co_await swap_packages(system);
  } else if (!(co_await connection.shell(ys_probe)).empty()) {
    const std::string command =
        std::string("cmd package set-home-activity ") +
        (use_system ? "com.ys.yslauncher/.MainActivity" : CAMPUS_HOME_ACTIVITY);
    result = co_await connection.shell(command);
  } else if (!(co_await connection.shell(adtv_probe)).empty()) {
    const std::string system = "com.softwinner.launcher";
    result = co_await swap_packages(system);
  } else {
    result = "error";
  }
  co_await press_home(connection);
  const std::string lowered = ascii_lower(result);
  if (contains(lowered, "error") || contains(lowered, "not")) {
    co_return std::string(use_system ? "恢复系统" : "设置Qovan") +
        "Launcher失败，请在设备端手动选择默认Launcher";
  }
  if (!use_system)
    co_return co_await campus_home_settled(connection);
  co_return std::nullopt;
}

asio::awaitable<OperationResult> ShellDeviceOperator::_clear(adb::AdbConnection& connection) {
  const std::string listing = "pm list packages | grep " + std::string(CAMPUS_APPS);
  const std::string output = co_await connection.shell(listing);
  if (output.empty()) {
    co_return "无Qovan校园APP";
  }
  // one entry per run of white space, "package:<name>"; the name ends at a further colon
  std::vector<std::string> packages;
  std::istringstream entries(output);
  for (std::string entry; entries >> entry;) {
    const std::size_t colon = entry.find(':');
    if (colon == std::string::npos) {
      packages.emplace_back();
      continue;
    }
    const std::size_t next = entry.find(':', colon + 1);
    packages.push_back(
        entry.substr(colon + 1, next == std::string::npos ? next : next - colon - 1));
  }
  std::vector<std::string> failed;
  for (const auto& package : packages) {
    const std::string clear = "pm clear " + shell_quote(package);
    const std::string result = without_line_feeds(co_await connection.shell(clear));
    const std::string stop = "am force-stop " + shell_quote(package);
    co_await connection.shell(stop);
    if (!contains(ascii_lower(result), "success")) {
      failed.push_back(package);
    }
  }
  co_await press_home(connection);
  if (!failed.empty()) {
    co_return "软件包" + list_text(failed) + "清除数据失败";
  }
  co_return std::nullopt;
}

asio::awaitable<OperationResult> ShellDeviceOperator::_reboot(adb::AdbConnection& connection) {
  // A terminal that reboots drops the connection, often before it answers: once it has
  // been told, that is the reboot under way. Android's reboot says nothing when it
  // reboots (it waits there for the end); anything it says is why it did not
  // ("reboot: Operation not permitted").
  const std::string command = "reboot";
  const std::string answer = co_await connection.shell_ending_connection(command);
  if (const std::string reason = trimmed(answer); !reason.empty())
    co_return printable(reason);
  co_return std::nullopt;
}

asio::awaitable<OperationResult> ShellDeviceOperator::_setting(adb::AdbConnection& connection) {
  const std::string command = "am start -a android.settings.SETTINGS";
  co_await connection.shell(command);
  co_return std::nullopt;
}

namespace {

// What a deploy tried again installed in all: `now` (the last try's) with what earlier
// tries installed, a package the last one found at its versionCode counted as pushed
// when an earlier one pushed it.
void merge_installed(const std::vector<InstalledApk>& earlier, std::vector<InstalledApk>& now) {
  for (const auto& before : earlier) {
    if (!before.pushed)
      continue;
    const auto found = std::find_if(now.begin(), now.end(), [&](const InstalledApk& apk) {
      return apk.package == before.package && apk.version_code == before.version_code;
    });
    if (found == now.end())
      now.push_back(before);
    else
      found->pushed = true;
  }
}

}  // namespace

OperationResult ShellDeviceOperator::deploy(const std::string& project, const std::string& channel,
                                            const std::string& platform) {
  // A connection that drops or stalls under a deploy (a classroom's link cut for a
  // while, a terminal switched off and on) is tried again: each of its steps can be
  // repeated (what runs at its versionCode is left, a push starts over, an install cut
  // off is what the package still needs), where the other operations' cannot.
  std::vector<InstalledApk> earlier;  // what earlier tries installed
  bool reached = false;
  OperationResult result;
  for (int attempt = 1;; ++attempt) {
    result = _operate_device(
        [&](adb::AdbConnection& c) {
          return _deploy(c, project, channel, platform, progress_handler(), _packages.get(),
                         stop_token(), &_installed);
        },
        _timeouts.operation);
    reached = reached || _reached;
    merge_installed(earlier, _installed);
    // lost under way, or not there again yet after it was (a terminal that boots refuses
    // or ignores connections a while); one never reached is not tried again
    const bool worth_it = reached && (_connection_lost || !_reached);
    if (!worth_it || attempt >= DEPLOY_TRIES || stop_token().stop_requested() ||
        (_retry_wanted && !_retry_wanted()))
      break;
    const auto pause = _timeouts.retry_pause.count();
    const std::string pause_text =
        std::to_string(pause / 1000) +
        (pause % 1000 == 0 ? std::string() : "." + std::to_string(pause % 1000 / 100));
    logger.info("部署时连接中断（" + *result + "），" + pause_text + "秒后重新连接继续部署（第" +
                std::to_string(attempt) + "次重试）");
    earlier.insert(earlier.end(), _installed.begin(), _installed.end());
    if (!pause_unless_stopped(_timeouts.retry_pause, stop_token())) {
      result = "操作已停止";
      break;
    }
  }
  _reached = reached;
  return result;
}

OperationResult ShellDeviceOperator::init(const std::string& cmdb_id, const std::string& school_id,
                                          const std::string& pass_code) {
  return _operate_device(
      [&](adb::AdbConnection& c) { return _init(c, cmdb_id, school_id, pass_code); },
      _timeouts.operation);
}

OperationResult ShellDeviceOperator::set_launcher(bool use_system) {
  return _operate_device([use_system](adb::AdbConnection& c) { return _launcher(c, use_system); },
                         _timeouts.operation);
}

OperationResult ShellDeviceOperator::clear_data() {
  return _operate_device(&_clear, _timeouts.operation);
}

OperationResult ShellDeviceOperator::reboot() {
  return _operate_device(&_reboot, _timeouts.reboot);
}

OperationResult ShellDeviceOperator::setting() {
  return _operate_device(&_setting, _timeouts.operation);
}

Manufacturer ShellDeviceOperator::get_device_manufacturer() {
  return _get_device_manufacturer(ip, _timeouts, stop_token());
}

Manufacturer ShellDeviceOperator::_get_device_manufacturer(const std::string& ip,
                                                           const Timeouts& timeouts,
                                                           const std::stop_token& stop) {
  Manufacturer maker = Manufacturer::Unknown;
  try {
    run_to_completion(
        ip, timeouts.probe,
        [&](adb::AdbConnection& connection) -> asio::awaitable<void> {
          co_await connection.connect(timeouts.authentication);
          // every probe runs; a later match overrides an earlier one
          const std::pair<const char*, Manufacturer> probes[] = {
              {"getprop | grep hik", Manufacturer::Hik},
              {"getprop | grep dahua", Manufacturer::DaHua},
              {"pm list packages | grep adtv", Manufacturer::ChuWo},
              {"getprop ro.build.host | grep ys", Manufacturer::ChuWo},
          };
          for (const auto& [command, match] : probes) {
            const std::string line = command;
            if (!(co_await connection.shell(line)).empty()) {
              maker = match;
            }
          }
        },
        stop);
  } catch (const adb::StoppedError&) {
    // the technician stopped the probe: what was found stands
  } catch (const std::exception& e) {
    logger.error(std::string("ShellDeviceOperator::_get_device_manufacturer: ") + e.what());
  }
  return maker;
}

OperationResult ShellDeviceOperator::health_check() {
  std::optional<HealthFacts> facts;
  auto result = _operate_device(
      [&facts](adb::AdbConnection& c) -> asio::awaitable<OperationResult> {
        std::vector<std::string> packages{std::string(CAMPUS_LAUNCHER), std::string(CAMPUS_APPS)};
        facts = co_await read_health(c, std::move(packages));
        co_return std::nullopt;
      },
      _timeouts.operation);
  if (!result || result->empty())
    _health = std::move(facts);
  return result;
}

OperationResult ShellDeviceOperator::screenshot() {
  std::optional<Screenshot> shot;
  auto result = _operate_device(
      [&shot](adb::AdbConnection& c) -> asio::awaitable<OperationResult> {
        try {
          shot = co_await take_screenshot(c);
        } catch (const ScreenshotError& e) {
          co_return std::string(e.what());
        }
        co_return std::nullopt;
      },
      _timeouts.operation);
  if (!result || result->empty())
    _screen = std::move(shot);
  return result;
}

asio::awaitable<void> ShellDeviceOperator::restore_owed_brightness(adb::AdbConnection& connection) {
  if (PendingRestores().empty())
    co_return;
  // owed to a terminal, not to an address: whichever one answers here now says who it is
  const std::string serial_query = "getprop ro.serialno";
  const std::string serial = first_line(co_await connection.shell(serial_query));
  const auto owed = PendingRestores().get(serial);
  if (!owed)
    co_return;
  try {
    co_await apply_brightness(connection, *owed);
  } catch (const BrightnessError& e) {
    logger.error("设备[" + ip + "]：闪烁屏幕后未恢复的屏幕亮度仍无法恢复：" + e.what());
    co_return;
  }
  PendingRestores().erase(serial);
  logger.info("设备[" + ip + "]：已恢复闪烁屏幕中断时未能恢复的屏幕亮度（" + owed->text() + "）");
}

OperationResult ShellDeviceOperator::flash_screen() {
  return flash_screen(FlashSettings{});
}

OperationResult ShellDeviceOperator::flash_screen(const FlashSettings& settings) {
  std::optional<ScreenBrightness> original;
  auto result = _operate_device(
      [&](adb::AdbConnection& c) -> asio::awaitable<OperationResult> {
        try {
          original = co_await read_brightness(c);
        } catch (const BrightnessError& e) {
          co_return std::string(e.what());
        }
        // a flash cut off is put back later, to the terminal it was taken from: one that
        // cannot be told from others is not flashed
        if (!PendingRestores::identifies(original->serial)) {
          co_return "无法确认设备身份（序列号" +
              (original->serial.empty() ? std::string("为空") : "为" + original->serial) +
              "），中断后无法确保恢复其屏幕亮度，未闪烁屏幕";
        }
        // kept before the first change: a flash cut off anywhere is put back later
        PendingRestores().put(*original, ip);
        co_await ::flash_screen(c, settings);
        try {
          co_await apply_brightness(c, *original);
        } catch (const BrightnessError& e) {
          co_return std::string(e.what());
        }
        PendingRestores().erase(original->serial);
        co_return std::nullopt;
      },
      _timeouts.operation);
  if (!result || result->empty() || !original || !PendingRestores().get(original->serial))
    return result;
  // Cut off (a stop, a dropped connection): the screen is put back over a new connection
  // that no stop ends, a few times within seconds; else at the next connection.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0)
      std::this_thread::sleep_for(std::chrono::seconds(1));
    try {
      run_to_completion(
          ip, _timeouts.reboot,
          [&](adb::AdbConnection& connection) -> asio::awaitable<void> {
            co_await connection.connect(_timeouts.authentication);
            co_await apply_brightness(connection, *original);
          },
          std::stop_token{});
      PendingRestores().erase(original->serial);
      return *result + "（屏幕亮度已恢复：" + original->text() + "）";
    } catch (const std::exception& e) {
      logger.error("设备[" + ip + "]：恢复屏幕亮度失败（第" + std::to_string(attempt + 1) +
                   "次）：" + e.what());
    }
  }
  return *result + "；无法恢复屏幕亮度（" + original->text() + "），将在下次连接该设备时恢复";
}

OperationResult ShellDeviceOperator::export_diagnostics(const DiagnosticContext& context) {
  return export_diagnostics(context, DiagnosticLimits{});
}

OperationResult ShellDeviceOperator::export_diagnostics(const DiagnosticContext& context,
                                                        const DiagnosticLimits& limits) {
  std::vector<BundleFile> files;
  DiagnosticSummary summary;
  auto result = _operate_device(
      [&](adb::AdbConnection& c) -> asio::awaitable<OperationResult> {
        co_await collect_terminal_files(c, limits, files, summary);
        co_return std::nullopt;
      },
      _timeouts.operation);
  const bool failed = result && !result->empty();
  if (failed && files.empty())
    return result;  // nothing from the terminal: no bundle
  if (failed)
    summary.missing.push_back("收集中断：" + *result);
  const std::time_t when = std::time(nullptr);
  add_tool_files(context, when, files, summary, limits);
  try {
    write_bundle(context, when, files, summary);
  } catch (const std::exception& e) {
    return failed ? *result + "；诊断包也未能保存：" + e.what()
                  : std::string("诊断包未能保存：") + e.what();
  }
  _diagnostics = summary;
  if (failed)
    return *result + "；已保存不完整的诊断包：" + path_utf8(summary.file);
  return result;
}
