#include "status_sweep.h"

StatusSweep::StatusSweep(std::size_t in_flight, std::chrono::milliseconds timeout)
    : _bound(in_flight == 0 ? 1 : in_flight), _timeout(timeout) {}

void StatusSweep::start(const std::vector<std::string>& uuids) {
  _queue.clear();
  _sent.clear();
  for (const auto& uuid : uuids) {
    TerminalStatus& status = _status[uuid];
    status.http = {StatusCell::State::waiting, "", ""};
    status.mq = {StatusCell::State::waiting, "", ""};
    _queue.push_back(uuid);
  }
}

std::vector<std::string> StatusSweep::due(Clock::time_point now) {
  std::vector<std::string> send;
  while (!_queue.empty() && _sent.size() < _bound) {
    std::string uuid = std::move(_queue.front());
    _queue.pop_front();
    if (_sent.emplace(uuid, now).second)
      send.push_back(std::move(uuid));
  }
  return send;
}

std::optional<bool> StatusSweep::answer(const std::string& uuid, const std::string& code,
                                        const std::string& reason) {
  const auto sent = _sent.find(uuid);
  if (sent == _sent.end())
    return std::nullopt;
  TerminalStatus& status = _status[uuid];
  const bool http = status.http.state == StatusCell::State::waiting;
  StatusCell& cell = http ? status.http : status.mq;
  cell = {StatusCell::State::answered, code, reason};
  if (status.mq.state != StatusCell::State::waiting)
    _sent.erase(sent);
  return http;
}

std::vector<std::string> StatusSweep::expire(Clock::time_point now) {
  std::vector<std::string> expired;
  for (auto it = _sent.begin(); it != _sent.end();) {
    if (now - it->second < _timeout) {
      ++it;
      continue;
    }
    TerminalStatus& status = _status[it->first];
    for (StatusCell* cell : {&status.http, &status.mq}) {
      if (cell->state == StatusCell::State::waiting)
        cell->state = StatusCell::State::no_answer;
    }
    expired.push_back(it->first);
    it = _sent.erase(it);
  }
  return expired;
}

void StatusSweep::forget(const std::string& uuid) {
  _sent.erase(uuid);
  std::erase(_queue, uuid);
  _status.erase(uuid);
}

const TerminalStatus* StatusSweep::status(const std::string& uuid) const {
  const auto found = _status.find(uuid);
  return found == _status.end() ? nullptr : &found->second;
}
