#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "address_ranges.h"
#include "lib/discovery.h"
#include "lib/mdns/dns_message.h"

namespace adb {
class AdbConnection;
}

// Direct unicast DNS-SD queries (RFC 6762 5.5, 6.7): one UDP socket on an ephemeral port
// asks any number of addresses at once. An answer counts only when it comes from port
// 5353 of the address asked and carries the query's identifier; everything else that
// reaches the socket is dropped. On the io_context's thread.
class DnssdQuerier {
 public:
  explicit DnssdQuerier(asio::io_context& io);
  ~DnssdQuerier();
  DnssdQuerier(const DnssdQuerier&) = delete;
  DnssdQuerier& operator=(const DnssdQuerier&) = delete;

  // The answer to `questions` sent to `address`, or nothing after `timeout` (or once
  // cancel_all() is called).
  asio::awaitable<std::optional<mdns::Message>> ask(Ipv4 address,
                                                    std::vector<mdns::Question> questions,
                                                    std::chrono::milliseconds timeout);
  // Every open question ends now, unanswered.
  void cancel_all();
  // How often cancel_all() was called: a probe that began before the last one asks no
  // further question.
  std::uint64_t cancellations() const { return _cancellations; }
  // No more answers are read (the socket closes): the io_context can run out of work.
  void close();
  // Answers dropped: from another address or port, or to no open question.
  std::size_t dropped() const { return _dropped; }
  std::uint16_t local_port() const { return _socket.local_endpoint().port(); }

 private:
  struct Request {
    explicit Request(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::optional<mdns::Message> answer;
    bool cancelled = false;  // cancel_all() came before the wait began
  };
  void receive();

  asio::io_context& _io;
  asio::ip::udp::socket _socket;
  std::vector<std::uint8_t> _buffer;
  asio::ip::udp::endpoint _from;
  std::map<std::pair<Ipv4, std::uint16_t>, Request*> _requests;
  std::uint16_t _next_id;
  std::size_t _dropped = 0;
  std::uint64_t _cancellations = 0;
};

// The full record of the campus terminal at `address`, as its responder gives it to a
// direct query for the service type (and, when the answer lacks the TXT record, to a
// second one for it). Nothing when it stays silent or names no usable record; then
// `problem` says why where there is something to say.
asio::awaitable<std::optional<DiscoveryServiceInfo>> query_terminal_record(
    DnssdQuerier& querier, Ipv4 address, std::chrono::milliseconds timeout, std::string& problem);

// The same, asked and awaited on the calling thread (a loop of its own): the record the
// terminal at `address` gives now, or nothing when it stays silent for `timeout`.
std::optional<DiscoveryServiceInfo> ask_terminal_record(Ipv4 address,
                                                        std::chrono::milliseconds timeout);

// What a terminal's network ADB tells about it without a key.
struct AdbFacts {
  std::string manufacturer;    // ro.product.manufacturer
  std::string model;           // ro.product.model
  std::string serial;          // ro.serialno
  std::string campus_version;  // versionName of the first campus app, if one is installed
  friend bool operator==(const AdbFacts&, const AdbFacts&) = default;
};

// Network ADB at `address`:`port`: the handshake and three short shell commands, each
// wait bounded by `timeout`. Nothing when nobody listens, the handshake fails or the
// terminal asks for a key. `connection` (if given) is told of the connection while it is
// open, so that it can be stopped from outside.
asio::awaitable<std::optional<AdbFacts>> probe_adb(asio::io_context& io, Ipv4 address,
                                                   std::uint16_t port,
                                                   std::chrono::milliseconds timeout,
                                                   std::set<adb::AdbConnection*>* open = nullptr);

// The record of a terminal that only ADB answered: keyed "adb:<address>" until its full
// record arrives, with the maker and model as its hardware, the campus app's version,
// the range's school and no CMDB ID.
DiscoveryServiceInfo record_from_adb(Ipv4 address, const AdbFacts& facts,
                                     const std::string& school);
