#include "mdns/mdns_socket.h"

#include <algorithm>
#include <asio/ip/multicast.hpp>

#include "local_address.h"
#include "socket_sharing.h"

namespace mdns {

namespace {

const asio::ip::address_v4 GROUP_ADDRESS = asio::ip::make_address_v4(GROUP);

}  // namespace

bool on_link(const asio::ip::address_v4& from, const std::vector<Subnet>& subnets) {
  const std::uint32_t address = from.to_uint();
  for (const auto& subnet : subnets) {
    const int prefix = std::clamp(subnet.prefix_length, 0, 32);
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    if ((address & mask) == (subnet.address.to_uint() & mask))
      return true;
  }
  return false;
}

bool MdnsSocket::is_on_link(const asio::ip::address_v4& from) {
  if (on_link(from, _subnets))
    return true;
  if (std::chrono::steady_clock::now() - _subnets_read < std::chrono::seconds(1))
    return false;
  refresh_interfaces();
  return on_link(from, _subnets);
}

MdnsSocket::MdnsSocket(asio::io_context& io, Receiver receiver, asio::ip::address_v4 address)
    : _socket(io), _receiver(std::move(receiver)), _buffer(9000) {
  _socket.open(asio::ip::udp::v4());
  allow_port_sharing(_socket);
  _socket.bind({address, PORT});
  // room for a burst of announcements (a classroom of terminals powered on at once, or
  // a stranger's flood) while the network thread reads; the platform may grant less
  std::error_code ignored;
  _socket.set_option(asio::socket_base::receive_buffer_size(4 * 1024 * 1024), ignored);
  _socket.set_option(asio::ip::multicast::enable_loopback(true));
  _socket.set_option(asio::ip::multicast::hops(255));
  refresh_interfaces();
  receive();
}

bool MdnsSocket::refresh_interfaces() {
  std::vector<std::pair<std::string, asio::ip::address_v4>> current;
  std::vector<Subnet> subnets;
  for (const auto& entry : list_interface_addresses()) {
    if (entry.ipv4) {
      std::error_code ec;
      const auto address = asio::ip::make_address_v4(entry.address, ec);
      if (!ec)
        subnets.push_back({address, entry.prefix_length < 0 ? 32 : entry.prefix_length});
    }
    if (!entry.ipv4 || entry.address == "127.0.0.1") {
      continue;
    }
    bool known = false;
    for (const auto& [name, address] : current) {
      known = known || name == entry.interface_name;
    }
    if (!known) {
      std::error_code ec;
      const auto address = asio::ip::make_address_v4(entry.address, ec);
      if (!ec) {
        current.emplace_back(entry.interface_name, address);
      }
    }
  }
  bool added = false;
  for (const auto& interface : current) {
    if (std::find(_interfaces.begin(), _interfaces.end(), interface) == _interfaces.end()) {
      std::error_code ec;  // already a member through another socket option is fine
      _socket.set_option(asio::ip::multicast::join_group(GROUP_ADDRESS, interface.second), ec);
      added = true;
    }
  }
  _interfaces = std::move(current);
  _subnets = std::move(subnets);
  _subnets_read = std::chrono::steady_clock::now();
  return added;
}

void MdnsSocket::send_multicast(std::span<const std::uint8_t> packet) {
  const asio::ip::udp::endpoint group(GROUP_ADDRESS, PORT);
  std::error_code ec;
  if (_interfaces.empty()) {
    _socket.send_to(asio::buffer(packet.data(), packet.size()), group, 0, ec);
    return;
  }
  for (const auto& interface : _interfaces) {
    _socket.set_option(asio::ip::multicast::outbound_interface(interface.second), ec);
    _socket.send_to(asio::buffer(packet.data(), packet.size()), group, 0, ec);
  }
}

void MdnsSocket::send_unicast(std::span<const std::uint8_t> packet,
                              const asio::ip::udp::endpoint& to) {
  std::error_code ec;
  _socket.send_to(asio::buffer(packet.data(), packet.size()), to, 0, ec);
}

void MdnsSocket::close() {
  std::error_code ec;
  _socket.close(ec);
}

void MdnsSocket::receive() {
  _socket.async_receive_from(asio::buffer(_buffer), _from,
                             [this](const std::error_code& ec, std::size_t size) {
                               if (ec == asio::error::operation_aborted || !_socket.is_open()) {
                                 return;
                               }
                               if (!ec) {
                                 _receiver(std::span(_buffer.data(), size), _from);
                               }
                               receive();
                             });
}

}  // namespace mdns
