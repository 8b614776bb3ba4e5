#include "status_sweep.h"

#include <algorithm>

StatusSweep::StatusSweep(std::size_t in_flight, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds settle,
                         std::optional<std::chrono::milliseconds> late_grace)
    : _bound(in_flight == 0 ? 1 : in_flight),
      _timeout(timeout),
      _settle(settle),
      _late_grace(late_grace.value_or(timeout)) {}

void StatusSweep::start(const std::vector<std::string>& uuids) {
  _queue.clear();
  _asked.clear();
  _asked_order.clear();
  for (const auto& uuid : uuids) {
    TerminalStatus& status = _status[uuid];
    status.http = {StatusCell::State::waiting, "", ""};
    status.mq = {StatusCell::State::waiting, "", ""};
    _queue.push_back(uuid);
  }
}

std::vector<std::pair<std::string, StatusSweep::Query>> StatusSweep::due(Clock::time_point now) {
  std::vector<std::pair<std::string, Query>> send;
  // second questions first: their terminals hold places already
  std::erase_if(_asked_order, [&](const std::string& uuid) { return !_asked.count(uuid); });
  for (const auto& uuid : _asked_order) {
    Asked& asked = _asked[uuid];
    if (asked.phase == Asked::Phase::between && now >= asked.since) {
      asked = {Asked::Phase::mq_open, now};
      send.emplace_back(uuid, Query::mq);
    }
  }
  while (!_queue.empty() && _asked.size() < _bound) {
    std::string uuid = std::move(_queue.front());
    _queue.pop_front();
    if (_asked.emplace(uuid, Asked{Asked::Phase::http_open, now}).second) {
      _asked_order.push_back(uuid);
      send.emplace_back(std::move(uuid), Query::http);
    }
  }
  return send;
}

std::optional<StatusSweep::Query> StatusSweep::answer(const std::string& uuid,
                                                      const std::string& code,
                                                      const std::string& reason,
                                                      Clock::time_point now) {
  const auto asked = _asked.find(uuid);
  if (asked == _asked.end() || asked->second.phase == Asked::Phase::between) {
    ++_ignored;
    return std::nullopt;
  }
  TerminalStatus& status = _status[uuid];
  if (asked->second.phase == Asked::Phase::http_open) {
    status.http = {StatusCell::State::answered, code, reason};
    asked->second = {Asked::Phase::between, now + _settle};
    return Query::http;
  }
  status.mq = {StatusCell::State::answered, code, reason};
  _asked.erase(asked);
  return Query::mq;
}

std::vector<std::string> StatusSweep::expire(Clock::time_point now) {
  std::vector<std::string> expired;
  for (auto it = _asked.begin(); it != _asked.end();) {
    Asked& asked = it->second;
    if (asked.phase == Asked::Phase::between || now - asked.since < _timeout) {
      ++it;
      continue;
    }
    TerminalStatus& status = _status[it->first];
    expired.push_back(it->first);
    if (asked.phase == Asked::Phase::http_open) {
      status.http.state = StatusCell::State::no_answer;
      asked = {Asked::Phase::between, now + _late_grace};
      ++it;
    } else {
      status.mq.state = StatusCell::State::no_answer;
      it = _asked.erase(it);
    }
  }
  return expired;
}

void StatusSweep::forget(const std::string& uuid) {
  _asked.erase(uuid);
  std::erase(_queue, uuid);
  _status.erase(uuid);
}

const TerminalStatus* StatusSweep::status(const std::string& uuid) const {
  const auto found = _status.find(uuid);
  return found == _status.end() ? nullptr : &found->second;
}
