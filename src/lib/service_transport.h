#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "discovery.h"
#include "service_message.h"
#include "throttled_count.h"
#include "transport_abstract.h"

// A message from a registered terminal.
struct ReceivedMessage {
  DiscoveryServiceInfo remote;
  std::unique_ptr<ServiceMessageAbstract> msg;
};

// Messages in and out of the datagram transport, and the peer registry: the terminals
// whose messages are accepted, each only from the address it announced (an identifier
// is no proof of the sender: identifiers are public in mDNS). The registry only grows;
// it is changed on the main thread and read on the network loop, under a lock.
class ServiceTransport {
 public:
  explicit ServiceTransport(std::shared_ptr<TransportAbstract> transport);

  // On the network loop: the next message from a registered terminal, or nothing.
  asio::awaitable<std::optional<ReceivedMessage>> recv();
  // On the network loop; false when the message has no JSON form.
  bool send(const ServiceMessageAbstract& msg, const DiscoveryServiceInfo& remote);
  void close();

  std::optional<DiscoveryServiceInfo> get_service(const std::string& uuid) const;
  void set_service(const DiscoveryServiceInfo& service);

  TransportAbstract& transport() { return *_transport; }

 private:
  std::shared_ptr<TransportAbstract> _transport;
  mutable std::mutex _lock;
  std::unordered_map<std::string, DiscoveryServiceInfo> _services;
  // messages dropped for coming from another address than their terminal's
  ThrottledCount _foreign;
};
