#include "server.h"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include "logger.h"
#include "transport_abstract.h"

void MessageDispatcherAbstract::dispatch(ServiceServer&, const DiscoveryServiceInfo&,
                                         const ServiceMessageAbstract&) {
  throw NotImplementedError("MessageDispatcherAbstract::dispatch");
}

ServiceServer::ServiceServer(std::shared_ptr<ServiceTransport> transport,
                             DiscoveryServiceInfo local_service,
                             std::shared_ptr<MessageDispatcherAbstract> dispatcher,
                             asio::io_context& loop)
    : _transport(std::move(transport)),
      _local_service(std::move(local_service)),
      _dispatcher(std::move(dispatcher)),
      _loop(loop) {}

asio::awaitable<void> ServiceServer::start() {
  while (!_stop) {
    auto received = co_await _transport->recv();
    if (!received) {
      continue;
    }
    try {
      _dispatcher->dispatch(*this, received->remote, *received->msg);
    } catch (const MessageDispatcherShutdown&) {
      break;
    } catch (const std::exception& e) {
      logger.info(std::string("ServiceServer::dispatcher:error: ") + e.what());
    }
  }
}

void ServiceServer::close() {
  if (_stop.exchange(true)) {
    return;
  }
  _transport->close();
}

bool ServiceServer::send(const ServiceMessageAbstract& msg, const DiscoveryServiceInfo& remote) {
  return _transport->send(msg, remote);
}

std::future<bool> ServiceServer::send_safe(std::shared_ptr<const ServiceMessageAbstract> msg,
                                           DiscoveryServiceInfo remote) {
  auto task = std::make_shared<std::packaged_task<bool()>>(
      [this, msg = std::move(msg), remote = std::move(remote)] { return send(*msg, remote); });
  auto outcome = task->get_future();
  asio::post(_loop, [task] { (*task)(); });
  return outcome;
}

void run_server_thread(asio::io_context& loop, ServiceServer& server) {
  auto work = asio::make_work_guard(loop);
  asio::co_spawn(loop, server.start(), [&loop](std::exception_ptr failure) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        logger.error("ServiceServer: receive loop failed:", e);
      }
    }
    loop.stop();
  });
  loop.run();
}
