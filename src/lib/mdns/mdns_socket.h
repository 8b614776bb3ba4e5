#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace mdns {

inline constexpr std::uint16_t PORT = 5353;
inline constexpr const char* GROUP = "224.0.0.251";
// Packets are kept within an Ethernet frame (RFC 6762 17).
inline constexpr std::size_t MAX_PACKET = 1400;

// A network this machine is directly connected to: an interface address and its prefix.
struct Subnet {
  asio::ip::address_v4 address;
  int prefix_length = 32;
};

// Whether `from` is on one of `subnets` (RFC 6762 11: a response is accepted only from a
// directly connected network). The loopback network is one of them (lo, 127.0.0.1/8).
bool on_link(const asio::ip::address_v4& from, const std::vector<Subnet>& subnets);

// The mDNS socket on UDP 5353, shared with any other responder or browser on the
// machine (address and port reuse), member of 224.0.0.251 on every IPv4 interface.
// Multicast goes out once on each interface. All calls on the owner's io_context thread.
class MdnsSocket {
 public:
  using Receiver = std::function<void(std::span<const std::uint8_t> packet,
                                      const asio::ip::udp::endpoint& from)>;

  // Bound to `address` (any by default): a socket bound to one unicast address hears
  // only what is sent to that address, beside the shared one that hears the group.
  MdnsSocket(asio::io_context& io, Receiver receiver,
             asio::ip::address_v4 address = asio::ip::address_v4::any());

  // Joins the group on interfaces that appeared since the last call; true when there
  // was a new one (a cable plugged in), so callers can query again at once.
  bool refresh_interfaces();

  // Whether `from` is on a directly connected network. A miss looks at the interfaces
  // again (at most once a second), so a network that has just come up is known at once.
  bool is_on_link(const asio::ip::address_v4& from);

  void send_multicast(std::span<const std::uint8_t> packet);
  void send_unicast(std::span<const std::uint8_t> packet, const asio::ip::udp::endpoint& to);

  void close();

 private:
  void receive();

  asio::ip::udp::socket _socket;
  Receiver _receiver;
  std::vector<std::uint8_t> _buffer;
  asio::ip::udp::endpoint _from;
  // interface name -> the IPv4 address that names it for multicast options
  std::vector<std::pair<std::string, asio::ip::address_v4>> _interfaces;
  std::vector<Subnet> _subnets;
  std::chrono::steady_clock::time_point _subnets_read;
};

}  // namespace mdns
