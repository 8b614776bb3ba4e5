// The status of every terminal: paced queries, one question open per terminal so that
// every answer belongs to one query, and answers that find no open question.
#include "lib/fleet/status_sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using State = StatusCell::State;
using Clock = StatusSweep::Clock;
using Query = StatusSweep::Query;
using Sent = std::pair<std::string, Query>;

std::vector<std::string> ids(int count) {
  std::vector<std::string> uuids;
  for (int i = 0; i < count; ++i)
    uuids.push_back("t" + std::to_string(i));
  return uuids;
}

TEST(StatusSweepTest, AsksAtMostTheBoundAndTheSecondQueryOnlyAfterTheFirst) {
  StatusSweep sweep(3, 2s, 50ms);
  const auto t0 = Clock::now();
  sweep.start(ids(1000));
  EXPECT_THAT(sweep.due(t0), ElementsAre(Sent{"t0", Query::http}, Sent{"t1", Query::http},
                                         Sent{"t2", Query::http}));
  EXPECT_THAT(sweep.due(t0), IsEmpty());
  // t0's HTTP answer: its MQ query goes once the answer has settled, and not before
  EXPECT_EQ(sweep.answer("t0", "0", "HTTP OK", t0 + 5ms), Query::http);
  EXPECT_THAT(sweep.due(t0 + 54ms), IsEmpty());
  EXPECT_THAT(sweep.due(t0 + 55ms), ElementsAre(Sent{"t0", Query::mq}));
  EXPECT_EQ(sweep.answer("t0", "1", "RabbitMQ down", t0 + 60ms), Query::mq);
  // t0 is done: its place goes to the next terminal
  EXPECT_THAT(sweep.due(t0 + 70ms), ElementsAre(Sent{"t3", Query::http}));
  // t1 and t2 time out two seconds after they were asked
  EXPECT_THAT(sweep.expire(t0 + 1999ms), IsEmpty());
  auto expired = sweep.expire(t0 + 2s);
  std::sort(expired.begin(), expired.end());
  EXPECT_THAT(expired, ElementsAre("t1", "t2"));
  EXPECT_EQ(sweep.status("t1")->http.state, State::no_answer);
  EXPECT_EQ(sweep.status("t1")->mq.state, State::waiting) << "its MQ query is still to come";
  EXPECT_EQ(sweep.in_flight(), 3u);
  EXPECT_EQ(sweep.status("t999")->http.state, State::waiting);
  const TerminalStatus& t0_status = *sweep.status("t0");
  EXPECT_TRUE(t0_status.http.good());
  EXPECT_EQ(t0_status.http.reason, "HTTP OK");
  EXPECT_FALSE(t0_status.mq.good());
  EXPECT_EQ(t0_status.mq.code, "1");
  EXPECT_EQ(t0_status.mq.reason, "RabbitMQ down");
}

// Each terminal's answers as they arrive, in milliseconds after the sweep starts, and
// what its two cells say in the end (time-out 1 s, settle 50 ms, late grace 1 s).
TEST(StatusSweepTest, EveryAnswerFillsTheQueryItAnswersOrNothing) {
  struct Arrival {
    int at_ms;
    const char* code;
  };
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
    // the cells: a code, "-" for no answer
    const char* http;
    const char* mq;
  };
  // The terminal answers its HTTP query at once with "0" and its MQ query (sent at 60 ms,
  // after the settle) with "7", where it answers at all.
  const Case cases[] = {
      {"in order", {{10, "0"}, {70, "7"}}, "0", "7"},
      {"HTTP answer duplicated, MQ answer lost", {{10, "0"}, {11, "0"}}, "0", "-"},
      {"HTTP answer three times, MQ answered",
       {{10, "0"}, {11, "0"}, {12, "0"}, {70, "7"}},
       "0",
       "7"},
      {"only the MQ query answered", {{1000 + 1000 + 20, "7"}}, "-", "7"},
      {"HTTP answered late, after its time-out", {{1500, "0"}}, "-", "-"},
      {"late HTTP answer, then the MQ answer", {{1500, "0"}, {2020, "7"}}, "-", "7"},
      {"an answer before any query", {{0, "9"}, {10, "0"}, {70, "7"}}, "0", "7"},
      {"MQ answered late", {{10, "0"}, {1100, "7"}}, "0", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StatusSweep sweep(1, 1s, 50ms, 1s);
    const auto t0 = Clock::now();
    sweep.start({"a"});
    std::vector<Arrival> pending = c.arrivals;
    std::size_t next = 0;
    std::vector<Sent> sent;
    for (int ms = 0; ms <= 5000 && !sweep.idle(); ++ms) {
      const auto now = t0 + std::chrono::milliseconds(ms);
      // an answer at 0 ms comes before the first query is sent
      while (next < pending.size() && pending[next].at_ms == ms && ms == 0)
        sweep.answer("a", pending[next++].code, "r", now);
      sweep.expire(now);
      for (auto& query : sweep.due(now))
        sent.push_back(query);
      while (next < pending.size() && pending[next].at_ms == ms)
        sweep.answer("a", pending[next++].code, "r", now);
    }
    EXPECT_TRUE(sweep.idle());
    EXPECT_THAT(sent, ElementsAre(Sent{"a", Query::http}, Sent{"a", Query::mq}));
    const auto cell = [](const StatusCell& cell) {
      return cell.state == State::answered ? cell.code : std::string("-");
    };
    EXPECT_EQ(cell(sweep.status("a")->http), c.http);
    EXPECT_EQ(cell(sweep.status("a")->mq), c.mq);
  }
}

TEST(StatusSweepTest, AnswersNobodyWaitsForAreCountedAndChangeNothing) {
  StatusSweep sweep(10, 1s);
  const auto t0 = Clock::now();
  sweep.start({"a"});
  EXPECT_EQ(sweep.answer("stranger", "0", "hello", t0), std::nullopt);
  EXPECT_EQ(sweep.status("stranger"), nullptr);
  EXPECT_EQ(sweep.ignored(), 1u);
  EXPECT_THAT(sweep.due(t0), ElementsAre(Sent{"a", Query::http}));
  EXPECT_EQ(sweep.answer("a", "0", "h", t0), Query::http);
  EXPECT_EQ(sweep.answer("a", "0", "h again", t0), std::nullopt);
  EXPECT_EQ(sweep.status("a")->mq.state, State::waiting);
  EXPECT_EQ(sweep.ignored(), 2u);
}

TEST(StatusSweepTest, ANewSweepForgetsTheOldQueriesAndADepartedTerminal) {
  StatusSweep sweep(2, 1s, 0ms);
  const auto t0 = Clock::now();
  sweep.start({"a", "b", "c"});
  EXPECT_THAT(sweep.due(t0), ElementsAre(Sent{"a", Query::http}, Sent{"b", Query::http}));
  EXPECT_EQ(sweep.answer("a", "0", "h", t0), Query::http);
  EXPECT_THAT(sweep.due(t0), ElementsAre(Sent{"a", Query::mq}));
  sweep.forget("b");
  sweep.forget("c");
  EXPECT_EQ(sweep.status("b"), nullptr);
  EXPECT_EQ(sweep.answer("b", "0", "gone", t0), std::nullopt);
  // the second sweep starts again with both cells waiting; a's old MQ query is forgotten
  sweep.start({"a"});
  EXPECT_EQ(sweep.status("a")->http.state, State::waiting);
  EXPECT_EQ(sweep.answer("a", "0", "old mq answer", t0), std::nullopt);
  EXPECT_THAT(sweep.due(t0), ElementsAre(Sent{"a", Query::http}));
  EXPECT_EQ(sweep.answer("a", "1", "h2", t0), Query::http);
  EXPECT_EQ(sweep.status("a")->http.reason, "h2");
  EXPECT_EQ(sweep.in_flight(), 1u);
}

}  // namespace
