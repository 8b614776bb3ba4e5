#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dns_message.h"
#include "mdns_socket.h"

namespace mdns {

// One DNS-SD service instance: PTR <type> -> <instance>, SRV and TXT under the
// instance's name, A under the host name.
struct ServiceInstance {
  std::string type;  // "_rovirova._udp.local."
  std::string name;  // "<id>._rovirova._udp.local."
  std::string host;  // "<id>.local."
  std::uint16_t port = 0;
  std::vector<std::string> txt;  // "key=value" strings
  std::array<std::uint8_t, 4> address{};
};

struct ResponderOptions {
  // Bound to this address alone: the responder answers the queries sent to it, by
  // unicast, and never announces nor says goodbye (a terminal's own answerer beside a
  // responder that speaks for several).
  std::optional<asio::ip::address_v4> unicast_address;
  // Queries from outside the directly connected networks go unanswered (RFC 6762 11).
  bool ignore_off_link = false;
  // The first this many queries are dropped unread: a simulated terminal's lossy link.
  int lost_queries = 0;
};

// Announces instances and answers queries for them (RFC 6762 6, 7, 8.3, 10.1): answers
// leave out what the asker listed as known, shared answers wait 20-120 ms, long answers
// are split into packets and paced, truncated queries are answered once their known
// answers are complete, and QU or legacy questions are answered by unicast. Records
// carry `ttl`. Probing is left out: the callers pick names that are unique. All calls
// on the io_context's thread.
class Responder {
 public:
  Responder(asio::io_context& io, std::uint32_t ttl, ResponderOptions options = {});
  ~Responder();

  void add(ServiceInstance instance);
  // Goodbyes (TTL 0) for one instance, sent at once; then it is no longer answered for.
  // Returns it, so that add() and announce(name) can bring it back.
  std::optional<ServiceInstance> remove(const std::string& name);
  // Replaces an instance's TXT and announces the change.
  void update_txt(const std::string& name, std::vector<std::string> txt);
  // Unsolicited announcements of every instance, twice, one second apart.
  void announce();
  // The same for one instance.
  void announce(const std::string& name);
  // Goodbyes (TTL 0) for every instance, sent at once; then the socket closes.
  void stop(bool send_goodbyes);

 private:
  struct Pending;
  // The records for one instance: what answers the question, and what goes with it.
  struct Unit {
    std::vector<Record> answers;
    std::vector<Record> additionals;
  };

  void on_packet(std::span<const std::uint8_t> packet, const asio::ip::udp::endpoint& from);
  void answer(const std::vector<Question>& questions, const std::vector<Record>& known,
              const asio::ip::udp::endpoint& from, std::uint16_t id, bool legacy);
  std::vector<Record> records_of(const ServiceInstance& instance, std::uint32_t ttl) const;
  std::vector<std::vector<std::uint8_t>> pack(std::vector<Unit> units, std::uint16_t id,
                                              const std::vector<Question>& echo) const;
  void announce_twice(std::vector<std::vector<std::uint8_t>> packets);
  void send_paced(std::vector<std::vector<std::uint8_t>> packets,
                  std::optional<asio::ip::udp::endpoint> to);

  asio::io_context& _io;
  std::uint32_t _ttl;
  ResponderOptions _options;
  int _lost = 0;  // queries dropped so far (lost_queries)
  MdnsSocket _socket;
  std::vector<ServiceInstance> _instances;
  std::map<std::string, std::size_t> _by_name;  // name_key -> index, instance names
  std::map<std::string, std::size_t> _by_host;  // name_key -> index, host names
  std::map<asio::ip::udp::endpoint, std::shared_ptr<Pending>> _pending;
  std::minstd_rand _random{std::random_device{}()};
  bool _stopped = false;
  std::uint64_t _removals = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace mdns
