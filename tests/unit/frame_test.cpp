#include <gtest/gtest.h>

#include "lib/udp_transport.h"

namespace {

const std::string LOCAL = "0123456789abcdef";
const std::string PEER = "fedcba9876543210";

std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(Frame, AcceptsOnlyVersion1FramesNamingThisWorkstation) {
  const auto header_only = pack_frame(1, LOCAL, PEER, {});
  ASSERT_EQ(header_only.size(), 34u);
  const auto frame = parse_frame(header_only, LOCAL);
  EXPECT_EQ(frame.sender, PEER);
  EXPECT_EQ(frame.payload_type, 1);
  EXPECT_TRUE(frame.payload.empty());

  const auto typed = parse_frame(pack_frame(7, LOCAL, PEER, bytes("{}")), LOCAL);
  EXPECT_EQ(typed.payload_type, 7);
  EXPECT_EQ(typed.payload, bytes("{}"));

  auto version2 = header_only;
  version2[0] = 2;
  auto bad_sender = header_only;
  bad_sender[20] = 0xff;
  const std::vector<std::vector<std::uint8_t>> dropped = {
      {},
      std::vector<std::uint8_t>(header_only.begin(), header_only.end() - 1),  // 33 bytes
      version2,
      pack_frame(1, "0123456789ABCDEF", PEER, {}),  // the identifier in upper case
      pack_frame(1, "1111111111111111", PEER, {}),  // an earlier run's identifier
      bad_sender,
  };
  for (const auto& datagram : dropped) {
    EXPECT_TRUE(parse_frame(datagram, LOCAL).empty()) << bytes_repr(datagram);
  }
}

TEST(Frame, PrintableFormOfDatagrams) {
  struct Case {
    std::vector<std::uint8_t> input;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "b''"},
      {{0x01, 0x01, 0x41}, R"(b'\x01\x01A')"},
      {bytes("it's"), R"(b"it's")"},
      {bytes("'\""), R"(b'\'"')"},
      {bytes("a\\b\t\n\r"), R"(b'a\\b\t\n\r')"},
      {{0x7f, 0x80, 0xff, 0x00}, R"(b'\x7f\x80\xff\x00')"},
      {bytes("{\"cmd\": \"x\"}"), R"(b'{"cmd": "x"}')"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bytes_repr(c.input), c.expected);
  }
}

}  // namespace
