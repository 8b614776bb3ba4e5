#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "lib/discovery.h"
#include "lib/fleet/status_sweep.h"
#include "lib/throttled_count.h"

class QTimer;
class QWidget;
class ServiceServer;
class TerminalTableModel;

// "全部刷新状态" and a batch's "刷新状态": both status queries to each terminal asked for,
// a few at a time (StatusSweep), paced by a timer on the interface thread; the answers
// (heard from the dispatcher, whatever terminal sends them) fill the table's status
// columns, and those that answer no question are counted and told once a minute.
class StatusPacing {
 public:
  StatusPacing(QWidget* window, std::shared_ptr<DiscoveryUserAgent> discovery,
               std::shared_ptr<ServiceServer> transport, TerminalTableModel* model);
  ~StatusPacing();
  StatusPacing(const StatusPacing&) = delete;
  StatusPacing& operator=(const StatusPacing&) = delete;

  // A new sweep over the terminals `uuids` (those listed with a CMDB ID among them): at
  // most `in_flight` asked at once, `timeout` for each answer, `settle` for a duplicate.
  void refresh(const std::vector<std::string>& uuids, std::size_t in_flight,
               std::chrono::milliseconds timeout, std::chrono::milliseconds settle);
  // A terminal has left: nothing more is waited for from it.
  void forget(const std::string& uuid) { _sweep.forget(uuid); }
  const StatusSweep& sweep() const { return _sweep; }

 private:
  void pace();
  void answer(const std::string& uuid, const std::string& code, const std::string& reason);

  QWidget* _window;
  std::shared_ptr<DiscoveryUserAgent> _discovery;
  std::shared_ptr<ServiceServer> _transport;
  TerminalTableModel* _model;
  StatusSweep _sweep{128, std::chrono::milliseconds(5000)};
  ThrottledCount _unasked_answers;
  QTimer* _timer;
};
