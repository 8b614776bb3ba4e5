// The private network that every socket-opening test runs in: it must exist, and
// broadcast and multicast sent inside must come back inside.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "lib/discovery.h"
#include "lib/local_address.h"

namespace {

class Udp {
 public:
  Udp() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  ~Udp() { close(fd); }
  void bind_any(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  void send_to(const char* ip, int port, const std::string& payload) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &address.sin_addr);
    ASSERT_EQ(sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&address),
                     sizeof address),
              static_cast<ssize_t>(payload.size()))
        << strerror(errno);
  }
  std::string receive(int timeout_ms = 2000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) {
      return "<nothing>";
    }
    char buffer[1500];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n < 0 ? "<error>" : std::string(buffer, static_cast<std::size_t>(n));
  }
  int fd;
};

TEST(PrivateNetwork, OnlyLoopbackAndTheVethPair) {
  std::set<std::string> names;
  for (const auto& entry : list_interface_addresses()) {
    names.insert(entry.interface_name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"lo", "veth0"}));
  EXPECT_EQ(get_local_ipv4_address().front(), "10.77.0.1");
  EXPECT_EQ(DiscoveryServiceInfo().ip(), "10.77.0.1");
  EXPECT_EQ(DiscoveryServiceInfo().port(), 8800);
}

TEST(PrivateNetwork, LimitedBroadcastComesBackInside) {
  Udp receiver;
  receiver.bind_any(8800);
  Udp sender;
  sender.send_to("255.255.255.255", 8800, "broadcast");
  EXPECT_EQ(receiver.receive(), "broadcast");
}

TEST(PrivateNetwork, MdnsMulticastComesBackInside) {
  Udp receiver;
  receiver.bind_any(5353);
  ip_mreq membership{};
  inet_pton(AF_INET, "224.0.0.251", &membership.imr_multiaddr);
  inet_pton(AF_INET, "10.77.0.1", &membership.imr_interface);
  ASSERT_EQ(setsockopt(receiver.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership),
            0);
  Udp sender;
  in_addr interface {};
  inet_pton(AF_INET, "10.77.0.1", &interface);
  ASSERT_EQ(setsockopt(sender.fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface), 0);
  sender.send_to("224.0.0.251", 5353, "multicast");
  EXPECT_EQ(receiver.receive(), "multicast");
}

}  // namespace
