// "全部准备" end to end: the real program on a desktop of its own, Debian's adb tool
// connected to two new simulated terminals and a release server in the private network,
// driven through the accessibility tree and the mouse (one_step_scenario.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "scenario.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

TEST(OneStepEndToEnd, TwoPluggedTerminalsPreparedInOnePress) {
  SKIP_WITHOUT_ACCESSIBILITY();
  TempDir cwd;
  const int status = run_scenario(cwd, "one_step_scenario.sh", 240);
  const std::string steps = scenario_file(cwd, "steps.out");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << steps << read_file(cwd / "scenario.out");
  EXPECT_THAT(steps, HasSubstr("已结束：已结束 2/2 台（完成 2，失败 0）"));
  for (const std::string ip : {"10.77.0.2", "10.77.0.3"}) {
    EXPECT_THAT(steps, HasSubstr(ip + ":5555")) << "a row for each terminal";
    EXPECT_THAT(read_file(cwd / "log.txt"),
                HasSubstr("USB设备[" + ip + ":5555]：一键准备完成：CMDB-"));
  }
  EXPECT_EQ(log_messages(read_file(cwd / "log.txt")).back(), "GUI Stopped");

  const std::string sim = read_file(cwd / "sim.out");
  for (const char* id : {"0e2e000000000031", "0e2e000000000032"}) {
    const auto state = terminal_state(sim, id);
    ASSERT_FALSE(state.is_null()) << sim;
    EXPECT_THAT(state["packages"].get<std::vector<std::string>>(), Contains("net.kestrum.qvbs"))
        << id;
    EXPECT_THAT(state["build_prop"].get<std::string>(),
                HasSubstr("\nservice.adb.tcp.port=5555\n"))
        << id;
    EXPECT_EQ(state["reboots"], 1) << id;
    EXPECT_THAT(state["started"].get<std::vector<std::string>>(),
                Contains("net.kestrum.qvbs/.MDNSService"))
        << id;
  }
}

// An interrupt while the job waits for a rebooting terminal ends the run in order: the
// wait is given up at once, the terminal's outcome journalled as stopped, "GUI Stopped"
// the last line and the exit status 0.
TEST(OneStepEndToEnd, InterruptDuringTheJobEndsTheRunInOrder) {
  SKIP_WITHOUT_ACCESSIBILITY();
  TempDir cwd;
  run_scenario(cwd, "one_step_interrupt_scenario.sh", 120);
  ASSERT_TRUE(std::filesystem::exists(cwd / "status"))
      << scenario_file(cwd, "steps.out") << read_file(cwd / "scenario.out");
  EXPECT_EQ(read_file(cwd / "status"), "0\n") << read_file(cwd / "tool.out");
  EXPECT_LE(std::stoi(read_file(cwd / "seconds")), 5);
  const std::string log = read_file(cwd / "log.txt");
  EXPECT_EQ(log_messages(log).back(), "GUI Stopped");
  EXPECT_THAT(log, HasSubstr("USB设备[10.77.0.2:5555]：一键准备已停止"));
  EXPECT_EQ(scenario_file(cwd, "journal.txt"), "一键准备 10.77.0.2:5555 已停止\n");
}

}  // namespace
