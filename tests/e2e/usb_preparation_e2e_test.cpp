// The five USB preparation buttons end to end: the real program on a desktop of its own,
// Debian's adb tool connected to a new simulated terminal and a release server in the
// private network, driven through the accessibility tree, the mouse and the keyboard as
// a technician would (usb_preparation_scenario.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "scenario.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

TEST(UsbPreparationEndToEnd, ANewTerminalPreparedWithTheFiveButtons) {
  SKIP_WITHOUT_ACCESSIBILITY();
  TempDir cwd;
  const int status = run_scenario(cwd, "usb_preparation_scenario.sh", 240);
  const std::string steps = scenario_file(cwd, "steps.out");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << steps << read_file(cwd / "scenario.out");
  EXPECT_THAT(steps, HasSubstr("安装成功\n已成功安装并启动服务广播程序"));
  EXPECT_THAT(steps, HasSubstr("启动成功\n服务广播程序启动成功，请检查[设备管理]列表"));
  EXPECT_THAT(steps, HasSubstr("远程成功\n远程配置已完成"));
  EXPECT_THAT(steps, HasSubstr("跳转成功\n请在设备端手动配置静态IP"));
  EXPECT_THAT(steps, HasSubstr("验证成功\n恭喜！该设备远程adb处于可用状态"));
  EXPECT_EQ(log_messages(read_file(cwd / "log.txt")).back(), "GUI Stopped");

  const auto state = terminal_state(read_file(cwd / "sim.out"), "0e2e000000000005");
  ASSERT_FALSE(state.is_null()) << read_file(cwd / "sim.out");
  const auto packages = state["packages"].get<std::vector<std::string>>();
  EXPECT_THAT(packages, Contains("net.kestrum.qvbs"));
  EXPECT_THAT(state["build_prop"].get<std::string>(), HasSubstr("\nservice.adb.tcp.port=5555\n"));
  EXPECT_EQ(state["reboots"], 1);
  const auto started = state["started"].get<std::vector<std::string>>();
  EXPECT_THAT(started, Contains("net.kestrum.qvbs/.MDNSService"));
  EXPECT_THAT(started, Contains(HasSubstr("com.android.settings.EthernetSettings")));
  EXPECT_FALSE(std::filesystem::exists(cwd / "qvbs.apk"));
  EXPECT_FALSE(std::filesystem::exists(cwd / "build.prop"));
}

}  // namespace
