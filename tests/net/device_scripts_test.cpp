// The device scripts against terminal-sim in each hardware family, with packages from a
// real HTTPS release server, and against scripted terminals for the output tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "lib/fleet/package_cache.h"
#include "lib/health/health_facts.h"
#include "lib/shell_device_operator.h"
#include "support/child_process.h"
#include "support/https_server.h"
#include "support/process_log.h"
#include "support/scripted_terminal.h"
#include "support/terminal_sim.h"

namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string LAUNCHER = "ved.adado.diravidi";
const std::string HOME = "ved.adado.diravidi/net.kestrum.launcher.HomeActivity";
const std::string CAMPUS_APP = "zor.azevi.classboard";

// A terminal-sim terminal on 10.77.0.2 with network ADB and nothing else.
class Terminal {
 public:
  explicit Terminal(std::vector<std::string> options) {
    std::vector<std::string> argv = {terminal_sim_path(), "--id-base", "00000000000d0001",
                                     "--no-channel", "--no-goodbye"};
    argv.insert(argv.end(), options.begin(), options.end());
    _process = std::make_unique<ChildProcess>(argv);
    if (!_process->read_until("announced"))
      throw std::runtime_error("terminal-sim did not start");
  }
  // Stops the terminal; its Android state.
  nlohmann::json state() { return stop_and_dump(*_process); }

 private:
  std::unique_ptr<ChildProcess> _process;
};

std::vector<std::string> names(const nlohmann::json& list) {
  return list.get<std::vector<std::string>>();
}

bool has(const nlohmann::json& list, const std::string& item) {
  const auto items = names(list);
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The working directory's files but the package cache, the one thing a deploy keeps.
std::vector<std::string> working_files() {
  auto files = files_in(std::filesystem::current_path());
  std::erase(files, PackageCache::FOLDER);
  return files;
}

class DeviceScriptsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    process_log_path();
    server = new HttpsServer();
    launcher_apk = campus_apk(LAUNCHER, 12, 300000, 'L');
    app_apk = campus_apk(CAMPUS_APP, 310, 200000, 'P');
    server->put("pkg/launcher-rk.apk", launcher_apk);
    server->put("pkg/plavet-kestrum-rk.apk", app_apk);
    server->put("pkg/it's;$(reboot)`reboot`&x.apk", campus_apk(LAUNCHER, 12));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  DeviceScriptsTest() {
    std::filesystem::current_path(work.path());
    server->use_for_catalogue("archive/assets.txt");
    catalogue({"launcher-rk", "plavet-kestrum-rk"});
  }
  ~DeviceScriptsTest() override { std::filesystem::current_path(process_log_path().parent_path()); }

  // A catalogue listing these apps (of the packages above).
  static void catalogue(const std::vector<std::string>& apps) {
    std::string text;
    for (const auto& app : apps)
      text += app + " " + server->url("pkg/" + app + ".apk") + "\n";
    server->put("archive/assets.txt", text);
  }

  static HttpsServer* server;
  static std::string launcher_apk;  // versionCode 12
  static std::string app_apk;       // versionCode 310
  TempDir work;
  ShellDeviceOperator op{"10.77.0.2"};
};

HttpsServer* DeviceScriptsTest::server = nullptr;
std::string DeviceScriptsTest::launcher_apk;
std::string DeviceScriptsTest::app_apk;

TEST_F(DeviceScriptsTest, DeployInstallsBothAppsAndMakesTheCampusLauncherHomeInEachFamily) {
  for (const std::string family : {"hik", "dahua", "ys", "adtv"}) {
    SCOPED_TRACE(family);
    Terminal terminal({"--family", family});
    const LogMark mark;
    EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"), std::nullopt);
    const auto state = terminal.state();
    EXPECT_TRUE(has(state["packages"], LAUNCHER));
    EXPECT_TRUE(has(state["packages"], CAMPUS_APP));
    if (family == "ys") {
      EXPECT_EQ(state["home_activity"], HOME);
    } else {
      const std::string system =
          family == "adtv" ? "com.softwinner.launcher" : "com.android.launcher3";
      EXPECT_TRUE(has(state["hidden"], system));
      EXPECT_FALSE(has(state["hidden"], LAUNCHER));
    }
    EXPECT_THAT(state["key_events"].get<std::vector<int>>(), ElementsAre(3));
    for (const auto& [path, size] : state["files"].items()) {
      EXPECT_EQ(path.rfind("/sdcard/", 0), std::string::npos) << "left on the terminal: " << path;
    }
    EXPECT_THAT(working_files(), IsEmpty());
    if (family == "hik") {
      EXPECT_THAT(mark.lines(),
                  ElementsAre("INFO - 待部署APP列表:['launcher-rk', 'plavet-kestrum-rk']",
                              "INFO - 正在下载：[launcher-rk.apk]...",
                              "INFO - Pushing: [launcher-rk.apk] ...", "INFO -  Done",
                              "INFO - Installing: [launcher-rk.apk] ...",
                              "INFO - Removing: /sdcard/launcher-rk.apk ...",
                              "INFO - 已安装：ved.adado.diravidi versionCode=12",
                              "INFO - 正在下载：[plavet-kestrum-rk.apk]...",
                              "INFO - Pushing: [plavet-kestrum-rk.apk] ...", "INFO -  Done",
                              "INFO - Installing: [plavet-kestrum-rk.apk] ...",
                              "INFO - Removing: /sdcard/plavet-kestrum-rk.apk ...",
                              "INFO - 已安装：zor.azevi.classboard versionCode=310"));
      EXPECT_THAT(
          names(state["commands"]),
          ElementsAre(
              "dumpsys package 'ved.adado.diravidi'", "pm install -r '/sdcard/launcher-rk.apk'",
              "rm '/sdcard/launcher-rk.apk'", "dumpsys package 'ved.adado.diravidi'",
              "dumpsys package 'zor.azevi.classboard'",
              "pm install -r '/sdcard/plavet-kestrum-rk.apk'", "rm '/sdcard/plavet-kestrum-rk.apk'",
              "dumpsys package 'zor.azevi.classboard'", "pm list packages -u ved.adado.diravidi",
              R"(getprop | grep -e "hik" -e "dahua")", "pm hide com.android.launcher3",
              "pm unhide ved.adado.diravidi", "pm list packages | grep ved.adado.diravidi",
              "input keyevent 3",
              "cmd package resolve-activity --brief -a android.intent.action.MAIN -c "
              "android.intent.category.HOME"));
    }
  }
}

// A deploy reports its steps in order, each transfer's bytes growing to the package's
// size; without a handler it works as before (the test above).
TEST_F(DeviceScriptsTest, DeployReportsItsStepsAndTransferredBytes) {
  Terminal terminal({});
  std::vector<OperationProgress> steps;
  std::set<std::thread::id> threads;
  op.set_progress_handler([&](const OperationProgress& progress) {
    steps.push_back(progress);
    threads.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"), std::nullopt);
  op.set_progress_handler({});
  using Step = OperationProgress::Step;
  // the steps in order (repeated reports of one step merged), and the last report of each
  std::vector<std::pair<Step, std::string>> order;
  std::map<std::pair<int, std::string>, OperationProgress> last;
  for (const auto& p : steps) {
    if (order.empty() || order.back() != std::pair{p.step, p.name})
      order.emplace_back(p.step, p.name);
    auto& previous = last[{static_cast<int>(p.step), p.name}];
    EXPECT_GE(p.done, previous.done) << "bytes only grow";
    previous = p;
  }
  EXPECT_THAT(order, ElementsAre(std::pair{Step::download, std::string("launcher-rk")},
                                 std::pair{Step::push, std::string("launcher-rk.apk")},
                                 std::pair{Step::install, std::string("launcher-rk.apk")},
                                 std::pair{Step::download, std::string("plavet-kestrum-rk")},
                                 std::pair{Step::push, std::string("plavet-kestrum-rk.apk")},
                                 std::pair{Step::install, std::string("plavet-kestrum-rk.apk")},
                                 std::pair{Step::launcher, std::string()}));
  const std::uint64_t launcher_size = launcher_apk.size();
  const std::uint64_t app_size = app_apk.size();
  const auto last_of = [&](Step step, const std::string& name) {
    return last[std::pair{static_cast<int>(step), name}];
  };
  EXPECT_EQ(last_of(Step::download, "launcher-rk").done, launcher_size);
  EXPECT_EQ(last_of(Step::download, "launcher-rk").total, launcher_size);
  EXPECT_EQ(last_of(Step::push, "launcher-rk.apk").done, launcher_size);
  EXPECT_EQ(last_of(Step::push, "launcher-rk.apk").total, launcher_size);
  EXPECT_EQ(last_of(Step::push, "plavet-kestrum-rk.apk").done, app_size);
  EXPECT_THAT(threads, ElementsAre(std::this_thread::get_id())) << "on the calling thread";
  terminal.state();
}

// A health check reads each family's facts over one connection: the campus apps with
// their versions (and nothing else), the vendor's launcher on HOME, Android, uptime and
// free space; after a deploy it sees the new version and the campus launcher.
TEST_F(DeviceScriptsTest, AHealthCheckReadsTheTerminalsFactsInEachFamily) {
  const std::map<std::string, std::string> vendor_home = {
      {"hik", "com.android.launcher3/.Launcher"},
      {"dahua", "com.android.launcher3/.Launcher"},
      {"ys", "com.ys.yslauncher/.MainActivity"},
      {"adtv", "com.softwinner.launcher/.Launcher"}};
  for (const auto& [family, home] : vendor_home) {
    SCOPED_TRACE(family);
    Terminal terminal({"--family", family, "--package", LAUNCHER + ":11", "--package",
                       CAMPUS_APP + ":300", "--package", "com.example.other:5"});
    ASSERT_EQ(op.health_check(), std::nullopt);
    const auto facts = op.health();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->android_version, "7.1.2");
    EXPECT_EQ(facts->model, "campus-terminal");
    ASSERT_TRUE(facts->home);
    EXPECT_EQ(facts->home->component, home);
    EXPECT_FALSE(campus_home(facts->home));
    ASSERT_TRUE(facts->uptime);
    EXPECT_LT(facts->uptime->count(), 120) << "the terminal has just booted";
    ASSERT_TRUE(facts->data_free);
    EXPECT_EQ(*facts->data_free, 22053648ull * 1024);
    std::vector<std::string> apps;
    for (const auto& [package, version] : facts->apps)
      apps.push_back(package);
    EXPECT_THAT(apps, ElementsAre(LAUNCHER, CAMPUS_APP));
    EXPECT_EQ(facts->apps.at(LAUNCHER).version_code, 11);
    EXPECT_EQ(facts->apps.at(CAMPUS_APP).version_code, 300);
    EXPECT_FALSE(facts->read_at.empty());
    EXPECT_THAT(names(terminal.state()["commands"]), Not(Contains(HasSubstr("com.example"))));
  }
  Terminal terminal({"--family", "hik"});
  ASSERT_EQ(op.deploy("plavet", "kestrum", "rk"), std::nullopt);
  EXPECT_FALSE(op.health()) << "only a health check has facts";
  ASSERT_EQ(op.health_check(), std::nullopt);
  EXPECT_TRUE(campus_home(op.health()->home));
  EXPECT_EQ(op.health()->apps.at(CAMPUS_APP).version_code, 310);
  EXPECT_EQ(home_text(op.health()->home), "QovanLauncher");
}

// A terminal that lists thousands of campus packages is not read on for minutes: the check
// fails at its bound, saying what it found; a few more than usual come in one listing.
TEST_F(DeviceScriptsTest, AHealthCheckIsBoundedAsAWhole) {
  {
    Terminal terminal({"--many-packages", "20000"});
    const auto started = std::chrono::steady_clock::now();
    const auto result = op.health_check();
    ASSERT_TRUE(result);
    EXPECT_THAT(*result, HasSubstr("设备列出了20000个校园软件包，超过上限64个，健康检查已中止"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_FALSE(op.health());
  }
  Terminal terminal({"--many-packages", "12", "--package", "zor.azevi.plavet:90"});
  ASSERT_EQ(op.health_check(), std::nullopt);
  ASSERT_TRUE(op.health());
  EXPECT_EQ(op.health()->apps.size(), 13u);
  EXPECT_EQ(op.health()->apps.at("zor.azevi.many.p7").version_code, 7);
  EXPECT_EQ(op.health()->apps.at("zor.azevi.plavet").version_code, 90);
  std::size_t dumps = 0;
  const auto state = terminal.state();
  for (const auto& command : state["commands"])
    dumps += command.get<std::string>().starts_with("dumpsys package");
  EXPECT_EQ(dumps, 1u) << "one listing, not thirteen";
}

TEST_F(DeviceScriptsTest, AHealthCheckOfAnUnreachableTerminalFailsAndHasNoFacts) {
  Terminal terminal({"--adb-fault", "refuse"});
  const auto result = op.health_check();
  ASSERT_TRUE(result);
  EXPECT_THAT(*result, HasSubstr("操作异常"));
  EXPECT_FALSE(op.health());
}

// A reboot check that judges HOME within a few seconds.
ShellDeviceOperator::RebootCheck quick_check(std::chrono::seconds wait, int repairs) {
  ShellDeviceOperator::RebootCheck check{wait, repairs};
  check.settle = 1s;
  check.hold = 300ms;
  return check;
}

// Reboot and verify: the terminal goes, comes back with a new boot and its HOME is
// checked; a vendor launcher that takes HOME back at boot is found, and set right again
// when asked; a terminal that does not come back in time is a failure, never a success.
TEST_F(DeviceScriptsTest, RebootAndVerifyFindsALauncherLostAtBootAndRepairsIt) {
  const ShellDeviceOperator::RebootCheck check = quick_check(std::chrono::seconds(30), 0);
  {
    SCOPED_TRACE("the campus launcher holds");
    Terminal terminal({"--family", "hik", "--package", LAUNCHER, "--reboot-delay", "1"});
    ASSERT_EQ(op.set_launcher(false), std::nullopt);
    EXPECT_EQ(op.reboot_and_verify(check), std::nullopt);
    EXPECT_EQ(op.note(), "桌面保持");
    EXPECT_EQ(terminal.state()["reboots"], 1);
  }
  for (const std::string family : {"hik", "ys"}) {
    SCOPED_TRACE(family + ": the vendor's launcher takes HOME back at boot");
    Terminal terminal(
        {"--family", family, "--package", LAUNCHER, "--home-lost-on-boot", "--reboot-delay", "1"});
    ASSERT_EQ(op.set_launcher(false), std::nullopt);
    const std::string vendor =
        family == "ys" ? "com.ys.yslauncher/.MainActivity" : "com.android.launcher3/.Launcher";
    EXPECT_EQ(op.reboot_and_verify(check), "重启后桌面被" + vendor + "占用");
    EXPECT_EQ(op.note(), "");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(op.reboot_and_verify(quick_check(std::chrono::seconds(30), 2)), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s)
        << "the settle time was given before the launcher was set again";
    EXPECT_EQ(op.note(), "重启后桌面被" + vendor + "占用，已重新设置QovanLauncher并验证（第1次）");
    ASSERT_EQ(op.health_check(), std::nullopt);
    EXPECT_TRUE(campus_home(op.health()->home)) << "repaired";
    EXPECT_EQ(terminal.state()["reboots"], 2);
  }
  {
    SCOPED_TRACE("it does not come back in time");
    Terminal terminal({"--family", "hik", "--package", LAUNCHER, "--reboot-delay", "600"});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(op.reboot_and_verify(quick_check(std::chrono::seconds(3), 1)),
              "重启后设备未在3秒内返回");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "bounded by its wait";
  }
  {
    SCOPED_TRACE("a stop ends the wait");
    Terminal terminal({"--family", "hik", "--package", LAUNCHER, "--reboot-delay", "600"});
    std::stop_source stop;
    op.set_stop_token(stop.get_token());
    std::jthread stopper([&stop] {
      std::this_thread::sleep_for(1500ms);
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(op.reboot_and_verify(quick_check(std::chrono::seconds(120), 1)), "操作已停止");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    op.set_stop_token({});
  }
}

// HOME is judged over a while after the boot, not at one instant: a kiosk launcher that
// takes HOME back from the firmware's own some seconds after boot holds it, and nothing
// is changed on the terminal.
TEST_F(DeviceScriptsTest, RebootAndVerifyWaitsForALauncherThatTakesHomeBackAfterBoot) {
  ShellDeviceOperator::RebootCheck check{std::chrono::seconds(30), 1};
  check.settle = 3s;
  check.hold = 500ms;
  {
    SCOPED_TRACE("the vendor's launcher shows for 2 s, then the campus launcher takes HOME");
    Terminal terminal(
        {"--family", "hik", "--package", LAUNCHER, "--reboot-delay", "1", "--home-settle", "2"});
    ASSERT_EQ(op.set_launcher(false), std::nullopt);
    EXPECT_EQ(op.reboot_and_verify(check), std::nullopt);
    EXPECT_THAT(op.note(), HasSubstr("桌面保持"));
    const auto state = terminal.state();
    std::size_t changes = 0;
    for (const auto& command : state["commands"]) {
      const auto line = command.get<std::string>();
      changes += line.starts_with("pm hide") || line.starts_with("pm unhide") ||
                 line.find("set-home-activity") != std::string::npos;
    }
    EXPECT_EQ(changes, 2u) << "the switch's hide and unhide before the reboot, nothing after: a "
                              "launcher taking over is left to it";
    EXPECT_EQ(state["home"], std::string(LAUNCHER) + "/net.kestrum.launcher.HomeActivity");
  }
}

// A deploy moments after a boot (a reboot and verify of an earlier run, a power cut)
// finds the firmware's launcher still on HOME until the kiosk launcher takes it back: the
// switch's check waits for it (as a reboot and verify does) instead of failing at once.
TEST_F(DeviceScriptsTest, ADeployJustAfterABootWaitsForTheLauncherTakingHomeBack) {
  Terminal terminal({"--reboot-delay", "0.5", "--home-settle", "2"});
  ASSERT_EQ(op.reboot(), std::nullopt);
  std::this_thread::sleep_for(800ms);  // back after half a second; its vendor launcher for 2 s
  EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"), std::nullopt);
  EXPECT_EQ(terminal.state()["home"], HOME);
}

// A terminal that refuses the reboot and stays up says so before the connection ends:
// that answer is the failure, for the reboot and for reboot-and-verify alike.
TEST_F(DeviceScriptsTest, ARebootTheTerminalRefusesIsAFailureWithItsReason) {
  Terminal terminal({"--family", "hik", "--package", LAUNCHER, "--reboot-refused"});
  const std::string refused = "操作失败: reboot: Operation not permitted\n";
  EXPECT_EQ(op.reboot(), refused);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(op.reboot_and_verify(quick_check(std::chrono::seconds(30), 1)), refused);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s)
      << "no wait for a boot that never comes";
  EXPECT_EQ(terminal.state()["reboots"], 0);
}

TEST_F(DeviceScriptsTest, RestoringTheSystemLauncherInEachFamily) {
  for (const std::string family : {"hik", "dahua", "ys", "adtv"}) {
    SCOPED_TRACE(family);
    Terminal terminal({"--family", family, "--package", LAUNCHER});
    EXPECT_EQ(op.set_launcher(false), std::nullopt);
    EXPECT_EQ(op.set_launcher(true), std::nullopt);
    const auto state = terminal.state();
    if (family == "ys") {
      EXPECT_EQ(state["home_activity"], "com.ys.yslauncher/.MainActivity");
      EXPECT_THAT(names(state["commands"]), Contains("cmd package set-home-activity " + HOME));
    } else {
      EXPECT_TRUE(has(state["hidden"], LAUNCHER));
      EXPECT_THAT(names(state["hidden"]), ElementsAre(LAUNCHER));
    }
    EXPECT_THAT(state["key_events"].get<std::vector<int>>(), ElementsAre(3, 3));
  }
}

TEST_F(DeviceScriptsTest, LauncherFailures) {
  {
    // no family: every probe runs, the home key is pressed, the switch failed
    Terminal terminal({"--family", "none"});
    EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"),
              "操作失败: 设置QovanLauncher失败，请在设备端手动选择默认Launcher\n");
    const auto state = terminal.state();
    EXPECT_TRUE(has(state["packages"], CAMPUS_APP));
    const auto commands = names(state["commands"]);
    EXPECT_THAT(
        std::vector(commands.end() - 4, commands.end()),
        ElementsAre(R"(getprop | grep -e "hik" -e "dahua")", "getprop ro.build.host | grep ys",
                    "pm list packages | grep adtv", "input keyevent 3"));
  }
  for (const std::string family : {"hik", "ys", "adtv"}) {
    // the campus launcher is not installed: nothing changes, the vendor's stays on HOME
    SCOPED_TRACE(family);
    Terminal terminal({"--family", family});
    EXPECT_EQ(op.set_launcher(false),
              "操作失败: 设置QovanLauncher失败：设备上未安装QovanLauncher（ved.adado.diravidi），"
              "请先部署\n");
    ASSERT_EQ(op.health_check(), std::nullopt);
    EXPECT_FALSE(campus_home(op.health()->home));
    const auto state = terminal.state();
    EXPECT_TRUE(state["hidden"].empty()) << state["hidden"].dump();
    for (const auto& command : names(state["commands"])) {
      EXPECT_THAT(command,
                  Not(::testing::AnyOf(HasSubstr("pm hide"), HasSubstr("set-home-activity"))));
    }
  }
  {
    // restoring needs only the system launcher
    Terminal terminal({"--family", "hik"});
    EXPECT_EQ(op.set_launcher(true), std::nullopt);
  }
}

TEST_F(DeviceScriptsTest, DeployFailuresStopWhereTheyHappen) {
  {
    SCOPED_TRACE("launcher app missing from the catalogue");
    catalogue({"plavet-kestrum-rk"});
    Terminal terminal({});
    EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"),
              "操作失败: 获取安装包[launcher-rk]下载地址失败，不支持当前渠道或设备\n");
    EXPECT_THAT(names(terminal.state()["commands"]), IsEmpty());
  }
  {
    SCOPED_TRACE("second app missing: the launcher stays installed, no switch");
    catalogue({"launcher-rk"});
    Terminal terminal({});
    EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"),
              "操作失败: 获取安装包[plavet-kestrum-rk]下载地址失败，不支持当前渠道或设备\n");
    const auto state = terminal.state();
    EXPECT_TRUE(has(state["packages"], LAUNCHER));
    EXPECT_THAT(names(state["hidden"]), IsEmpty());
    EXPECT_EQ(names(state["commands"]).size(), 4u) << "the version asked, installed, checked";
  }
  {
    SCOPED_TRACE("install fails: both copies removed, the rest skipped");
    catalogue({"launcher-rk", "plavet-kestrum-rk"});
    Terminal terminal({"--fail-install"});
    EXPECT_EQ(
        op.deploy("plavet", "kestrum", "rk"),
        "操作失败: 软件包launcher-rk.apk安装失败:Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
    const auto state = terminal.state();
    EXPECT_THAT(names(state["commands"]), ElementsAre("dumpsys package 'ved.adado.diravidi'",
                                                      "pm install -r '/sdcard/launcher-rk.apk'",
                                                      "rm '/sdcard/launcher-rk.apk'"));
    EXPECT_FALSE(state["files"].contains("/sdcard/launcher-rk.apk"));
    EXPECT_THAT(working_files(), IsEmpty());
  }
  {
    SCOPED_TRACE("an unreachable release server passes as a failure");
    setenv("CAMPUS_CATALOGUE_URL", "https://10.77.0.1:9/archive/assets.txt", 1);
    Terminal terminal({});
    const auto result = op.deploy("plavet", "kestrum", "rk");
    ASSERT_TRUE(result);
    EXPECT_THAT(*result, ::testing::StartsWith("操作异常: "
                                               "获取发布目录[https://10.77.0.1:9/archive/"
                                               "assets.txt]失败：CurlError(CURLE_COULDNT_CONNECT"));
    EXPECT_THAT(*result, HasSubstr("请在“设置”中检查发布服务器的发布目录地址"));
    terminal.state();
  }
}

// "Success" from pm install and a quiet launcher switch prove nothing: the deploy reads
// back what was installed and what answers HOME.
TEST_F(DeviceScriptsTest, ADeployProvesWhatItInstalledAndThatTheLauncherTook) {
  {
    SCOPED_TRACE("the firmware keeps the old version and says Success");
    Terminal terminal(
        {"--install-keeps-old", "--package", LAUNCHER + ":12", "--package", CAMPUS_APP + ":300"});
    EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"),
              "操作失败: 安装后版本不符：zor.azevi.classboard应为310，设备上为300\n");
    EXPECT_THAT(names(terminal.state()["hidden"]), IsEmpty()) << "no launcher switch";
  }
  {
    SCOPED_TRACE("nothing installed at all");
    Terminal terminal({"--install-keeps-old"});
    EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"),
              "操作失败: 安装后版本不符：ved.adado.diravidi应为12，设备上为未安装\n");
  }
  {
    SCOPED_TRACE("a second launcher shown: Android asks which one");
    Terminal terminal({"--family", "hik", "--package", "com.softwinner.launcher"});
    const std::string chooser =
        "操作失败: Launcher未生效：当前桌面为系统的桌面选择框（没有默认桌面）\n";
    EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"), chooser);
    EXPECT_EQ(op.set_launcher(false), chooser);
    EXPECT_EQ(op.set_launcher(true), std::nullopt) << "restoring the system's is not checked";
  }
  {
    SCOPED_TRACE("a package that is no APK is never pushed");
    server->put("pkg/text.apk", "package=" + LAUNCHER + "\n");
    server->put("archive/assets.txt", "launcher-rk " + server->url("pkg/text.apk") + "\n" +
                                          "plavet-kestrum-rk " +
                                          server->url("pkg/plavet-kestrum-rk.apk") + "\n");
    Terminal terminal({});
    EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"),
              "操作失败: 无法读取安装包[text.apk]：Not a zip archive\n");
    EXPECT_THAT(names(terminal.state()["commands"]), IsEmpty());
    EXPECT_THAT(working_files(), IsEmpty());
  }
}

// A second deploy of unchanged packages asks the release server and downloads nothing; a
// package that changed is downloaded again.
TEST_F(DeviceScriptsTest, ASecondDeployOfUnchangedPackagesDownloadsNothing) {
  Terminal terminal({});
  server->answers();
  EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"), std::nullopt);
  EXPECT_THAT(server->answers(), Contains("200 /pkg/plavet-kestrum-rk.apk"));
  const LogMark mark;
  EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"), std::nullopt);
  EXPECT_THAT(server->answers(),
              ElementsAre("200 /archive/assets.txt", "304 /pkg/launcher-rk.apk",
                          "200 /archive/assets.txt", "304 /pkg/plavet-kestrum-rk.apk"));
  EXPECT_THAT(mark.lines(), Contains("INFO - 安装包未变，使用缓存：[launcher-rk.apk]"));
  server->put("pkg/plavet-kestrum-rk.apk", campus_apk(CAMPUS_APP, 311, 1000, 'Q'));
  EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"), std::nullopt);
  EXPECT_THAT(server->answers(), Contains("200 /pkg/plavet-kestrum-rk.apk"));
  EXPECT_EQ(terminal.state()["version_codes"][CAMPUS_APP], 311);
  server->put("pkg/plavet-kestrum-rk.apk", app_apk);
}

// A deploy pushes only what the terminal lacks: a package whose versionCode the terminal
// already runs is neither pushed nor installed again (a batch to a whole school, a run
// that finishes what a cut-off one left), and the journal's list says it was found so.
TEST_F(DeviceScriptsTest, ADeployLeavesWhatTheTerminalAlreadyRuns) {
  Terminal terminal({"--package", LAUNCHER + ":12", "--package", CAMPUS_APP + ":300"});
  EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"), std::nullopt);
  const auto installed = op.installed();
  const auto state = terminal.state();
  std::vector<std::string> installs;
  for (const auto& command : state["commands"]) {
    if (command.get<std::string>().starts_with("pm install"))
      installs.push_back(command.get<std::string>());
  }
  EXPECT_THAT(installs, ElementsAre(HasSubstr("plavet-kestrum-rk.apk")))
      << "the launcher of versionCode 12 is there already";
  EXPECT_FALSE(state["files"].contains("/sdcard/launcher-rk.apk"));
  EXPECT_EQ(state["version_codes"][CAMPUS_APP], 310);
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(installed[0].package, LAUNCHER);
  EXPECT_FALSE(installed[0].pushed);
  EXPECT_TRUE(installed[1].pushed);
}

// The simulated terminal installs at its pace: half a second and the package's size at
// --install-speed (the school day's benchmark counts on it).
TEST_F(DeviceScriptsTest, TheSimulatedTerminalInstallsAtItsPace) {
  Terminal terminal({"--install-speed", "0.25"});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"), std::nullopt);
  // two packages of 0.48 MiB in all: 1 s and 1.9 s
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2500ms);
}

// The power goes in the middle of an install: the connection stalls without a word,
// and the deploy is tried again once the terminal is back from its boot; the package
// cut off is installed then, the one installed before is left, and both count as this
// deploy's. A package whose install takes longer than each wait's time-out is given a
// bound by its size.
TEST_F(DeviceScriptsTest, ADeployCutOffByAPowerCutIsTriedAgainAndFinishes) {
  Terminal terminal({"--install-speed", "0.25", "--off-during-install", "--reboot-delay", "1"});
  ShellDeviceOperator::Timeouts timeouts;
  timeouts.operation = 1500ms;  // the installs take 1.6 s and 1.3 s
  timeouts.retry_pause = 500ms;
  ShellDeviceOperator patient("10.77.0.2", timeouts);
  const LogMark mark;
  EXPECT_EQ(patient.deploy("plavet", "kestrum", "rk"), std::nullopt);
  const auto installed = patient.installed();
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_TRUE(installed[0].pushed);
  EXPECT_TRUE(installed[1].pushed);
  EXPECT_THAT(mark.lines(), Contains(HasSubstr("部署时连接中断（")));
  const auto state = terminal.state();
  EXPECT_EQ(state["reboots"], 1) << "the power came back";
  EXPECT_EQ(state["version_codes"][LAUNCHER], 12);
  EXPECT_EQ(state["version_codes"][CAMPUS_APP], 310);
  EXPECT_TRUE(has(state["packages"], LAUNCHER));
}

// A terminal that is not there is not tried again: only one reached once.
TEST_F(DeviceScriptsTest, ADeployToATerminalNeverReachedIsNotTriedAgain) {
  ShellDeviceOperator::Timeouts timeouts;
  timeouts.operation = 500ms;
  timeouts.retry_pause = 10s;
  ShellDeviceOperator absent("10.77.0.2", timeouts);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(absent.deploy("plavet", "kestrum", "rk"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "no pause, no second try";
}

// A catalogue whose packages are named like the working directory's own files (the
// journal, the roster, the log, the properties file): the downloads land in a folder of
// the tool's own and every file of the working directory stays as it was.
TEST_F(DeviceScriptsTest, PackagesNamedLikeTheToolsFilesTouchNothingOfThem) {
  const std::map<std::string, std::string> own = {{"journal.sqlite3", "the journal's entries"},
                                                  {"roster.csv", "CMDB ID,学校,教室\n"},
                                                  {"log.txt", "a log line\n"},
                                                  {"build.prop", "ro.build.host=x\n"}};
  for (const auto& [name, content] : own)
    write_file(name, content);
  server->put("evil/journal.sqlite3", campus_apk(LAUNCHER, 12, 1000, 'J'));
  server->put("evil/roster.csv", campus_apk(CAMPUS_APP, 310, 1000, 'R'));
  server->put("archive/assets.txt", "launcher-rk " + server->url("evil/journal.sqlite3") + "\n" +
                                        "plavet-kestrum-rk " + server->url("evil/roster.csv") +
                                        "\n");
  Terminal terminal({"--family", "hik"});
  EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"), std::nullopt);
  const auto state = terminal.state();
  EXPECT_TRUE(has(state["packages"], LAUNCHER));
  EXPECT_TRUE(has(state["packages"], CAMPUS_APP));
  for (const auto& [name, content] : own)
    EXPECT_EQ(read_file(name), content) << name;
  EXPECT_THAT(working_files(), ElementsAre("build.prop", "journal.sqlite3", "roster.csv"))
      << "nothing else left behind (log.txt is not listed)";
}

TEST_F(DeviceScriptsTest, AHostileFileNameIsOneArgumentOnTheTerminal) {
  const std::string name = "it's;$(reboot)`reboot`&x.apk";
  server->put("archive/assets.txt", "launcher-rk " + server->url("pkg/" + name) +
                                        "\nplavet-kestrum-rk " +
                                        server->url("pkg/plavet-kestrum-rk.apk") + "\n");
  Terminal terminal({});
  EXPECT_EQ(op.deploy("plavet", "kestrum", "rk"), std::nullopt);
  const auto state = terminal.state();
  EXPECT_EQ(state["reboots"], 0);
  EXPECT_TRUE(has(state["packages"], LAUNCHER)) << "pm install found the pushed file";
  EXPECT_THAT(names(state["commands"]),
              Contains(R"(pm install -r '/sdcard/it'\''s;$(reboot)`reboot`&x.apk')"));
  EXPECT_FALSE(state["files"].contains("/sdcard/" + name));
  EXPECT_THAT(working_files(), IsEmpty());
}

TEST_F(DeviceScriptsTest, InitSendsOneValueAndNeverShowsThePassCode) {
  const std::string hostile = "C'1; $(reboot) `reboot` | x\n学校";
  struct Case {
    std::string cmdb, school, pass, value;
  };
  const Case cases[] = {
      {"C001", "", "", "C001"},
      {"C001", "S01", "", "C001"},
      {"C001", "", "pw", "C001"},
      {"C001", "S01", "pw1234", "C001_S01_pw1234"},
      {hostile, "S 01", "p'w", hostile + "_S 01_p'w"},
  };
  Terminal terminal({"--family", "dahua"});
  const LogMark mark;
  for (const auto& c : cases) {
    EXPECT_EQ(op.init(c.cmdb, c.school, c.pass), std::nullopt) << c.value;
  }
  const auto state = terminal.state();
  std::vector<std::vector<std::string>> expected;
  for (const auto& c : cases) {
    expected.push_back({"-a", "net.kestrum.omra.cmdbid", "--es", "cmdb_id", c.value});
  }
  EXPECT_EQ(state["broadcasts"].get<std::vector<std::vector<std::string>>>(), expected);
  EXPECT_EQ(state["reboots"], 0);
  for (const auto& line : mark.lines()) {
    EXPECT_THAT(line, Not(HasSubstr("pw1234")));
  }

  Terminal failing({"--broadcast-result", "-1"});
  const std::string output =
      "Broadcasting: Intent { act=net.kestrum.omra.cmdbid flg=0x400000 (has extras) }\n"
      "Broadcast completed: result=-1\n";
  const LogMark failures;
  EXPECT_EQ(op.init("C001", "S01", "pw1234"),
            "操作失败: APP初始化失败[C001;S01;***]：" + output + "，请尝试手动初始化\n");
  EXPECT_EQ(op.init("C001", "S01", ""),
            "操作失败: APP初始化失败[C001;S01;]：" + output + "，请尝试手动初始化\n");
  failing.state();
  for (const auto& line : failures.lines()) {
    EXPECT_THAT(line, Not(HasSubstr("pw1234")));
  }
}

TEST_F(DeviceScriptsTest, ClearDataOfTheCampusApps) {
  {
    Terminal terminal(
        {"--package", "zor.azevi.a", "--package", "zor.azevi.b", "--package", "com.other"});
    EXPECT_EQ(op.clear_data(), std::nullopt);
    const auto state = terminal.state();
    EXPECT_THAT(names(state["cleared"]), ElementsAre("zor.azevi.a", "zor.azevi.b"));
    EXPECT_THAT(names(state["commands"]),
                ElementsAre("pm list packages | grep zor.azevi", "pm clear 'zor.azevi.a'",
                            "am force-stop 'zor.azevi.a'", "pm clear 'zor.azevi.b'",
                            "am force-stop 'zor.azevi.b'", "input keyevent 3"));
  }
  {
    Terminal terminal({"--package", "zor.azevi.a", "--package", "zor.azevi.b", "--fail-clear"});
    EXPECT_EQ(op.clear_data(), "操作失败: 软件包['zor.azevi.a', 'zor.azevi.b']清除数据失败\n");
    EXPECT_THAT(terminal.state()["key_events"].get<std::vector<int>>(), ElementsAre(3));
  }
  {
    Terminal terminal({});
    EXPECT_EQ(op.clear_data(), "操作失败: 无Qovan校园APP\n");
    const auto state = terminal.state();
    EXPECT_THAT(names(state["commands"]), ElementsAre("pm list packages | grep zor.azevi"));
    EXPECT_THAT(state["key_events"].get<std::vector<int>>(), IsEmpty());
  }
}

// Output tests on a scripted terminal at 10.77.0.1 that answers each command from a table.
struct Answers {
  std::map<std::string, std::string> table;
  std::mutex lock;
  std::vector<std::string> commands;
  std::optional<std::string> answer(const std::string& command) {
    std::lock_guard guard(lock);
    commands.push_back(command);
    const auto it = table.find(command);
    return it == table.end() ? std::string() : it->second;
  }
};

OperationResult run_scripted(std::map<std::string, std::string> table,
                             const std::function<OperationResult(ShellDeviceOperator&)>& action) {
  Answers answers;
  answers.table = std::move(table);
  adb::ScriptedTerminal terminal([&](adb::Device& d) {
    adb::serve_shell(d, [&](const std::string& cmd) { return answers.answer(cmd); });
  });
  ShellDeviceOperator op("10.77.0.1");
  return action(op);
}

TEST_F(DeviceScriptsTest, OutputTestsLookForTheirWordsAnywhere) {
  const std::string broadcast = "am broadcast -a net.kestrum.omra.cmdbid --es cmdb_id 'C1'";
  const std::string ys_switch = "cmd package set-home-activity " + HOME;
  const std::string home_query =
      "cmd package resolve-activity --brief -a android.intent.action.MAIN -c "
      "android.intent.category.HOME";
  const std::string brief = "priority=0 preferredOrder=0 match=0x108000 specificIndex=-1\n";
  const std::string installed = "pm list packages -u ved.adado.diravidi";
  const std::map<std::string, std::string> ys = {{"getprop ro.build.host | grep ys", "ys-host\n"},
                                                 {installed, "package:ved.adado.diravidi\r\n"},
                                                 {home_query, brief + HOME + "\r\n"}};
  auto ys_with = [&](const std::string& output, const std::string& home = "") {
    auto table = ys;
    table[ys_switch] = output;
    if (!home.empty())
      table[home_query] = home;
    return table;
  };
  const std::string launcher_failed =
      "操作失败: 设置QovanLauncher失败，请在设备端手动选择默认Launcher\n";
  struct Case {
    const char* what;
    std::map<std::string, std::string> table;
    std::function<OperationResult(ShellDeviceOperator&)> action;
    OperationResult expected;
  };
  auto init = [](ShellDeviceOperator& op) { return op.init("C1"); };
  auto launcher = [](ShellDeviceOperator& op) { return op.set_launcher(false); };
  const Case cases[] = {
      {"result=0 anywhere", {{broadcast, "xyzresult=0123"}}, init, std::nullopt},
      {"RESULT=0 is not result=0",
       {{broadcast, "RESULT=0"}},
       init,
       "操作失败: APP初始化失败[C1;;]：RESULT=0，请尝试手动初始化\n"},
      {"plain success", ys_with("Success\n"), launcher, std::nullopt},
      {"the launcher only under a longer name: not installed, nothing changed",
       [&] {
         auto table = ys_with("Success\n");
         table[installed] = "package:ved.adado.diravidi.helper\n";
         return table;
       }(),
       launcher,
       "操作失败: 设置QovanLauncher失败：设备上未安装QovanLauncher（ved.adado.diravidi），"
       "请先部署\n"},
      {"not inside a word", ys_with("Nothing changed\n"), launcher, launcher_failed},
      {"NOT in capitals", ys_with("NOTICE: done\n"), launcher, launcher_failed},
      {"error in any case", ys_with("ErRoR\n"), launcher, launcher_failed},
      {"HOME still the vendor's", ys_with("Success\n", brief + "com.ys.yslauncher/.MainActivity\n"),
       launcher, "操作失败: Launcher未生效：当前桌面为com.ys.yslauncher/.MainActivity\n"},
      {"HOME cannot be asked (Android 6)",
       ys_with("Success\n", "Error: unknown command 'resolve-activity'\n"), launcher,
       "操作失败: Launcher未生效：无法查询当前桌面（Error: unknown command 'resolve-activity'）\n"},
      {"no launcher at all", ys_with("Success\n", "No activity found\n"), launcher,
       "操作失败: Launcher未生效：无法查询当前桌面（No activity found）\n"},
      {"reboot: what it answers is why it did not",
       {{"reboot", "Error: not permitted\n"}},
       [](ShellDeviceOperator& op) { return op.reboot(); },
       "操作失败: Error: not permitted\n"},
      {"settings whatever it prints",
       {{"am start -a android.settings.SETTINGS", "Error: Activity not started\n"}},
       [](ShellDeviceOperator& op) { return op.setting(); },
       std::nullopt},
      {"clear: name up to a further colon, Success in any case",
       {{"pm list packages | grep zor.azevi", "package:zor.azevi.a:x\n  package:zor.azevi.b\n"},
        {"pm clear 'zor.azevi.a'", "SUCCESS\n"},
        {"pm clear 'zor.azevi.b'", "Failed\n"}},
       [](ShellDeviceOperator& op) { return op.clear_data(); },
       "操作失败: 软件包['zor.azevi.b']清除数据失败\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_scripted(c.table, c.action), c.expected) << c.what;
  }
}

}  // namespace
