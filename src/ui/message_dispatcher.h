#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "lib/message_dispatcher_abstract.h"

// Passes each message to the device windows attached for its sender, in the order they
// were attached, then to every observer (the terminal table, which hears all terminals).
// A window or observer is known by a stable key (itself), so attaching it twice keeps
// one entry with the first record.
class UIMessageDispatcher : public MessageDispatcherAbstract {
 public:
  using Handler = std::function<void(const ServiceMessageAbstract& msg)>;

  void dispatch(ServiceServer& transport, const DiscoveryServiceInfo& remote,
                const ServiceMessageAbstract& msg) override;

  using Observer =
      std::function<void(const DiscoveryServiceInfo& remote, const ServiceMessageAbstract& msg)>;

  bool attach_ui(const void* key, const DiscoveryServiceInfo& remote, Handler dispatch);
  // The key's observer hears every message from every terminal.
  void observe(const void* key, Observer observer);
  // Once it returns, the key's handler or observer is not running and is never called again
  // (unless called from within a handler, which cannot wait for itself).
  bool detach_ui(const void* key);

 private:
  struct Entry {
    const void* key;
    DiscoveryServiceInfo remote;
    Handler handler;
  };
  std::mutex _lock;  // guards _user_interfaces
  std::vector<Entry> _user_interfaces;
  std::vector<std::pair<const void*, Observer>> _observers;
  std::mutex _dispatching;  // held while handlers run
};
