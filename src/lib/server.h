#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <future>
#include <memory>

#include "discovery.h"
#include "message_dispatcher_abstract.h"
#include "service_message.h"
#include "service_transport.h"

class ServiceServer;

// The server thread's body: runs the network loop until the server's receive loop has
// completed (a failure of it is logged), then returns.
void run_server_thread(asio::io_context& loop, ServiceServer& server);

// The receive loop on the network loop, dispatching every accepted message, and the two
// ways to send: send on the loop, send_safe from any other thread.
class ServiceServer {
 public:
  ServiceServer(std::shared_ptr<ServiceTransport> transport, DiscoveryServiceInfo local_service,
                std::shared_ptr<MessageDispatcherAbstract> dispatcher, asio::io_context& loop);

  // The receive loop; completes after close() once the next datagram or the end marker
  // has come, or when a dispatcher raises MessageDispatcherShutdown.
  asio::awaitable<void> start();
  // Once, on the main thread; a second call does nothing.
  void close();

  // On the network loop.
  bool send(const ServiceMessageAbstract& msg, const DiscoveryServiceInfo& remote);
  // From any thread: posts the send to the network loop and returns at once. Nobody has
  // to wait for the future.
  std::future<bool> send_safe(std::shared_ptr<const ServiceMessageAbstract> msg,
                              DiscoveryServiceInfo remote);

  ServiceTransport& transport() { return *_transport; }
  MessageDispatcherAbstract& dispatcher() { return *_dispatcher; }
  const DiscoveryServiceInfo& local_service() const { return _local_service; }

 private:
  std::shared_ptr<ServiceTransport> _transport;
  DiscoveryServiceInfo _local_service;
  std::shared_ptr<MessageDispatcherAbstract> _dispatcher;
  asio::io_context& _loop;
  std::atomic<bool> _stop{false};
};
