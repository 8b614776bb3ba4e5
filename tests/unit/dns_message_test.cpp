#include "lib/mdns/dns_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace mdns;

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A response written by python3-zeroconf: PTR answer, SRV, TXT, A and NSEC additionals,
// names compressed against each other.
const std::string ZEROCONF_RESPONSE =
    "000084000000000100000004095f726f7669726f7661045f756470056c6f63616c00000c0001000011940013"
    "1030313233343536373839616263646566c00cc02c002180010000007800130000000022600a7465726d696e"
    "616c2d31c01bc02c001080010000119400140d6465766f763d7b2261223a317d056b3de4b8adc05100018001"
    "0000007800040a4d0002c051002f8001000000780007c0510000000140";
// A query written by python3-zeroconf: one PTR question, one known answer.
const std::string ZEROCONF_QUERY =
    "000000000001000100000000095f726f7669726f7661045f756470056c6f63616c00000c0001c00c000c00"
    "010000119400131030313233343536373839616263646566c00c";

TEST(DnsMessage, ReadsWhatZeroconfWrites) {
  const auto response = parse(from_hex(ZEROCONF_RESPONSE));
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->is_response());
  ASSERT_EQ(response->answers.size(), 1u);
  ASSERT_EQ(response->additionals.size(), 4u);
  const auto& ptr = response->answers[0];
  EXPECT_EQ(ptr.name, "_rovirova._udp.local.");
  EXPECT_EQ(ptr.type, type::PTR);
  EXPECT_EQ(ptr.ttl, 4500u);
  EXPECT_FALSE(ptr.cache_flush);
  EXPECT_EQ(ptr.target, "0123456789abcdef._rovirova._udp.local.");
  const auto& srv = response->additionals[0];
  EXPECT_EQ(srv.type, type::SRV);
  EXPECT_TRUE(srv.cache_flush);
  EXPECT_EQ(srv.srv, (Srv{0, 0, 8800, "terminal-1.local."}));
  const auto& txt = response->additionals[1];
  EXPECT_EQ(txt.txt, (std::vector<std::string>{"devov={\"a\":1}", "k=中"}));
  const auto& a = response->additionals[2];
  EXPECT_EQ(a.name, "terminal-1.local.");
  EXPECT_EQ(a.a, (std::array<std::uint8_t, 4>{10, 77, 0, 2}));
  const auto& nsec = response->additionals[3];
  EXPECT_EQ(nsec.type, type::NSEC);
  EXPECT_EQ(nsec.target, "terminal-1.local.");
  ASSERT_GE(nsec.data.size(), 3u);
  EXPECT_EQ(nsec.data.back(), 0x40) << "type bitmap with A";

  const auto query = parse(from_hex(ZEROCONF_QUERY));
  ASSERT_TRUE(query);
  EXPECT_FALSE(query->is_response());
  EXPECT_EQ(query->questions,
            (std::vector<Question>{{"_rovirova._udp.local.", type::PTR, false, 1}}));
  EXPECT_EQ(query->answers.at(0).target, "0123456789abcdef._rovirova._udp.local.");
}

TEST(DnsMessage, RoundTripCompressesRepeatedSuffixes) {
  Message m;
  m.id = 7;
  m.flags = FLAG_RESPONSE | FLAG_AUTHORITATIVE;
  m.questions.push_back({"X._rovirova._udp.local.", type::ANY, true, CLASS_IN});
  Record ptr;
  ptr.name = "_rovirova._udp.local.";
  ptr.type = type::PTR;
  ptr.ttl = 4500;
  ptr.target = "x._rovirova._udp.local.";
  Record srv;
  srv.name = "x._rovirova._udp.local.";
  srv.type = type::SRV;
  srv.cache_flush = true;
  srv.ttl = 120;
  srv.srv = {1, 2, 5555, "host.local."};
  Record txt;
  txt.name = srv.name;
  txt.type = type::TXT;
  txt.ttl = 4500;
  txt.txt = {"devov={}", "", std::string(255, 'z')};
  Record a;
  a.name = "host.local.";
  a.type = type::A;
  a.a = {192, 168, 1, 20};
  Record aaaa;
  aaaa.name = "host.local.";
  aaaa.type = type::AAAA;
  aaaa.aaaa[15] = 1;
  Record other;
  other.name = "host.local.";
  other.type = 99;
  other.data = {1, 2, 3};
  m.answers = {ptr, srv};
  m.authorities = {other};
  m.additionals = {txt, a, aaaa};
  const auto wire = serialize(m);
  const auto back = parse(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  // "_rovirova._udp.local." is written once; the other names point at it
  const std::string text(wire.begin(), wire.end());
  std::size_t count = 0;
  for (auto at = text.find("_rovirova"); at != std::string::npos;
       at = text.find("_rovirova", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u);
}

TEST(DnsMessage, MalformedPacketsAreRejectedWhole) {
  const auto valid = from_hex(ZEROCONF_RESPONSE);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> packet;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"short header", {0, 0, 0x84, 0}},
      {"question count past the end", from_hex("000000000002000000000000"
                                               "0161000001"
                                               "0001")},
      {"answer count larger than the packet", from_hex("00000000000000ff00000000")},
      {"pointer to itself", from_hex("000000000001000000000000"
                                     "c00c00010001")},
      {"pointer forward", from_hex("000000000001000000000000"
                                   "c00e00010001"
                                   "0161"
                                   "00")},
      {"pointer loop of two", from_hex("000000000001000000000000"
                                       "0161c00c00010001")},
      {"pointer out of bounds", from_hex("000000000001000000000000"
                                         "ffff00010001")},
      {"pointer cut in half", from_hex("000000000001000000000000"
                                       "c0")},
      {"reserved label type", from_hex("000000000001000000000000"
                                       "4161"
                                       "0000010001")},
      {"label runs past the end", from_hex("000000000001000000000000"
                                           "05616263")},
      {"name without its end", from_hex("000000000001000000000000"
                                        "0161")},
      {"record data past the end", from_hex("000084000000000100000000"
                                            "00"
                                            "0001"
                                            "0001"
                                            "00000078"
                                            "0004"
                                            "0a4d")},
      {"A with 3 bytes", from_hex("000084000000000100000000"
                                  "00"
                                  "0001"
                                  "0001"
                                  "00000078"
                                  "0003"
                                  "0a4d00")},
      {"PTR name longer than its data", from_hex("000084000000000100000000"
                                                 "00"
                                                 "000c"
                                                 "0001"
                                                 "00000078"
                                                 "0001"
                                                 "016100")},
      {"TXT string past its data", from_hex("000084000000000100000000"
                                            "00"
                                            "0010"
                                            "0001"
                                            "00000078"
                                            "0002"
                                            "0561")},
      {"SRV too short", from_hex("000084000000000100000000"
                                 "00"
                                 "0021"
                                 "0001"
                                 "00000078"
                                 "0003"
                                 "000000")},
  };
  // a name of 64-byte label, and one over 255 bytes built from 63-byte labels
  std::vector<std::uint8_t> long_label = from_hex("000000000001000000000000");
  long_label.push_back(64);
  long_label.insert(long_label.end(), 64, 'a');
  long_label.insert(long_label.end(), {0, 0, 1, 0, 1});
  cases.push_back({"label of 64 bytes", long_label});
  std::vector<std::uint8_t> long_name = from_hex("000000000001000000000000");
  for (int i = 0; i < 5; ++i) {
    long_name.push_back(63);
    long_name.insert(long_name.end(), 63, 'a');
  }
  long_name.insert(long_name.end(), {0, 0, 1, 0, 1});
  cases.push_back({"name over 255 bytes", long_name});
  // every truncation of a valid packet
  for (std::size_t size = 12; size < valid.size(); ++size) {
    cases.push_back(
        {"truncated response",
         std::vector<std::uint8_t>(valid.begin(), valid.begin() + static_cast<long>(size))});
  }
  for (const auto& c : cases) {
    EXPECT_FALSE(parse(c.packet)) << c.what << " (" << c.packet.size() << " bytes)";
  }
  // pointers back to earlier names, and a name of exactly 255 bytes, are fine
  std::vector<std::uint8_t> longest = from_hex("000000000001000000000000");
  for (int i = 0; i < 3; ++i) {
    longest.push_back(63);
    longest.insert(longest.end(), 63, 'a');
  }
  longest.push_back(61);
  longest.insert(longest.end(), 61, 'b');
  longest.insert(longest.end(), {0, 0, 1, 0, 1});
  EXPECT_TRUE(parse(longest));
}

TEST(DnsMessage, NamesCompareWithoutAsciiCase) {
  EXPECT_TRUE(same_name("ABC._Rovirova._UDP.local.", "abc._rovirova._udp.local."));
  EXPECT_FALSE(same_name("abc.local.", "abd.local."));
  EXPECT_EQ(name_key("MiXeD.Local."), "mixed.local.");
}

}  // namespace
