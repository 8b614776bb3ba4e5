#pragma once

#include <asio/io_context.hpp>
#include <condition_variable>
#include <future>
#include <thread>

#include "lib/server.h"
#include "lib/udp_transport.h"
#include "ui/message_dispatcher.h"

// The messaging objects as the entry point makes them, with the server thread running
// the network loop; closed like the entry point's shutdown.
struct MessagingStack {
  explicit MessagingStack(DiscoveryServiceInfo local = DiscoveryServiceInfo())
      : local_service(std::move(local)),
        dispatcher(std::make_shared<UIMessageDispatcher>()),
        datagram_transport(std::make_shared<UDPTransport>(local_service, loop)),
        service_transport(std::make_shared<ServiceTransport>(datagram_transport)),
        server(
            std::make_shared<ServiceServer>(service_transport, local_service, dispatcher, loop)) {}

  void start_server_thread() {
    auto done = std::make_shared<std::promise<void>>();
    thread_done = done->get_future();
    thread = std::thread([this, done] {
      run_server_thread(loop, *server);
      done->set_value();
    });
  }

  // Shutdown steps 12 to 15; true when the server thread ended within its 2 s.
  bool shut_down() {
    server->close();
    const bool in_time = !thread.joinable() ||
                         thread_done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    loop.stop();
    if (thread.joinable())
      thread.join();
    return in_time;
  }

  ~MessagingStack() {
    if (thread.joinable())
      shut_down();
  }

  asio::io_context loop{1};
  DiscoveryServiceInfo local_service;
  std::shared_ptr<UIMessageDispatcher> dispatcher;
  std::shared_ptr<UDPTransport> datagram_transport;
  std::shared_ptr<ServiceTransport> service_transport;
  std::shared_ptr<ServiceServer> server;
  std::thread thread;
  std::future<void> thread_done;
};

// Messages handed to an attached handler, waited for with a time-out.
class Inbox {
 public:
  UIMessageDispatcher::Handler handler(std::string tag = "") {
    return [this, tag](const ServiceMessageAbstract& msg) {
      std::lock_guard guard(_lock);
      _texts.push_back(tag + msg.json());
      _changed.notify_all();
    };
  }
  bool wait_for_count(std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(_lock);
    return _changed.wait_for(lock, timeout, [&] { return _texts.size() >= count; });
  }
  std::vector<std::string> texts() {
    std::lock_guard guard(_lock);
    return _texts;
  }

 private:
  std::mutex _lock;
  std::condition_variable _changed;
  std::vector<std::string> _texts;
};
