#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include "lib/discovery.h"
#include "lib/local_address.h"
#include "lib/md5.h"
#include "lib/uuid.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(LocalAddress, KeepsIPv4OtherThan127001InPlatformOrder) {
  struct Case {
    std::vector<InterfaceAddress> interfaces;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{{"lo", true, "127.0.0.1"}, {"lo", false, "::1"}, {"eth0", true, "192.168.1.10"}},
       {"192.168.1.10"}},
      {{{"eth0", true, "169.254.3.4"}, {"eth1", false, "fe80::1"}, {"eth1", true, "10.0.0.5"}},
       {"169.254.3.4", "10.0.0.5"}},
      {{{"lo", true, "127.0.1.1"}, {"eth0", true, "10.0.0.5"}, {"eth0", true, "10.0.0.6"}},
       {"127.0.1.1", "10.0.0.5", "10.0.0.6"}},
      {{{"lo", true, "127.0.0.1"}, {"eth0", false, "2001:db8::1"}}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_local_ipv4_address(c.interfaces), c.expected);
  }
}

TEST(LocalAddress, PlatformListHasLoopbackAndOnlyNumericAddresses) {
  const auto list = list_interface_addresses();
  bool loopback = false;
  for (const auto& entry : list) {
    loopback = loopback || (entry.ipv4 && entry.address == "127.0.0.1");
    EXPECT_FALSE(entry.interface_name.empty());
  }
  EXPECT_TRUE(loopback);
  for (const auto& address : get_local_ipv4_address()) {
    EXPECT_NE(address, "127.0.0.1");
    EXPECT_TRUE(std::regex_match(address, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << address;
  }
}

TEST(Md5, KnownDigests) {
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
}

// Time field of a canonical version 1 UUID, in 100-ns ticks since 1582-10-15.
std::uint64_t uuid_timestamp(const std::string& text) {
  const std::uint64_t low = std::stoull(text.substr(0, 8), nullptr, 16);
  const std::uint64_t mid = std::stoull(text.substr(9, 4), nullptr, 16);
  const std::uint64_t high = std::stoull(text.substr(14, 4), nullptr, 16) & 0x0FFF;
  return (high << 48) | (mid << 32) | low;
}

TEST(Uuid1, CanonicalVersion1WithRandomMulticastNode) {
  const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string uuid = make_uuid1();
  ASSERT_TRUE(std::regex_match(uuid, canonical)) << uuid;
  const unsigned first_node_octet = std::stoul(uuid.substr(24, 2), nullptr, 16);
  EXPECT_EQ(first_node_octet & 1u, 1u) << "multicast bit marks a node that is no card's address";

  const auto now_ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                                 .count() /
                             100 +
                         0x01B21DD213814000LL;
  const auto ticks = static_cast<long long>(uuid_timestamp(uuid));
  EXPECT_LT(std::llabs(now_ticks - ticks), 10LL * 1000 * 1000 * 10) << "within 10 s of now";
}

TEST(Uuid1, ValuesInOneProcessAreUniqueAndRising) {
  std::set<std::string> seen;
  std::uint64_t last = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string uuid = make_uuid1();
    EXPECT_TRUE(seen.insert(uuid).second) << uuid;
    const std::uint64_t ts = uuid_timestamp(uuid);
    EXPECT_GT(ts, last);
    last = ts;
  }
}

TEST(LocalIdentifier, SixteenLowercaseHexDigitsNewEachTime) {
  const std::regex form("[0-9a-f]{16}");
  const std::string a = make_local_identifier();
  const std::string b = make_local_identifier();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

}  // namespace
