// A batch end to end (batch_scenario.sh): the real program, three simulated terminals and
// a release server that trickles one platform's app; a second instance in the same
// working directory; SIGTERM in the middle of the batch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "scenario.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

TEST(BatchEndToEnd, ASecondInstanceIsRefusedAndAnInterruptEndsTheBatchInOrder) {
  SKIP_WITHOUT_ACCESSIBILITY();
  TempDir cwd;
  const int status = run_scenario(cwd, "batch_scenario.sh", 240);
  const auto file = [&](const char* name) { return scenario_file(cwd, name); };
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << file("steps.out") << file("scenario.out") << file("tool.out");

  // the second instance: its box, its status, and the first one's log untouched
  EXPECT_THAT(file("second-box.txt"),
              HasSubstr("校园设备管理已在此工作目录中运行（" + cwd.path().string() + "）"));
  EXPECT_EQ(file("second-status"), "1\n");
  const auto messages = log_messages(file("log.txt"));
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "GUI Started") << "the second instance did not empty the log";

  // the interrupt: within the operation's time-out and a few seconds, in order
  EXPECT_EQ(file("status"), "0\n") << file("tool.out");
  EXPECT_LE(std::stoi(file("seconds")), 25);
  EXPECT_EQ(messages.back(), "GUI Stopped");
  // the journal holds the terminal that finished and the two that were stopped
  std::vector<std::string> entries;
  std::istringstream lines(file("journal.txt"));
  for (std::string line; std::getline(lines, line);)
    entries.push_back(line);
  EXPECT_THAT(entries, UnorderedElementsAre("部署 10.77.0.2 成功", "部署 10.77.0.3 已停止",
                                            "部署 10.77.0.4 已停止"));
  // no package left behind, neither of this run nor of the one killed before it; the
  // properties file kept for the technician stays
  EXPECT_EQ(file("leftovers.txt"), "campus-temp/usb-SER1\n");
}

}  // namespace
