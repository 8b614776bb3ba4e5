#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "discovery.h"
#include "frame.h"

// An operation that an interface declares and its implementation has not provided.
class NotImplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The datagram transport of the command channel: frames addressed by identifier.
class TransportAbstract {
 public:
  explicit TransportAbstract(DiscoveryServiceInfo local_service)
      : local_service(std::move(local_service)) {}
  virtual ~TransportAbstract() = default;

  // Frames `data` for `remote` and sends it; failures are logged, not reported. Called
  // on the network loop.
  virtual void sendto(int payload_type, std::span<const std::uint8_t> data,
                      const DiscoveryServiceInfo& remote);
  // The next datagram, on the network loop.
  virtual asio::awaitable<ReceivedFrame> receive_message();
  // Ends receiving and sending for good; on the main thread, once.
  virtual void close();

  const DiscoveryServiceInfo local_service;
};
