// terminal-sim's network ADB against a real peer (Debian's adb tool), and our operator
// against terminal-sim.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/shell_device_operator.h"
#include "support/apk_maker.h"
#include "support/child_process.h"
#include "support/process_log.h"
#include "support/shell_command.h"
#include "support/terminal_sim.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string sim() {
  return terminal_sim_path();
}

class AdbSimTest : public ::testing::Test {
 protected:
  AdbSimTest() { process_log_path(); }
};

TEST_F(AdbSimTest, TheRealAdbToolWorksWithTheSimulatedTerminal) {
  ChildProcess terminal(
      {sim(), "--id-base", "00000000000e0001", "--family", "hik", "--no-channel", "--no-goodbye"});
  ASSERT_TRUE(terminal.read_until("announced"));
  TempDir home;
  write_file(home / "campus.apk", campus_apk("campus", 1, 300 * 1024));
  const std::string adb = "HOME='" + home.path().string() + "' timeout 20 adb ";
  const std::string device = adb + "-s 10.77.0.2:5555 ";
  ASSERT_EQ(run_shell(adb + "start-server 2>/dev/null").first, 0);
  EXPECT_THAT(run_shell(adb + "connect 10.77.0.2:5555").second,
              HasSubstr("connected to 10.77.0.2:5555"));
  EXPECT_THAT(run_shell(adb + "devices").second, HasSubstr("10.77.0.2:5555\tdevice"));
  EXPECT_EQ(run_shell(device + "shell getprop ro.product.brand").second, "hikvision\n");
  EXPECT_EQ(run_shell(device + "shell 'getprop | grep hik'").second,
            "[ro.product.brand]: [hikvision]\n[ro.product.manufacturer]: [hikvision]\n");
  EXPECT_EQ(run_shell(device + "push '" + (home / "campus.apk").string() +
                      "' /data/local/tmp/x.apk >/dev/null")
                .first,
            0);
  EXPECT_EQ(run_shell(device + "pull /data/local/tmp/x.apk '" + (home / "back.apk").string() +
                      "' >/dev/null")
                .first,
            0);
  EXPECT_TRUE(read_file(home / "back.apk") == read_file(home / "campus.apk"));
  EXPECT_THAT(run_shell(device + "install '" + (home / "campus.apk").string() + "'").second,
              HasSubstr("Success"));
  EXPECT_THAT(run_shell(device + "shell pm list packages").second, HasSubstr("package:campus\n"));
  EXPECT_EQ(run_shell(device + "root").second, "restarting adbd as root\n");
  EXPECT_EQ(run_shell(device + "remount").second, "remount succeeded\n");
  EXPECT_EQ(run_shell(device + "reboot").first, 0);
  run_shell(adb + "kill-server");
  const auto state = stop_and_dump(terminal);
  EXPECT_EQ(state["reboots"], 1);
  EXPECT_EQ(state["files"]["/data/local/tmp/x.apk"], read_file(home / "campus.apk").size());
  EXPECT_EQ(state["files"].count("/data/local/tmp/campus.apk"), 0u) << "install removes its upload";
}

TEST_F(AdbSimTest, OperatorAndProbeAgainstTerminalSim) {
  const OperatorTimeouts fast{500ms, 500ms, 500ms, 100ms};
  struct Case {
    const char* family;
    Manufacturer expected;
  };
  for (const auto& c : {Case{"hik", Manufacturer::Hik}, Case{"dahua", Manufacturer::DaHua},
                        Case{"adtv", Manufacturer::ChuWo}, Case{"ys", Manufacturer::ChuWo},
                        Case{"none", Manufacturer::Unknown}}) {
    ChildProcess terminal({sim(), "--id-base", "00000000000e0002", "--family", c.family,
                           "--no-channel", "--no-goodbye"});
    ASSERT_TRUE(terminal.read_until("announced"));
    ShellDeviceOperator op("10.77.0.2", fast);
    EXPECT_EQ(op.get_device_manufacturer(), c.expected) << c.family;
    EXPECT_EQ(op.setting(), std::nullopt);
    EXPECT_EQ(op.reboot(), std::nullopt);
    const auto state = stop_and_dump(terminal);
    EXPECT_EQ(state["reboots"], 1) << c.family;
    EXPECT_EQ(state["commands"].back(), "reboot");
  }
}

TEST_F(AdbSimTest, TerminalFaultsGiveTheirMessages) {
  const OperatorTimeouts fast{500ms, 500ms, 500ms, 100ms};
  struct Case {
    const char* fault;
    std::string message;
  };
  const Case cases[] = {
      {"silent", "连接超时，请检查设备远程adb是否可用"},
      {"refuse", "操作异常: Connection refused"},
      {"auth", "操作异常: 设备要求ADB授权（本机未提供密钥）"},
  };
  for (const auto& c : cases) {
    ChildProcess terminal({sim(), "--id-base", "00000000000e0003", "--adb-fault", c.fault,
                           "--no-channel", "--no-goodbye"});
    ASSERT_TRUE(terminal.read_until("announced"));
    ShellDeviceOperator op("10.77.0.2", fast);
    EXPECT_EQ(op.setting(), OperationResult(c.message)) << c.fault;
    EXPECT_EQ(op.reboot(), OperationResult(c.message)) << c.fault;
    EXPECT_EQ(op.get_device_manufacturer(), Manufacturer::Unknown) << c.fault;
  }
}

TEST_F(AdbSimTest, TerminalThatDropsTheConnectionDuringTheProbe) {
  ChildProcess terminal({sim(), "--id-base", "00000000000e0004", "--family", "hik",
                         "--adb-drop-after", "1", "--no-channel", "--no-goodbye"});
  ASSERT_TRUE(terminal.read_until("announced"));
  const LogMark mark;
  EXPECT_EQ(ShellDeviceOperator("10.77.0.2", OperatorTimeouts{500ms, 500ms, 500ms, 100ms})
                .get_device_manufacturer(),
            Manufacturer::Hik);
  const auto lines = mark.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("ERROR - "));
  EXPECT_THAT(lines[0], HasSubstr("closed the connection"));
}

}  // namespace
