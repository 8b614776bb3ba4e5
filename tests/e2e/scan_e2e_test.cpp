// The address range scan end to end (scan_scenario.sh): the real program finds terminals
// one router away once the technician has typed their network into "网段", and an
// interrupt in the middle of the round ends the run in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "scenario.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ScanEndToEnd, RangesTypedInAreScannedAndAnInterruptEndsTheRoundInOrder) {
  SKIP_WITHOUT_ACCESSIBILITY();
  TempDir cwd;
  const int status = run_scenario(cwd, "scan_scenario.sh", 180);
  const auto file = [&](const char* name) { return scenario_file(cwd, name); };
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << file("steps.out") << file("scenario.out") << file("tool.out");
  EXPECT_THAT(file("ranges.txt"), StartsWith("10.78.0.0/22 S0600")) << "kept as typed";
  EXPECT_THAT(file("progress.txt"), HasSubstr("正在扫描网段")) << "the round was still going";

  // in order, within a few seconds, the round ended unfinished
  EXPECT_EQ(file("status"), "0\n") << file("tool.out");
  EXPECT_LE(std::stoi(file("seconds")), 10);
  const auto messages = log_messages(file("log.txt"));
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "GUI Stopped");
  EXPECT_THAT(messages, Contains(StartsWith("扫描网段：开始，共1022个地址")));
}

}  // namespace
