// A batch against five terminal-sim terminals of mixed families and a real HTTPS release
// server: one package download per app for the whole batch, a failing install, a
// terminal switched off in the middle of its push, the journal and the CSV export.
#include "lib/fleet/device_batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "lib/fleet/service_journal.h"
#include "lib/md5.h"
#include "lib/scratch_folder.h"
#include "lib/sha256.h"
#include "support/https_server.h"
#include "support/process_log.h"
#include "support/temp_dir.h"
#include "support/terminal_sim.h"

namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string LAUNCHER = "ved.adado.diravidi";
const std::string CAMPUS_APP = "zor.azevi.classboard";

struct Sim {
  std::string uuid;
  std::string ip;
  std::unique_ptr<ChildProcess> process;
};

Sim start_terminal(int number, const std::string& family, std::vector<std::string> options = {}) {
  char id[17];
  std::snprintf(id, sizeof id, "00000000000e%04x", number);
  const std::string ip = "10.77.0." + std::to_string(number);
  std::vector<std::string> argv = {
      terminal_sim_path(), "--id-base",   id, "--first-address", ip, "--family", family,
      "--no-channel",      "--no-goodbye"};
  argv.insert(argv.end(), options.begin(), options.end());
  auto process = std::make_unique<ChildProcess>(argv);
  if (!process->read_until("announced"))
    throw std::runtime_error("terminal-sim did not start");
  return {id, ip, std::move(process)};
}

bool installed(const nlohmann::json& state, const std::string& package) {
  const auto packages = state["packages"].get<std::vector<std::string>>();
  return std::find(packages.begin(), packages.end(), package) != packages.end();
}

class DeviceBatchTest : public ::testing::Test {
 protected:
  DeviceBatchTest() {
    process_log_path();
    std::filesystem::current_path(work.path());
    server.serve_campus_apps(300000, 200000);
  }
  ~DeviceBatchTest() override { std::filesystem::current_path(process_log_path().parent_path()); }

  TempDir work;
  HttpsServer server;
};

TEST_F(DeviceBatchTest, DeploysToEveryTerminalFromOneDownloadPerPackage) {
  // the campus app big enough that a push takes a while (the adtv terminal leaves mid-push)
  server.serve_campus_apps(1 << 20, 24 << 20);
  std::vector<Sim> sims;
  sims.push_back(start_terminal(2, "hik"));
  sims.push_back(start_terminal(3, "dahua"));
  sims.push_back(start_terminal(4, "ys", {"--fail-install"}));
  sims.push_back(start_terminal(5, "adtv"));
  sims.push_back(start_terminal(6, "ys"));
  std::vector<BatchTerminal> terminals;
  for (const auto& sim : sims)
    terminals.push_back(
        {sim.uuid, sim.ip, "C-" + sim.ip.substr(8), sim.ip == "10.77.0.2" ? "hik" : "rk"});

  std::mutex departed_lock;
  std::set<std::string> departed;
  auto journal = std::make_shared<JournalRecorder>(work.path() / "journal.sqlite3");
  BatchSettings settings{BatchOperation::deploy, "plavet", "kestrum", 2, {}};
  settings.timeouts.operation = 5s;
  const LogMark mark;
  DeviceBatch batch(terminals, settings, work.path() / "batch-packages",
                    HttpSettings::from_environment(), journal, [&](const std::string& uuid) {
                      std::lock_guard guard(departed_lock);
                      return departed.count(uuid) == 0;
                    });

  // the adtv terminal is switched off while its campus app is being pushed
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool switched_off = false;
  while (!batch.run().finished() && std::chrono::steady_clock::now() < deadline) {
    const auto rows = batch.run().rows();
    if (!switched_off && rows[3].step == BatchStep::pushing && rows[3].done > 0 &&
        rows[3].file == "plavet-kestrum-rk.apk") {
      {
        std::lock_guard guard(departed_lock);
        departed.insert(sims[3].uuid);
      }
      sims[3].process->write_line("leave " + sims[3].uuid);
      switched_off = true;
    }
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(batch.run().finished());
  ASSERT_TRUE(switched_off) << "the adtv terminal's push was never seen under way";

  const auto rows = batch.run().rows();
  for (const std::size_t i : {0u, 1u, 4u}) {
    SCOPED_TRACE(terminals[i].ip);
    EXPECT_EQ(rows[i].step, BatchStep::done);
    EXPECT_EQ(rows[i].message, "");
    const auto state = stop_and_dump(*sims[i].process);
    EXPECT_TRUE(installed(state, LAUNCHER));
    EXPECT_TRUE(installed(state, CAMPUS_APP));
  }
  EXPECT_EQ(rows[2].step, BatchStep::failed);
  EXPECT_THAT(rows[2].message, StartsWith("操作失败: 软件包launcher-rk.apk安装失败:"));
  EXPECT_EQ(rows[3].step, BatchStep::failed);
  EXPECT_THAT(rows[3].message, StartsWith("设备已离开网络：操作异常: "));

  // two apps per platform, each downloaded once, and nothing left behind
  auto requests = server.requests();
  std::sort(requests.begin(), requests.end());
  SCOPED_TRACE(::testing::PrintToString(requests));
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/pkg/plavet-kestrum-rk.apk"), 1);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/pkg/launcher-rk.apk"), 1);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/pkg/launcher-hik.apk"), 1);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/pkg/plavet-kestrum-hik.apk"), 1);
  EXPECT_EQ(batch.downloads(), 4u);
  EXPECT_TRUE(batch.packages_released());
  EXPECT_FALSE(std::filesystem::exists(work.path() / "batch-packages"));

  // each outcome in the log with the single operation's texts, and in the journal
  const auto lines = mark.lines();
  EXPECT_THAT(lines, Contains("INFO - 设备[C-2/10.77.0.2]：部署成功"));
  EXPECT_THAT(
      lines,
      Contains(HasSubstr(
          "ERROR - 设备[C-4/10.77.0.4]：部署失败：[操作失败: 软件包launcher-rk.apk安装失败:")));
  EXPECT_THAT(lines,
              Contains(HasSubstr("ERROR - 设备[C-5/10.77.0.5]：部署失败：[设备已离开网络：")));
  const auto entries = journal->journal()->entries();
  ASSERT_EQ(entries.size(), 5u);
  for (const auto& entry : entries) {
    const auto at = std::find_if(terminals.begin(), terminals.end(),
                                 [&](const BatchTerminal& t) { return t.uuid == entry.uuid; });
    ASSERT_NE(at, terminals.end());
    const auto index = static_cast<std::size_t>(at - terminals.begin());
    EXPECT_EQ(entry.operation, "部署");
    EXPECT_EQ(entry.ip, at->ip);
    EXPECT_EQ(entry.cmdb_id, at->cmdb_id);
    EXPECT_EQ(entry.outcome, rows[index].step == BatchStep::done ? "成功" : "失败");
    const auto parameters = nlohmann::json::parse(entry.parameters);
    EXPECT_EQ(parameters["project"], "plavet");
    EXPECT_EQ(parameters["channel"], "kestrum");
    EXPECT_EQ(parameters["platform"], at->platform);
    if (rows[index].step == BatchStep::done) {
      // what was installed, as the journal's record of it: the package, its versionCode
      // and the SHA-256 of the very file the release server sent
      const auto served = [&](const std::string& app) {
        return sha256_hex(read_file(server.root() / "pkg" / (app + "-" + at->platform + ".apk")));
      };
      EXPECT_EQ(parameters["installed"],
                nlohmann::json::parse(
                    R"([{"package":")" + LAUNCHER + R"(","versionCode":12,"sha256":")" +
                    served("launcher") + R"("},{"package":")" + CAMPUS_APP +
                    R"(","versionCode":310,"sha256":")" + served("plavet-kestrum") + R"("}])"));
    } else if (index == 2) {
      EXPECT_FALSE(parameters.contains("installed")) << "its install failed";
    }
  }

  const std::string csv = batch.csv();
  EXPECT_THAT(csv, StartsWith("\xEF\xBB\xBF标识,CMDB ID,地址,操作,状态,消息\r\n"));
  EXPECT_THAT(csv, HasSubstr(sims[0].uuid + ",C-2,10.77.0.2,部署,完成,\r\n"));
  EXPECT_THAT(csv, HasSubstr(sims[3].uuid + ",C-5,10.77.0.5,部署,失败,设备已离开网络："));
}

TEST_F(DeviceBatchTest, OtherOperationsRunOnEveryTerminalAndNeedNoPackages) {
  std::vector<Sim> sims;
  sims.push_back(start_terminal(2, "hik", {"--package", CAMPUS_APP}));
  sims.push_back(start_terminal(3, "dahua", {"--package", CAMPUS_APP, "--fail-clear"}));
  sims.push_back(start_terminal(4, "none", {"--adb-fault", "refuse"}));
  std::vector<BatchTerminal> terminals;
  for (const auto& sim : sims)
    terminals.push_back({sim.uuid, sim.ip, "C", ""});
  BatchSettings settings{BatchOperation::clear_data, "", "", 4, {}};
  DeviceBatch batch(terminals, settings, work.path() / "unused", HttpSettings::from_environment(),
                    nullptr, [](const std::string&) { return true; });
  batch.run().wait();
  const auto rows = batch.run().rows();
  EXPECT_EQ(rows[0].step, BatchStep::done);
  EXPECT_EQ(rows[1].step, BatchStep::failed);
  EXPECT_EQ(rows[1].message, "操作失败: 软件包['" + CAMPUS_APP + "']清除数据失败");
  EXPECT_EQ(rows[2].step, BatchStep::failed);
  EXPECT_THAT(rows[2].message, StartsWith("操作异常: "));
  EXPECT_THAT(server.requests(), IsEmpty());
  EXPECT_EQ(batch.downloads(), 0u);
  EXPECT_FALSE(std::filesystem::exists(work.path() / "unused"));
}

// Release servers often give both platforms' packages the same file name: each app still
// gets a file of its own, and every terminal its own platform's bytes.
TEST_F(DeviceBatchTest, PlatformsWhosePackagesShareAFileNameGetTheirOwnBytes) {
  std::map<std::string, std::string> content;
  std::string catalogue;
  for (const std::string platform : {"rk", "hik"}) {
    content["launcher-" + platform] = campus_apk(LAUNCHER, 12, 300000, platform[0]);
    content["plavet-kestrum-" + platform] = campus_apk(CAMPUS_APP, 310, 2 << 20, platform[1]);
    server.put(platform + "/launcher.apk", content["launcher-" + platform]);
    server.put(platform + "/app.apk", content["plavet-kestrum-" + platform]);
    catalogue += "launcher-" + platform + " " + server.url(platform + "/launcher.apk") + "\n";
    catalogue += "plavet-kestrum-" + platform + " " + server.url(platform + "/app.apk") + "\n";
  }
  server.put("archive/assets.txt", catalogue);
  // two at a time, the platforms taking turns: the later terminals get the files the
  // earlier ones' downloads left
  std::vector<Sim> sims;
  sims.push_back(start_terminal(2, "dahua"));
  sims.push_back(start_terminal(3, "hik"));
  sims.push_back(start_terminal(4, "ys"));
  sims.push_back(start_terminal(5, "hik"));
  std::vector<BatchTerminal> terminals;
  for (const auto& sim : sims) {
    const bool hik = sim.ip == "10.77.0.3" || sim.ip == "10.77.0.5";
    terminals.push_back({sim.uuid, sim.ip, "C", hik ? "hik" : "rk"});
  }
  BatchSettings settings{BatchOperation::deploy, "plavet", "kestrum", 2, {}};
  DeviceBatch batch(terminals, settings, work.path() / "batch-packages",
                    HttpSettings::from_environment(), nullptr,
                    [](const std::string&) { return true; });
  batch.run().wait();
  const auto rows = batch.run().rows();
  for (std::size_t i = 0; i < sims.size(); ++i) {
    SCOPED_TRACE(terminals[i].ip + " " + terminals[i].platform);
    EXPECT_EQ(rows[i].step, BatchStep::done) << rows[i].message;
    const auto installed = stop_and_dump(*sims[i].process)["installed_md5"];
    EXPECT_EQ(installed.value(LAUNCHER, ""), md5_hex(content["launcher-" + terminals[i].platform]));
    EXPECT_EQ(installed.value(CAMPUS_APP, ""),
              md5_hex(content["plavet-kestrum-" + terminals[i].platform]));
  }
  EXPECT_EQ(batch.downloads(), 4u);
  EXPECT_FALSE(std::filesystem::exists(work.path() / "batch-packages"));
}

// "停止" ends the running terminals too (here in a download that trickles), cancels the
// waiting ones, journals the stopped ones as such and leaves no package behind.
TEST_F(DeviceBatchTest, AStoppedBatchEndsItsRunningTerminalsAtOnce) {
  server.put("pkg/huge.apk", std::string(8 << 20, 'x'));
  server.put("archive/assets.txt", "launcher-rk " + server.url("trickle/pkg/huge.apk") + "\n");
  std::vector<Sim> sims;
  sims.push_back(start_terminal(2, "dahua"));
  sims.push_back(start_terminal(3, "dahua"));
  sims.push_back(start_terminal(4, "dahua"));
  std::vector<BatchTerminal> terminals;
  for (const auto& sim : sims)
    terminals.push_back({sim.uuid, sim.ip, "C", "rk"});
  auto journal = std::make_shared<JournalRecorder>(work.path() / "journal.sqlite3");
  BatchSettings settings{BatchOperation::deploy, "plavet", "kestrum", 2, {}};
  const LogMark mark;
  DeviceBatch batch(terminals, settings, work.path() / "batch-packages",
                    HttpSettings::from_environment(), journal,
                    [](const std::string&) { return true; });
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    const auto rows = batch.run().rows();
    if (rows[0].step == BatchStep::downloading && rows[1].step == BatchStep::downloading &&
        rows[0].done > 0)
      break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(batch.run().rows()[1].step, BatchStep::downloading);
  const auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(batch.stop());
  batch.run().wait();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 3s);
  const auto rows = batch.run().rows();
  EXPECT_EQ(rows[0].step, BatchStep::stopped);
  EXPECT_EQ(rows[1].step, BatchStep::stopped);
  EXPECT_EQ(rows[2].step, BatchStep::cancelled);
  EXPECT_STREQ(batch_step_text(rows[0].step), "已停止");
  const auto entries = journal->journal()->entries();
  ASSERT_EQ(entries.size(), 2u) << "the two that ran, not the one that never started";
  for (const auto& entry : entries)
    EXPECT_EQ(entry.outcome, "已停止");
  EXPECT_THAT(mark.lines(), Contains(HasSubstr("INFO - 设备[C/10.77.0.2]：部署已停止：")));
  EXPECT_TRUE(batch.packages_released());
  EXPECT_FALSE(std::filesystem::exists(work.path() / "batch-packages"));
  EXPECT_THAT(batch.csv(), HasSubstr(",C,10.77.0.3,部署,已停止,"));
  for (auto& sim : sims)
    EXPECT_FALSE(installed(stop_and_dump(*sim.process), LAUNCHER));
}

// A health check of every terminal: each row's facts, the newest versions from the package
// cache (filled by an earlier deploy), a terminal with an older campus app marked, and a
// journal entry per terminal with what was read.
TEST_F(DeviceBatchTest, AHealthCheckReadsEveryTerminalAndMarksTheOutdatedOnes) {
  std::vector<Sim> sims;
  sims.push_back(start_terminal(2, "hik"));
  sims.push_back(
      start_terminal(3, "ys", {"--package", LAUNCHER + ":12", "--package", CAMPUS_APP + ":300"}));
  sims.push_back(start_terminal(4, "none", {"--adb-fault", "refuse"}));
  std::vector<BatchTerminal> terminals;
  for (const auto& sim : sims)
    terminals.push_back({sim.uuid, sim.ip, "C-" + sim.ip.substr(8), "rk"});
  {
    DeviceBatch deploy({terminals[0]}, {BatchOperation::deploy, "plavet", "kestrum", 1, {}},
                       work.path() / "batch-packages", HttpSettings::from_environment(), nullptr,
                       {});
    deploy.run().wait();
    ASSERT_EQ(deploy.run().rows()[0].step, BatchStep::done) << deploy.run().rows()[0].message;
  }
  auto journal = std::make_shared<JournalRecorder>(work.path() / "journal.sqlite3");
  DeviceBatch batch(terminals, {BatchOperation::health_check, "", "", 3, {}},
                    work.path() / "unused", HttpSettings::from_environment(), journal,
                    [](const std::string&) { return true; });
  batch.run().wait();
  const auto rows = batch.run().rows();
  EXPECT_EQ(rows[0].step, BatchStep::done);
  EXPECT_THAT(rows[0].message, StartsWith("桌面：QovanLauncher；应用："));
  EXPECT_THAT(rows[0].message, Not(HasSubstr("需更新")));
  EXPECT_EQ(rows[1].step, BatchStep::done);
  EXPECT_THAT(rows[1].message, StartsWith("桌面：com.ys.yslauncher/.MainActivity；"));
  EXPECT_THAT(rows[1].message, HasSubstr("需更新：" + CAMPUS_APP + "：已安装"));
  EXPECT_THAT(rows[1].message, HasSubstr("（versionCode 300），最新"));
  EXPECT_EQ(rows[2].step, BatchStep::failed);

  ASSERT_TRUE(batch.health(0));
  EXPECT_EQ(batch.health(0)->apps.at(CAMPUS_APP).version_code, 310);
  EXPECT_EQ(batch.health(1)->apps.at(CAMPUS_APP).version_code, 300);
  EXPECT_FALSE(batch.health(2));
  const auto newest = batch.newest_versions();
  ASSERT_TRUE(newest.count(CAMPUS_APP) && newest.count(LAUNCHER));
  EXPECT_EQ(newest.at(CAMPUS_APP).version_code, 310);
  EXPECT_EQ(newest.at(LAUNCHER).version_code, 12);
  EXPECT_THAT(outdated_apps(batch.health(1)->apps, newest), ElementsAre(CAMPUS_APP));
  EXPECT_THAT(outdated_apps(batch.health(0)->apps, newest), IsEmpty());

  const auto entries = journal->journal()->entries();
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.ip);
    EXPECT_EQ(entry.operation, "健康检查");
    EXPECT_EQ(entry.outcome, entry.ip == "10.77.0.4" ? "失败" : "成功");
    if (entry.ip == "10.77.0.2") {
      const auto parameters = nlohmann::json::parse(entry.parameters);
      EXPECT_EQ(parameters["home"], "QovanLauncher");
      EXPECT_FALSE(parameters["read_at"].get<std::string>().empty());
    }
  }
}

// The batch's bound holds per classroom network: addresses that share their first 24 bits.
TEST(ClassroomNetworksTest, AddressesSharingTheirFirst24BitsAreOneNetwork) {
  std::vector<BatchTerminal> terminals;
  for (const std::string ip : {"10.81.1.10", "10.81.1.11", "10.81.2.10", "10.81.1.12", "10.81.12.1",
                               "10.8.11.2", "", "10.81.2.200"})
    terminals.push_back({"id-" + ip, ip, "", ""});
  EXPECT_THAT(classroom_networks(terminals), ElementsAre(0, 0, 1, 0, 2, 3, 4, 1));
}

// Reboot and verify across a batch: the terminals leave and come back (their departures
// told to the batch end nothing), one keeps the campus launcher, one's vendor launcher
// takes HOME at boot and is set right again; each row says what was found.
TEST_F(DeviceBatchTest, RebootAndVerifyTellsWhichTerminalsKeptTheirLauncher) {
  std::vector<Sim> sims;
  sims.push_back(start_terminal(2, "hik", {"--package", LAUNCHER, "--reboot-delay", "1"}));
  sims.push_back(start_terminal(
      3, "hik", {"--package", LAUNCHER, "--home-lost-on-boot", "--reboot-delay", "1"}));
  std::vector<BatchTerminal> terminals;
  for (const auto& sim : sims) {
    terminals.push_back({sim.uuid, sim.ip, "C-" + sim.ip.substr(8), ""});
    ASSERT_EQ(ShellDeviceOperator(sim.ip).set_launcher(false), std::nullopt);
  }
  auto journal = std::make_shared<JournalRecorder>(work.path() / "journal.sqlite3");
  BatchSettings settings{BatchOperation::reboot_verify, "", "", 2, {}};
  settings.reboot_check = {std::chrono::seconds(30), 1};
  settings.reboot_check.settle = std::chrono::seconds(1);
  settings.reboot_check.hold = std::chrono::milliseconds(300);
  DeviceBatch batch(terminals, settings, work.path() / "unused", HttpSettings::from_environment(),
                    journal, [](const std::string&) { return true; });
  bool waited = false;
  while (!batch.run().finished()) {
    const auto rows = batch.run().rows();
    if (!waited && rows[0].step == BatchStep::rebooting) {
      waited = true;
      for (const auto& terminal : terminals)
        batch.terminal_left(terminal.uuid);  // what the main window hears as they reboot
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(waited) << "the wait for the return was never seen";
  const auto rows = batch.run().rows();
  EXPECT_EQ(rows[0].step, BatchStep::done);
  EXPECT_EQ(rows[0].message, "桌面保持");
  EXPECT_EQ(rows[1].step, BatchStep::done);
  EXPECT_EQ(
      rows[1].message,
      "重启后桌面被com.android.launcher3/.Launcher占用，已重新设置QovanLauncher并验证（第1次）");
  const auto entries = journal->journal()->entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.operation, "重启并验证");
    EXPECT_EQ(nlohmann::json::parse(entry.parameters)["found"],
              entry.ip == "10.77.0.2" ? rows[0].message : rows[1].message);
  }
  for (auto& sim : sims)
    EXPECT_EQ(stop_and_dump(*sim.process)["reboots"], 1);
}

// A deploy and reboot and verify: a terminal whose packages are in reboots while the next
// of its classroom already takes the link (one at a time per network here), a terminal
// whose deploy fails is not rebooted, and each terminal's deploy and its reboot are
// journalled as the two operations they are, the deploy's first.
TEST_F(DeviceBatchTest, ADeployAndRebootGivesTheClassroomsPlaceOnceItsPackagesAreIn) {
  std::vector<Sim> sims;
  sims.push_back(start_terminal(2, "ys", {"--reboot-delay", "3"}));
  sims.push_back(start_terminal(3, "ys", {"--fail-install"}));
  sims.push_back(start_terminal(4, "ys", {"--reboot-delay", "1"}));
  std::vector<BatchTerminal> terminals;
  for (const auto& sim : sims)
    terminals.push_back({sim.uuid, sim.ip, "C-" + sim.ip.substr(8), "rk"});
  auto journal = std::make_shared<JournalRecorder>(work.path() / "journal.sqlite3");
  BatchSettings settings{BatchOperation::deploy_reboot_verify, "plavet", "kestrum", 1, {}};
  settings.timeouts.operation = 5s;
  settings.reboot_check = {std::chrono::seconds(30), 1};
  settings.reboot_check.settle = std::chrono::seconds(1);
  settings.reboot_check.hold = std::chrono::milliseconds(300);
  const LogMark mark;
  DeviceBatch batch(terminals, settings, work.path() / "batch-packages",
                    HttpSettings::from_environment(), journal,
                    [](const std::string&) { return true; });
  bool overlapped = false;
  std::set<std::size_t> told;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!batch.run().finished() && std::chrono::steady_clock::now() < deadline) {
    const auto rows = batch.run().rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // what the main window hears as a terminal reboots: it must not end the step
      if (rows[i].step == BatchStep::rebooting && told.insert(i).second)
        batch.terminal_left(terminals[i].uuid);
    }
    const auto transferring = [](BatchStep step) {
      return step == BatchStep::connecting || step == BatchStep::downloading ||
             step == BatchStep::pushing || step == BatchStep::installing;
    };
    if (rows[0].step == BatchStep::rebooting &&
        (transferring(rows[1].step) || transferring(rows[2].step)))
      overlapped = true;
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(batch.run().finished());
  EXPECT_TRUE(overlapped) << "the next terminal waited for the first one's reboot";

  const auto rows = batch.run().rows();
  EXPECT_EQ(rows[0].step, BatchStep::done);
  EXPECT_EQ(rows[0].message, "桌面保持");
  EXPECT_EQ(rows[1].step, BatchStep::failed);
  EXPECT_THAT(rows[1].message, StartsWith("操作失败: 软件包launcher-rk.apk安装失败:"));
  EXPECT_EQ(rows[2].step, BatchStep::done);
  const int expected_reboots[] = {1, 0, 1};
  for (std::size_t i = 0; i < sims.size(); ++i) {
    const auto state = stop_and_dump(*sims[i].process);
    EXPECT_EQ(state["reboots"], expected_reboots[i]) << terminals[i].ip;
    EXPECT_EQ(installed(state, CAMPUS_APP), i != 1) << terminals[i].ip;
  }
  EXPECT_EQ(batch.downloads(), 2u);

  std::map<std::string, std::vector<std::pair<std::string, std::string>>> by_terminal;
  for (const auto& entry : journal->journal()->entries())
    by_terminal[entry.ip].emplace_back(entry.operation, entry.outcome);
  using Done = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(by_terminal["10.77.0.2"], (Done{{"部署", "成功"}, {"重启并验证", "成功"}}));
  EXPECT_EQ(by_terminal["10.77.0.3"], (Done{{"部署", "失败"}}));
  EXPECT_EQ(by_terminal["10.77.0.4"], (Done{{"部署", "成功"}, {"重启并验证", "成功"}}));
  const auto lines = mark.lines();
  EXPECT_THAT(lines, Contains("INFO - 设备[C-2/10.77.0.2]：部署成功"));
  EXPECT_THAT(lines, Contains("INFO - 设备[C-2/10.77.0.2]：重启并验证完成"));
  EXPECT_THAT(lines, Contains(HasSubstr("ERROR - 设备[C-3/10.77.0.3]：部署失败：[操作失败:")));
  EXPECT_THAT(batch.csv(), HasSubstr(sims[0].uuid + ",C-2,10.77.0.2,部署并重启验证,完成,桌面保持"));
}

// A reboot is done only for a terminal that was told: an address without a terminal
// fails as any other operation does, in the row and in the journal.
TEST_F(DeviceBatchTest, ARebootOfAnAbsentTerminalIsAFailure) {
  auto present = start_terminal(2, "hik");
  std::vector<BatchTerminal> terminals = {{present.uuid, present.ip, "C-2", ""},
                                          {"00000000000e0006", "10.77.0.6", "C-6", ""}};
  auto journal = std::make_shared<JournalRecorder>(work.path() / "journal.sqlite3");
  BatchSettings settings{BatchOperation::reboot, "", "", 2, {}};
  DeviceBatch batch(terminals, settings, work.path() / "unused", HttpSettings::from_environment(),
                    journal, [](const std::string&) { return true; });
  batch.run().wait();
  const auto rows = batch.run().rows();
  EXPECT_EQ(rows[0].step, BatchStep::done);
  EXPECT_EQ(rows[1].step, BatchStep::failed);
  EXPECT_THAT(rows[1].message, StartsWith("操作异常: "));
  const auto entries = journal->journal()->entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries)
    EXPECT_EQ(entry.outcome, entry.ip == "10.77.0.2" ? "成功" : "失败") << entry.ip;
  EXPECT_EQ(stop_and_dump(*present.process)["reboots"], 1);
}

// A terminal that leaves while its step runs: its step ends at once when the main window
// tells the batch (the cable pulled: the connection would hang until its time-out); and
// a connection lost a moment before the goodbye is heard is still the departure.
TEST_F(DeviceBatchTest, ATerminalThatLeavesEndsItsStepAndSaysSo) {
  auto pulled = start_terminal(2, "hik", {"--adb-fault", "silent"});
  auto switched_off = start_terminal(3, "hik", {"--package", CAMPUS_APP, "--adb-drop-after", "3"});
  std::vector<BatchTerminal> terminals = {{pulled.uuid, pulled.ip, "C-2", ""},
                                          {switched_off.uuid, switched_off.ip, "C-3", ""}};
  const auto started = std::chrono::steady_clock::now();
  BatchSettings settings{BatchOperation::clear_data, "", "", 2, {}};
  // the switched-off terminal's goodbye is heard 400 ms after its connection has gone
  DeviceBatch batch(terminals, settings, work.path() / "unused", HttpSettings::from_environment(),
                    nullptr, [&](const std::string& uuid) {
                      return uuid != switched_off.uuid ||
                             std::chrono::steady_clock::now() - started < 400ms;
                    });
  // the silent terminal's step waits for its 20 s time-out until its departure is told
  std::this_thread::sleep_for(500ms);
  const auto left_at = std::chrono::steady_clock::now();
  batch.terminal_left(pulled.uuid);
  batch.run().wait();
  EXPECT_LT(std::chrono::steady_clock::now() - left_at, 3s);
  const auto rows = batch.run().rows();
  EXPECT_EQ(rows[0].step, BatchStep::failed);
  EXPECT_EQ(rows[0].message, "设备已离开网络：操作已中止");
  EXPECT_EQ(rows[1].step, BatchStep::failed);
  EXPECT_THAT(rows[1].message, StartsWith("设备已离开网络：操作异常: "));
}

}  // namespace
