#pragma once

#include <array>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dns_message.h"

namespace asio {
class io_context;
}

namespace mdns {

class MdnsSocket;

enum class ServiceStateChange { Added, Removed, Updated };

const char* to_string(ServiceStateChange change);

// What a resolved instance offers: its SRV target and port, its TXT strings and the
// host's IPv4 addresses as far as they are known.
struct ServiceInfo {
  std::string type;
  std::string name;
  std::string server;
  std::uint16_t port = 0;
  std::vector<std::string> txt;
  std::vector<std::array<std::uint8_t, 4>> addresses;

  // The TXT strings as key/value pairs (RFC 6763 6.3/6.4): the key is everything up to
  // the first "=", a string without "=" is a key without a value, and only the first
  // occurrence of a key counts. Empty strings are skipped.
  std::map<std::string, std::optional<std::string>> properties() const;
};

// Looks up an instance's SRV and TXT: from the cache, else by asking on the network
// until the time-out; nothing when it did not answer.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual std::optional<ServiceInfo> get_service_info(
      const std::string& type, const std::string& name,
      std::chrono::milliseconds timeout = std::chrono::seconds(3)) = 0;
};

using ChangeHandler = std::function<void(Resolver& zeroconf, const std::string& service_type,
                                         const std::string& name, ServiceStateChange change)>;

// Browses one service type by continuous querying (RFC 6762 5.2): the first query at
// once, then at intervals doubling from 1 s to an hour, each with the answers already
// known (7.1); refresh queries at 80, 85, 90 and 95 % of a record's lifetime; records
// leave at the end of their TTL or 1 s after a goodbye. The network runs on one thread;
// the handlers are called on another, one change at a time, so a handler may resolve
// (and wait for the network) without holding it up. Stops when destroyed.
//
// Anybody on the network can send responses, so the cache is guarded: responses count
// only from UDP port 5353 and from an address on a directly connected network (RFC 6762
// 6 and 11); only what browsing needs is kept (the type's instances, their SRV and TXT,
// the addresses of the hosts their SRV records name); TTLs are cut to 75 minutes; the
// instances, the instances announced by one sender and the addresses of one host are
// capped. What is ignored or dropped is counted and logged at most once a minute.
class ServiceBrowser : public Resolver {
 public:
  static constexpr std::uint32_t MAX_TTL = 4500;
  static constexpr std::size_t MAX_INSTANCES = 10000;
  static constexpr std::size_t MAX_INSTANCES_PER_SENDER = 2048;
  static constexpr std::size_t MAX_ADDRESSES = 16;

  // What the cache holds, and what was turned away since the start.
  struct CacheStats {
    std::size_t instances = 0;
    std::size_t services = 0;  // SRV records
    std::size_t texts = 0;     // TXT records
    std::size_t hosts = 0;
    std::size_t addresses = 0;
    std::uint32_t longest_ttl = 0;
    std::size_t ignored_responses = 0;  // off-link sender or another port
    std::size_t dropped_records = 0;    // over a cap
  };

  ServiceBrowser(std::string service_type, std::vector<ChangeHandler> handlers);
  ~ServiceBrowser() override;
  ServiceBrowser(const ServiceBrowser&) = delete;
  ServiceBrowser& operator=(const ServiceBrowser&) = delete;

  std::optional<ServiceInfo> get_service_info(const std::string& type, const std::string& name,
                                              std::chrono::milliseconds timeout) override;
  using Resolver::get_service_info;

  CacheStats cache_stats() const;

 private:
  using Clock = std::chrono::steady_clock;

  struct Lifetime {
    Clock::time_point received;
    std::uint32_t ttl = 0;
    int refreshes_sent = 0;
    Clock::time_point expires() const { return received + std::chrono::seconds(ttl); }
    void renew(std::uint32_t new_ttl, Clock::time_point now);
  };
  struct Instance {
    std::string name;
    Lifetime life;
    std::uint32_t sender = 0;  // IPv4 address of the first announcement
  };
  template <class Data>
  struct Cached {
    Data data;
    Lifetime life;
  };

  void run_network();
  void run_handlers();
  void on_packet(std::span<const std::uint8_t> packet, const asio::ip::udp::endpoint& from);
  void on_record(const Record& record, std::uint32_t sender, Clock::time_point now,
                 std::vector<std::pair<std::string, ServiceStateChange>>& events);
  // With _lock held: the SRV record of `key` and the host it names go.
  void forget_service(const std::string& key);
  void release_target(const std::string& target_key);
  void log_turned_away(Clock::time_point now);
  void tick();
  void schedule_tick();
  void send_browse_query();
  void send_questions(std::vector<Question> questions, std::vector<Record> known_answers);
  std::optional<ServiceInfo> cached_info(const std::string& name) const;
  void emit(std::vector<std::pair<std::string, ServiceStateChange>> events);

  const std::string _type;
  const std::string _type_key;
  const std::vector<ChangeHandler> _handlers;

  std::unique_ptr<asio::io_context> _io;
  std::unique_ptr<MdnsSocket> _socket;
  struct Timers;
  std::unique_ptr<Timers> _timers;

  // Cache, guarded by _lock (written on the network thread, read by resolvers).
  mutable std::mutex _lock;
  std::condition_variable _cache_changed;
  std::unordered_map<std::string, Instance> _instances;  // by name_key
  std::unordered_map<std::string, Cached<Srv>> _srv;
  std::unordered_map<std::string, Cached<std::vector<std::string>>> _txt;
  std::unordered_map<std::string, Cached<std::vector<std::array<std::uint8_t, 4>>>> _hosts;
  std::unordered_map<std::uint32_t, std::size_t> _instances_by_sender;
  std::unordered_map<std::string, std::size_t> _targets;  // host key -> SRV records naming it
  std::size_t _ignored_responses = 0;
  std::size_t _dropped_records = 0;
  std::size_t _ignored_reported = 0;
  std::size_t _dropped_reported = 0;
  Clock::time_point _turned_away_logged{};

  // Network-thread state.
  Clock::time_point _next_query;
  std::chrono::seconds _query_interval{1};
  Clock::time_point _next_interface_check;

  // Changes waiting for the handler thread.
  std::mutex _events_lock;
  std::condition_variable _events_ready;
  std::deque<std::pair<std::string, ServiceStateChange>> _events;
  bool _stopping = false;

  std::thread _network_thread;
  std::thread _handler_thread;
};

}  // namespace mdns
