#include "local_address.h"

std::vector<std::string> get_local_ipv4_address(const std::vector<InterfaceAddress>& interfaces) {
  std::vector<std::string> addresses;
  for (const auto& entry : interfaces) {
    if (entry.ipv4 && entry.address != "127.0.0.1") {
      addresses.push_back(entry.address);
    }
  }
  return addresses;
}

std::vector<std::string> get_local_ipv4_address() {
  return get_local_ipv4_address(list_interface_addresses());
}
