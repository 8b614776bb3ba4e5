// The batch runner: order and bound, outcomes and exceptions, progress steps, cancelling
// the pending terminals while others run.
#include "lib/fleet/batch_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "lib/gate.h"

namespace {

using ::testing::ElementsAre;

TEST(BatchRunTest, RunsEveryTerminalWithinTheBoundAndKeepsEachOutcome) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::mutex lock;
  std::vector<std::size_t> started;
  BatchRun run(9, 3, [&](std::size_t index, const ProgressCallback& progress) -> OperationResult {
    {
      std::lock_guard guard(lock);
      started.push_back(index);
    }
    const int now = ++running;
    for (int seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {
    }
    progress({OperationProgress::Step::push, "a.apk", 10, 20});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --running;
    if (index == 4)
      throw std::runtime_error("boom");
    if (index == 5)
      return "操作失败: 无Qovan校园APP\n";
    return index == 6 ? std::optional<std::string>("") : std::nullopt;
  });
  run.wait();
  EXPECT_TRUE(run.finished());
  EXPECT_EQ(most.load(), 3);
  // taken in order (they may start out of order by a hair, but each once)
  std::sort(started.begin(), started.end());
  EXPECT_THAT(started, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8));
  const auto rows = run.rows();
  EXPECT_EQ(rows[4].step, BatchStep::failed);
  EXPECT_EQ(rows[4].message, "操作异常: boom");
  EXPECT_EQ(rows[5].step, BatchStep::failed);
  EXPECT_EQ(rows[5].message, "操作失败: 无Qovan校园APP");
  EXPECT_EQ(rows[6].step, BatchStep::done);
  EXPECT_EQ(rows[0].step, BatchStep::done);
  // the last progress stays with the row
  EXPECT_EQ(rows[0].file, "a.apk");
  EXPECT_EQ(rows[0].done, 10u);
}

// Terminals of several classroom networks: at most `per_group` of one network at once,
// `bound` in all, so a slow network's terminals never keep the others' waiting; a stop
// ends the wait of a terminal whose network is full.
TEST(BatchRunTest, EachNetworkHasItsOwnBoundWithinTheWholeBatch) {
  // eight terminals of a slow network first, then four of two quick ones
  const std::vector<std::size_t> groups = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2};
  std::mutex lock;
  std::vector<int> running(3, 0), most(3, 0);
  int all = 0, most_all = 0;
  std::vector<std::size_t> order;
  Gate slow;
  BatchRun run(groups.size(), BatchBounds{5, 2, groups},
               [&](std::size_t index, const ProgressCallback&, std::stop_token) -> OperationResult {
                 const std::size_t group = groups[index];
                 {
                   std::lock_guard guard(lock);
                   order.push_back(index);
                   most[group] = std::max(most[group], ++running[group]);
                   most_all = std::max(most_all, ++all);
                 }
                 if (group == 0)
                   slow.wait();
                 else
                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                 std::lock_guard guard(lock);
                 --running[group];
                 --all;
                 return std::nullopt;
               });
  // the quick networks finish while the slow one holds its two places
  for (int i = 0; i < 2000 && run.rows()[11].step != BatchStep::done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(run.rows()[11].step, BatchStep::done) << "the quick networks waited for the slow one";
  EXPECT_EQ(run.rows()[2].step, BatchStep::queued);
  slow.open();
  run.wait();
  EXPECT_EQ(most[0], 2) << "the slow network held two places";
  EXPECT_LE(most[1], 2);
  EXPECT_LE(most[2], 2);
  EXPECT_LE(most_all, 5);
  for (const auto& row : run.rows())
    EXPECT_EQ(row.step, BatchStep::done);
  // every terminal once (they may start out of order by a hair)
  std::sort(order.begin(), order.end());
  EXPECT_THAT(order, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));

  SCOPED_TRACE("a stop while terminals wait for their network's place");
  BatchRun stopped(4, BatchBounds{4, 1, {0, 0, 0, 0}},
                   [&](std::size_t, const ProgressCallback&, std::stop_token stop) {
                     while (!stop.stop_requested())
                       std::this_thread::sleep_for(std::chrono::milliseconds(5));
                     return OperationResult("操作已停止");
                   });
  while (stopped.rows()[0].step == BatchStep::queued)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(stopped.stop());
  stopped.wait();
  const auto rows = stopped.rows();
  EXPECT_EQ(rows[0].step, BatchStep::stopped);
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].step, BatchStep::cancelled);
}

TEST(BatchRunTest, CancelledTerminalsNeverStartAndTheRunningOneFinishes) {
  Gate release;
  std::atomic<int> calls{0};
  std::vector<std::pair<std::size_t, BatchStep>> ended;
  std::mutex lock;
  BatchRun run(
      4, 1,
      [&](std::size_t, const ProgressCallback& progress) -> OperationResult {
        ++calls;
        progress({OperationProgress::Step::download, "launcher-rk", 0, 0});
        release.wait();
        return std::nullopt;
      },
      [&](std::size_t index, const BatchRow& row) {
        std::lock_guard guard(lock);
        ended.emplace_back(index, row.step);
      });
  while (run.rows()[0].step != BatchStep::downloading)
    std::this_thread::yield();
  EXPECT_TRUE(run.cancel_pending());
  EXPECT_FALSE(run.cancel_pending());
  EXPECT_FALSE(run.finished());
  release.open();
  run.wait();
  EXPECT_EQ(calls.load(), 1);
  const auto rows = run.rows();
  EXPECT_EQ(rows[0].step, BatchStep::done);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(rows[i].step, BatchStep::cancelled);
    EXPECT_EQ(rows[i].message, "已取消，未执行");
  }
  std::sort(ended.begin(), ended.end());
  EXPECT_THAT(
      ended, ElementsAre(std::pair{0u, BatchStep::done}, std::pair{1u, BatchStep::cancelled},
                         std::pair{2u, BatchStep::cancelled}, std::pair{3u, BatchStep::cancelled}));
}

TEST(BatchRunTest, AnEmptyBatchIsFinishedAtOnce) {
  BatchRun run(0, 4, [](std::size_t, const ProgressCallback&) -> OperationResult { return {}; });
  EXPECT_TRUE(run.finished());
  run.wait();
}

}  // namespace
