#pragma once

#include <stdexcept>

#include "discovery.h"
#include "service_message.h"

class ServiceServer;

// Raised by a dispatcher to end the receive loop.
class MessageDispatcherShutdown : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Hands each accepted message on; runs on the network loop, and the receive loop waits
// for it.
class MessageDispatcherAbstract {
 public:
  virtual ~MessageDispatcherAbstract() = default;
  virtual void dispatch(ServiceServer& transport, const DiscoveryServiceInfo& remote,
                        const ServiceMessageAbstract& msg);
};
