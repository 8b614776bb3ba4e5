// Which senders count as on a directly connected network.
#include <gtest/gtest.h>

#include "lib/mdns/mdns_socket.h"

namespace {

TEST(OnLink, AddressesOnTheMachinesNetworksOnly) {
  const auto ip = [](const char* text) { return asio::ip::make_address_v4(text); };
  const std::vector<mdns::Subnet> subnets = {{ip("127.0.0.1"), 8},
                                             {ip("10.77.0.1"), 24},
                                             {ip("192.168.8.20"), 32},
                                             {ip("172.16.5.1"), 12}};
  const std::pair<const char*, bool> cases[] = {
      {"10.77.0.1", true},      {"10.77.0.254", true},     {"10.77.1.1", false},
      {"127.9.9.9", true},      {"192.168.8.20", true},    {"192.168.8.21", false},
      {"172.31.255.255", true}, {"172.32.0.1", false},     {"198.51.100.7", false},
      {"0.0.0.0", false},       {"255.255.255.255", false}};
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(mdns::on_link(ip(address), subnets), expected) << address;
  EXPECT_FALSE(mdns::on_link(ip("10.77.0.2"), {})) << "no network known";
  EXPECT_TRUE(mdns::on_link(ip("203.0.113.9"), {{ip("10.0.0.1"), 0}})) << "a default prefix";
}

}  // namespace
