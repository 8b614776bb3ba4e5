/*
 * Fans each incoming message out to callbacks registered by key, working from copies of the lists
 * so that a callback may attach or detach during the round. _lock is held briefly around the lists
 * and not while a callback runs, whereas _dispatching spans the whole round. Detaching removes the
 * entries first and then waits on _dispatching for a round on another thread.
 */
#include "ui/message_dispatcher.h"

#include <algorithm>

namespace {

// Tells detach_ui that this thread is inside a round and already holds _dispatching, which is not
// recursive.
thread_local bool in_dispatch = false;

}  // namespace

void UIMessageDispatcher::dispatch(ServiceServer&, const DiscoveryServiceInfo& remote,
                                   const ServiceMessageAbstract& msg) {
  std::lock_guard dispatching(_dispatching);
  std::vector<std::pair<const void*, Handler>> matching;
  std::vector<std::pair<const void*, Observer>> observers;
  {
    std::lock_guard guard(_lock);
    for (const auto& entry : _user_interfaces) {
      if (entry.remote.uuid() == remote.uuid()) {
        matching.emplace_back(entry.key, entry.handler);
      }
    }
    observers = _observers;
  }
  in_dispatch = true;
  // Clears the mark even when a handler throws; left set, it would make later detach_ui calls on
  // this thread skip their wait.
  struct Reset {
    ~Reset() { in_dispatch = false; }
  } reset;
  for (const auto& [key, handler] : matching) {
    {
      // a window detached by an earlier handler of this message is not called
      std::lock_guard guard(_lock);
      const bool attached = std::any_of(_user_interfaces.begin(), _user_interfaces.end(),
                                        [key = key](const Entry& e) { return e.key == key; });
      if (!attached) {
        continue;
      }
    }
    handler(msg);
  }
  for (const auto& [key, observer] : observers) {
    {
      std::lock_guard guard(_lock);
      const bool attached =
          std::any_of(_observers.begin(), _observers.end(),
                      [key = key](const auto& entry) { return entry.first == key; });
      if (!attached) {
        continue;
      }
    }
    observer(remote, msg);
  }
}

void UIMessageDispatcher::observe(const void* key, Observer observer) {
  std::lock_guard guard(_lock);
  for (const auto& entry : _observers) {
    if (entry.first == key) {
      return;
    }
  }
  _observers.emplace_back(key, std::move(observer));
}

bool UIMessageDispatcher::attach_ui(const void* key, const DiscoveryServiceInfo& remote,
                                    Handler dispatch) {
  std::lock_guard guard(_lock);
  for (const auto& entry : _user_interfaces) {
    if (entry.key == key) {
      return true;
    }
  }
  _user_interfaces.push_back(Entry{key, remote, std::move(dispatch)});
  return true;
}

bool UIMessageDispatcher::detach_ui(const void* key) {
  {
    std::lock_guard guard(_lock);
    std::erase_if(_user_interfaces, [key](const Entry& e) { return e.key == key; });
    std::erase_if(_observers, [key](const auto& entry) { return entry.first == key; });
  }
  if (!in_dispatch) {
    // Locking and at once releasing waits out the current round. _lock must be free by now, since
    // the round takes it before each callback and would otherwise deadlock with this wait.
    std::lock_guard wait_for_dispatch_in_flight(_dispatching);
  }
  return true;
}
