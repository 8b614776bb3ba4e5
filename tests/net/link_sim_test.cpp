// A classroom one router away (in-netns --room) over link-sim: its delay holds for every
// datagram, and a cut (SIGUSR1 to its link-sim) loses everything until the next mends it.
#include <gtest/gtest.h>
#include <signal.h>

#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "support/udp_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The round trip of one datagram to the echo, or nothing within `wait`.
std::optional<Clock::duration> round_trip(asio::ip::udp::socket& socket,
                                          std::chrono::milliseconds wait) {
  const char probe[] = "probe";
  const auto sent = Clock::now();
  socket.send_to(asio::buffer(probe), {asio::ip::make_address_v4("10.82.1.10"), 7000});
  char buffer[64];
  while (Clock::now() - sent < wait) {
    std::error_code ec;
    asio::ip::udp::endpoint from;
    socket.receive_from(asio::buffer(buffer), from, 0, ec);
    if (!ec)
      return Clock::now() - sent;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

TEST(LinkSimTest, AClassroomsLinkDelaysEveryDatagramAndACutLosesThemUntilMended) {
  // echoes every datagram to 10.82.1.10:7000, inside the classroom
  std::istringstream rooms(std::getenv("CAMPUS_ROOM_NETNS"));
  std::string room;
  rooms >> room;
  const UdpPeer echo(room, "10.82.1.10", 7000,
                     [](std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& from,
                        asio::ip::udp::socket& socket) {
                       std::error_code ec;
                       socket.send_to(asio::buffer(datagram.data(), datagram.size()), from, 0, ec);
                     });
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::v4());
  socket.non_blocking(true);
  // the first datagram waits for the neighbours' resolution
  ASSERT_TRUE(round_trip(socket, 5000ms));
  for (int i = 0; i < 5; ++i) {
    const auto took = round_trip(socket, 2000ms);
    ASSERT_TRUE(took);
    EXPECT_GE(*took, 80ms) << "40 ms each way";
  }
  const pid_t link = static_cast<pid_t>(std::atol(std::getenv("CAMPUS_ROOM_LINKS")));
  ASSERT_EQ(::kill(link, SIGUSR1), 0);
  std::this_thread::sleep_for(100ms);  // what was on the way arrives
  while (round_trip(socket, 300ms)) {
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(round_trip(socket, 500ms)) << "cut";
  ASSERT_EQ(::kill(link, SIGUSR1), 0);
  const auto mended = Clock::now();
  bool answered = false;
  while (!answered && Clock::now() - mended < 10s)
    answered = round_trip(socket, 1000ms).has_value();
  EXPECT_TRUE(answered) << "mended";
  EXPECT_LT(Clock::now() - mended, 6s) << "the neighbours resolved again";
}

}  // namespace
