#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The two status answers of one terminal as the terminal table shows them.
struct StatusCell {
  enum class State { unknown, waiting, answered, no_answer };
  State state = State::unknown;
  std::string code;    // answered: the result's code ("0" is good)
  std::string reason;  // answered: the result's reason
  bool good() const { return state == State::answered && code == "0"; }
};

struct TerminalStatus {
  StatusCell http;
  StatusCell mq;
};

// Asks every listed terminal for its status, a few at a time: a terminal's two queries
// (HTTP, then MQ) are sent when fewer than `in_flight` terminals are still waiting, so
// a thousand terminals neither flood the network nor the receive queue. The answers of a
// terminal fill its waiting queries in the order they were sent (the answer does not say
// which query it answers); a query unanswered after `timeout` counts as no answer. Only
// the clock passed in counts, so it is driven by a timer. One thread.
class StatusSweep {
 public:
  using Clock = std::chrono::steady_clock;

  StatusSweep(std::size_t in_flight, std::chrono::milliseconds timeout);

  // A new sweep over `uuids` (their cells become waiting); queries of a sweep before are
  // forgotten, and their late answers are ignored.
  void start(const std::vector<std::string>& uuids);
  // The terminals whose queries are to be sent now; they count as in flight from `now`.
  std::vector<std::string> due(Clock::time_point now);
  // A result from `uuid`: the query it answers (true: HTTP, false: MQ), or nothing for an
  // answer nobody waits for (a late one, or one to a device window's own query).
  std::optional<bool> answer(const std::string& uuid, const std::string& code,
                             const std::string& reason);
  // The terminals whose waiting queries have timed out by `now`; those become no answer.
  std::vector<std::string> expire(Clock::time_point now);
  // A terminal that has left: nothing more is waited for from it.
  void forget(const std::string& uuid);

  const TerminalStatus* status(const std::string& uuid) const;
  // Whether the sweep has sent every query and nothing is waited for any more.
  bool idle() const { return _queue.empty() && _sent.empty(); }
  std::size_t in_flight() const { return _sent.size(); }

 private:
  std::size_t _bound;
  std::chrono::milliseconds _timeout;
  std::deque<std::string> _queue;                            // not asked yet
  std::unordered_map<std::string, Clock::time_point> _sent;  // asked, still waiting
  std::unordered_map<std::string, TerminalStatus> _status;
};
