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

// Asks every listed terminal for its status, a few at a time: at most `in_flight`
// terminals are being asked at once, so a thousand terminals neither flood the network
// nor the receive queue.
//
// A result does not say which query it answers, so a terminal has one question open at
// a time: the HTTP query first, the MQ query only once the HTTP one has been answered or
// has timed out, each answer filling the query that is open. Between the two nothing is
// open for a quiet moment (`settle` after an answer, so that a duplicate of it passes;
// `late_grace` after a time-out, so that a late answer passes), and an answer that comes
// while no question is open (a duplicate, a late one, a device window's own, or one
// from before the sweep) changes nothing. A query unanswered after `timeout` counts as
// no answer. Only the clock passed in counts, so it is driven by a timer. One thread.
class StatusSweep {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Query { http, mq };

  StatusSweep(std::size_t in_flight, std::chrono::milliseconds timeout,
              std::chrono::milliseconds settle = std::chrono::milliseconds(20),
              std::optional<std::chrono::milliseconds> late_grace = std::nullopt);

  // A new sweep over `uuids` (their cells become waiting); queries of a sweep before are
  // forgotten, and their late answers are ignored.
  void start(const std::vector<std::string>& uuids);
  // The queries to be sent now, in order; each is open from `now`.
  std::vector<std::pair<std::string, Query>> due(Clock::time_point now);
  // A result from `uuid`: the query it answers, or nothing when no question is open for
  // the terminal (then it is counted in ignored()).
  std::optional<Query> answer(const std::string& uuid, const std::string& code,
                              const std::string& reason, Clock::time_point now);
  // The terminals whose open query has timed out by `now`; its cell becomes no answer.
  std::vector<std::string> expire(Clock::time_point now);
  // A terminal that has left: nothing more is waited for from it.
  void forget(const std::string& uuid);

  const TerminalStatus* status(const std::string& uuid) const;
  // Whether the sweep has sent every query and nothing is waited for any more.
  bool idle() const { return _queue.empty() && _asked.empty(); }
  // Terminals being asked (a query open, or waiting for their second).
  std::size_t in_flight() const { return _asked.size(); }
  // Answers that found no open question, since the sweep was made.
  std::size_t ignored() const { return _ignored; }

 private:
  struct Asked {
    enum class Phase { http_open, between, mq_open } phase = Phase::http_open;
    Clock::time_point since;  // open: when the query was sent; between: when the MQ may go
  };

  std::size_t _bound;
  std::chrono::milliseconds _timeout;
  std::chrono::milliseconds _settle;
  std::chrono::milliseconds _late_grace;
  std::deque<std::string> _queue;                 // not asked yet
  std::unordered_map<std::string, Asked> _asked;  // being asked
  std::vector<std::string> _asked_order;          // the order they were asked in
  std::unordered_map<std::string, TerminalStatus> _status;
  std::size_t _ignored = 0;
};
