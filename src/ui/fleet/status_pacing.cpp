#include "ui/fleet/status_pacing.h"

#include <QTimer>
#include <QWidget>

#include "lib/logger.h"
#include "lib/server.h"
#include "lib/service_message.h"
#include "ui/message_dispatcher.h"
#include "ui/terminal_table.h"

namespace {

UIMessageDispatcher* dispatcher_of(const std::shared_ptr<ServiceServer>& transport) {
  return transport ? dynamic_cast<UIMessageDispatcher*>(&transport->dispatcher()) : nullptr;
}

}  // namespace

StatusPacing::StatusPacing(QWidget* window, std::shared_ptr<DiscoveryUserAgent> discovery,
                           std::shared_ptr<ServiceServer> transport, TerminalTableModel* model)
    : _window(window),
      _discovery(std::move(discovery)),
      _transport(std::move(transport)),
      _model(model),
      _timer(new QTimer(window)) {
  _timer->setInterval(20);
  QObject::connect(_timer, &QTimer::timeout, [this] { pace(); });
  if (auto* dispatcher = dispatcher_of(_transport)) {
    dispatcher->observe(
        this, [this](const DiscoveryServiceInfo& remote, const ServiceMessageAbstract& msg) {
          const auto* result = dynamic_cast<const ServiceMessageResult*>(&msg);
          if (result == nullptr || result->reason().is_null())
            return;
          const auto text = [](const Json& value) {
            return value.is_string() ? value.get<std::string>() : value.dump();
          };
          QMetaObject::invokeMethod(
              _window,
              [this, uuid = remote.uuid(), code = text(result->code()),
               reason = text(result->reason())] { answer(uuid, code, reason); },
              Qt::QueuedConnection);
        });
  }
}

StatusPacing::~StatusPacing() {
  if (auto* dispatcher = dispatcher_of(_transport))
    dispatcher->detach_ui(this);
}

void StatusPacing::refresh(const std::vector<std::string>& uuids, std::size_t in_flight,
                           std::chrono::milliseconds timeout, std::chrono::milliseconds settle) {
  const ServiceTableSnapshot services = _discovery->get_services();
  std::vector<std::string> asked;
  for (const auto& uuid : uuids) {
    const auto record = services->find(uuid);
    if (!record)
      continue;
    const std::string& cmdb = record->cmdb_id();
    if (cmdb.empty() || cmdb == "NA")
      continue;
    // registered first, so the answers pass the peer check
    if (_transport)
      _transport->transport().set_service(*record);
    asked.push_back(uuid);
  }
  _sweep = StatusSweep(in_flight, timeout, settle);
  _sweep.start(asked);
  for (const auto& uuid : asked)
    _model->set_status(uuid, *_sweep.status(uuid));
  logger.info("正在刷新设备状态（" + std::to_string(asked.size()) + "台）");
  pace();
  if (!_sweep.idle())
    _timer->start();
}

void StatusPacing::pace() {
  const auto now = StatusSweep::Clock::now();
  for (const auto& uuid : _sweep.expire(now)) {
    if (const auto* status = _sweep.status(uuid))
      _model->set_status(uuid, *status);
  }
  const ServiceTableSnapshot services = _discovery->get_services();
  for (const auto& [uuid, query] : _sweep.due(now)) {
    const auto record = services->find(uuid);
    if (!record || !_transport) {
      _sweep.forget(uuid);
      continue;
    }
    const char* type = query == StatusSweep::Query::http ? QUERY_HTTP : QUERY_RABBITMQ;
    _transport->send_safe(
        std::make_shared<ServiceMessageQueryStatus>(
            record->cmdb_id(), std::vector<std::pair<std::string, Json>>{{"type", type}}),
        *record);
  }
  if (_sweep.idle())
    _timer->stop();
}

void StatusPacing::answer(const std::string& uuid, const std::string& code,
                          const std::string& reason) {
  const auto now = StatusSweep::Clock::now();
  if (!_sweep.answer(uuid, code, reason, now)) {
    // duplicates, late answers and the device windows' own: counted, told once a minute
    if (const auto told = _unasked_answers.count(now))
      logger.info("已忽略" + std::to_string(*told) +
                  "条没有对应查询的状态应答（重复、迟到或设备窗口的应答）");
    return;
  }
  _model->set_status(uuid, *_sweep.status(uuid));
  // the next queries need not wait for the timer
  pace();
}
