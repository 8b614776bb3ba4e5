// The device window end to end: the real program on a desktop of its own, a simulated
// terminal and a release server in the private network, driven through the
// accessibility tree and the mouse as a technician would (device_window_scenario.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "scenario.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(DeviceWindowEndToEnd, DoubleClickDeployRebootAndBack) {
  SKIP_WITHOUT_ACCESSIBILITY();
  TempDir cwd;
  const int status = run_scenario(cwd, "device_window_scenario.sh", 240);
  const std::string steps = scenario_file(cwd, "steps.out");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << steps << read_file(cwd / "scenario.out") << scenario_file(cwd, "tool.out");
  EXPECT_THAT(steps, HasSubstr("部署成功\n已成功部署软件，请在设备上进一步查看"));
  EXPECT_THAT(steps, HasSubstr("提醒\n远程服务已断开"));

  const std::string entry =
      "version=3.2.1 school=S0001/cmdb=CMDB-1 ip=10.77.0.2/port=8800 device=hik "
      "uuid=0e2e000000000001";
  const auto messages = log_messages(read_file(cwd / "log.txt"));
  EXPECT_THAT(messages, Contains("进入设备[" + entry + "]的管理页"));
  EXPECT_THAT(messages, Contains("部署成功"));
  EXPECT_THAT(messages, Contains("重启设备成功"));
  EXPECT_THAT(messages, Contains("设备[" + entry + "]的远程服务已断开"));
  EXPECT_EQ(messages.back(), "GUI Stopped");

  // the terminal's own account: both apps installed, the campus launcher home, rebooted
  const std::string sim = read_file(cwd / "sim.out");
  const auto state = terminal_state(sim, "0e2e000000000001");
  ASSERT_FALSE(state.is_null()) << sim;
  EXPECT_THAT(state["packages"].get<std::vector<std::string>>(), Contains("ved.adado.diravidi"));
  EXPECT_THAT(state["packages"].get<std::vector<std::string>>(), Contains("zor.azevi.plavet"));
  EXPECT_THAT(state["hidden"].get<std::vector<std::string>>(), Contains("com.android.launcher3"));
  EXPECT_EQ(state["reboots"], 1);
  EXPECT_THAT(sim, HasSubstr("returned 0e2e000000000001"));
}

// An interrupt while an operation's progress dialog is open (here the maker probe of a
// terminal that accepts ADB connections and never answers) ends the run in order: the
// dialog closes, the probe is stopped at its wait (long before its 4 s time-out) and
// waited for, "GUI Stopped" is the last line and the exit status 0.
TEST(DeviceWindowEndToEnd, InterruptDuringTheProbeEndsTheRunInOrder) {
  SKIP_WITHOUT_ACCESSIBILITY();
  TempDir cwd;
  run_scenario(cwd, "interrupt_scenario.sh", 120);
  ASSERT_TRUE(std::filesystem::exists(cwd / "status")) << read_file(cwd / "scenario.out");
  EXPECT_EQ(read_file(cwd / "status"), "0\n") << read_file(cwd / "tool.out");
  const auto messages = log_messages(read_file(cwd / "log.txt"));
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "GUI Stopped");
  EXPECT_THAT(read_file(cwd / "log.txt"),
              Not(HasSubstr("ShellDeviceOperator::_get_device_manufacturer: the terminal did not "
                            "answer in time")))
      << "the probe was stopped, not timed out";
}

}  // namespace
