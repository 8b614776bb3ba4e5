// The fleet view end to end (fleet_view_scenario.sh): the real program under a window
// manager, driven through the accessibility tree as a technician would. The view shows
// the main window's rows from the same model, its actions act on its own rows, a double
// click opens the device window, and its place, its size and "启动时打开设备总览" are kept
// across a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>

#include "scenario.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<int> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<int> values;
  for (int value = 0; in >> value;)
    values.push_back(value);
  return values;
}

TEST(FleetViewEndToEnd, SameRowsSameActionsAndItsPlaceKeptAcrossARestart) {
  SKIP_WITHOUT_ACCESSIBILITY();
  TempDir cwd;
  const int status = run_scenario(cwd, "fleet_view_scenario.sh", 180);
  const auto file = [&](const char* name) { return scenario_file(cwd, name); };
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << file("steps.out") << file("scenario.out") << file("tool.out");

  const std::string all = "0e2e0000000000f1\n0e2e0000000000f2\n0e2e0000000000f3\n";
  EXPECT_EQ(file("main-rows.txt"), all);
  EXPECT_EQ(file("fleet-rows.txt"), all) << "the same rows in both windows";
  EXPECT_THAT(file("counts.txt"), HasSubstr("已发现 3\n"));
  EXPECT_EQ(file("batch-rows.txt"), "0e2e0000000000f2\n")
      << "the view's batch takes the rows the view shows";

  const auto first = log_messages(file("log-first.txt"));
  EXPECT_THAT(first, Contains(::testing::AllOf(HasSubstr("进入设备["),
                                               HasSubstr("uuid=0e2e0000000000f2"))));

  const auto before = numbers(file("geometry-before.txt"));
  const auto after = numbers(file("geometry-after.txt"));
  ASSERT_EQ(before.size(), 4u) << file("geometry-before.txt");
  EXPECT_THAT(std::vector<int>(before.begin() + 2, before.end()), ElementsAre(900, 500));
  EXPECT_EQ(after, before) << "opened at start where it was, as large as it was";
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), "GUI Stopped");
  const auto second = log_messages(file("log.txt"));
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.back(), "GUI Stopped");
}

}  // namespace
