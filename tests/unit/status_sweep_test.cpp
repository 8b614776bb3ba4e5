// The status of every terminal: paced queries, answers mapped to their queries in order,
// late and unknown answers, time-outs.
#include "lib/fleet/status_sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using State = StatusCell::State;
using Clock = StatusSweep::Clock;

std::vector<std::string> ids(int count) {
  std::vector<std::string> uuids;
  for (int i = 0; i < count; ++i)
    uuids.push_back("t" + std::to_string(i));
  return uuids;
}

TEST(StatusSweepTest, SendsAtMostTheBoundAndMoreAsTerminalsAnswerOrTimeOut) {
  StatusSweep sweep(3, 2s);
  const auto t0 = Clock::now();
  sweep.start(ids(1000));
  EXPECT_THAT(sweep.due(t0), ElementsAre("t0", "t1", "t2"));
  EXPECT_THAT(sweep.due(t0), IsEmpty());
  // one answer is not enough: the terminal still waits for its second
  EXPECT_EQ(sweep.answer("t0", "0", "HTTP OK"), true);
  EXPECT_THAT(sweep.due(t0), IsEmpty());
  EXPECT_EQ(sweep.answer("t0", "1", "RabbitMQ down"), false);
  EXPECT_THAT(sweep.due(t0 + 10ms), ElementsAre("t3"));
  // t1 and t2 time out two seconds after they were asked, t3 two seconds after it
  EXPECT_THAT(sweep.expire(t0 + 1999ms), IsEmpty());
  auto expired = sweep.expire(t0 + 2s);
  std::sort(expired.begin(), expired.end());
  EXPECT_THAT(expired, ElementsAre("t1", "t2"));
  EXPECT_THAT(sweep.due(t0 + 2s), ElementsAre("t4", "t5"));
  EXPECT_EQ(sweep.status("t1")->http.state, State::no_answer);
  EXPECT_EQ(sweep.status("t1")->mq.state, State::no_answer);
  EXPECT_EQ(sweep.status("t999")->http.state, State::waiting);
  const TerminalStatus& t0_status = *sweep.status("t0");
  EXPECT_TRUE(t0_status.http.good());
  EXPECT_EQ(t0_status.http.reason, "HTTP OK");
  EXPECT_FALSE(t0_status.mq.good());
  EXPECT_EQ(t0_status.mq.code, "1");
  EXPECT_EQ(t0_status.mq.reason, "RabbitMQ down");
}

TEST(StatusSweepTest, AnswersNobodyWaitsForChangeNothing) {
  StatusSweep sweep(10, 1s);
  const auto t0 = Clock::now();
  sweep.start({"a", "b"});
  // not asked yet, never listed, asked and answered twice already, timed out
  EXPECT_EQ(sweep.answer("a", "0", "early"), std::nullopt);
  EXPECT_EQ(sweep.answer("stranger", "0", "hello"), std::nullopt);
  EXPECT_THAT(sweep.due(t0), ElementsAre("a", "b"));
  EXPECT_EQ(sweep.answer("a", "0", "h"), true);
  EXPECT_EQ(sweep.answer("a", "0", "m"), false);
  EXPECT_EQ(sweep.answer("a", "1", "third"), std::nullopt);
  EXPECT_EQ(sweep.status("a")->mq.reason, "m");
  EXPECT_THAT(sweep.expire(t0 + 1s), ElementsAre("b"));
  EXPECT_EQ(sweep.answer("b", "0", "late"), std::nullopt);
  EXPECT_EQ(sweep.status("b")->http.state, State::no_answer);
  EXPECT_EQ(sweep.status("stranger"), nullptr);
  EXPECT_TRUE(sweep.idle());
}

TEST(StatusSweepTest, ANewSweepForgetsTheOldQueriesAndADepartedTerminal) {
  StatusSweep sweep(2, 1s);
  const auto t0 = Clock::now();
  sweep.start({"a", "b", "c"});
  EXPECT_THAT(sweep.due(t0), ElementsAre("a", "b"));
  EXPECT_EQ(sweep.answer("a", "0", "h"), true);
  sweep.forget("b");
  sweep.forget("c");
  EXPECT_EQ(sweep.status("b"), nullptr);
  EXPECT_EQ(sweep.answer("b", "0", "gone"), std::nullopt);
  // the second sweep starts again with both cells waiting; a's old query is forgotten
  sweep.start({"a"});
  EXPECT_EQ(sweep.status("a")->http.state, State::waiting);
  EXPECT_EQ(sweep.answer("a", "0", "old mq answer"), std::nullopt);
  EXPECT_THAT(sweep.due(t0), ElementsAre("a"));
  EXPECT_EQ(sweep.answer("a", "1", "h2"), true);
  EXPECT_EQ(sweep.status("a")->http.reason, "h2");
  EXPECT_EQ(sweep.in_flight(), 1u);
}

}  // namespace
