#pragma once

#include <string>
#include <vector>

// One address of one network interface, as the platform lists them.
struct InterfaceAddress {
  std::string interface_name;
  bool ipv4 = false;
  std::string address;     // numeric text form
  int prefix_length = -1;  // of the network the address is on; -1 when not known
};

// The platform's interface list: interfaces in the platform's order, each with its
// addresses in their order (getifaddrs, or GetAdaptersAddresses on Windows).
std::vector<InterfaceAddress> list_interface_addresses();

// The IPv4 addresses other than exactly "127.0.0.1", in list order.
std::vector<std::string> get_local_ipv4_address(const std::vector<InterfaceAddress>& interfaces);
std::vector<std::string> get_local_ipv4_address();
