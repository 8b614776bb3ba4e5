#include "lib/adb/adb_packet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace adb;
using ::testing::HasSubstr;

std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Feeds everything, one byte at a time when asked, and collects the packets.
std::vector<Packet> read_all(PacketReader& reader, const std::vector<std::uint8_t>& stream,
                             bool bytewise) {
  std::vector<Packet> packets;
  std::size_t at = 0;
  while (at < stream.size() && !reader.failed()) {
    const std::size_t n = bytewise ? 1 : stream.size() - at;
    at += reader.feed(std::span(stream).subspan(at, n));
    while (auto p = reader.take())
      packets.push_back(std::move(*p));
  }
  return packets;
}

TEST(AdbPacket, HeaderLayoutOfAConnect) {
  const Packet cnxn{A_CNXN, VERSION_SKIP_CHECKSUM, MAX_PAYLOAD, bytes("host::\0")};
  const auto wire = encode(cnxn, true);
  ASSERT_EQ(wire.size(), 24u + cnxn.data.size());
  EXPECT_EQ(std::string(wire.begin(), wire.begin() + 4), "CNXN");
  EXPECT_EQ(wire[4], 0x01);  // version 0x01000001, little-endian
  EXPECT_EQ(wire[7], 0x01);
  const std::uint32_t check = wire[16] | (wire[17] << 8) | (wire[18] << 16) | (wire[19] << 24);
  EXPECT_EQ(check, data_check(cnxn.data));
  const std::uint32_t magic =
      wire[20] | (wire[21] << 8) | (wire[22] << 16) | (std::uint32_t{wire[23]} << 24);
  EXPECT_EQ(magic, A_CNXN ^ 0xffffffffu);
  EXPECT_EQ(command_name(A_WRTE), "WRTE");
  EXPECT_EQ(command_name(0x12345678), "0x12345678");
}

TEST(AdbPacket, ReaderCutsAStreamIntoPacketsHoweverItArrives) {
  const std::vector<Packet> sent = {
      {A_CNXN, VERSION_MIN, 4096, bytes("device::ro.product.name=sim;features=")},
      {A_OKAY, 1, 7, {}},
      {A_WRTE, 1, 7, std::vector<std::uint8_t>(4096, 0xab)},
      {A_CLSE, 0, 7, {}},
  };
  std::vector<std::uint8_t> stream;
  for (const auto& p : sent) {
    const auto wire = encode(p, true);
    stream.insert(stream.end(), wire.begin(), wire.end());
  }
  for (const bool bytewise : {false, true}) {
    PacketReader reader;
    EXPECT_EQ(read_all(reader, stream, bytewise), sent);
    EXPECT_FALSE(reader.failed()) << reader.error();
  }
}

TEST(AdbPacket, DataChecksPerVersion) {
  const Packet wrte{A_WRTE, 1, 2, bytes("hello")};
  {
    // a peer of version 0x01000000 must send checks: a zero check fails
    PacketReader reader;
    read_all(reader, encode(wrte, false), false);
    EXPECT_TRUE(reader.failed());
    EXPECT_THAT(reader.error(), HasSubstr("data check"));
  }
  {
    PacketReader reader;
    reader.set_check_required(false);
    EXPECT_EQ(read_all(reader, encode(wrte, false), false), std::vector<Packet>{wrte});
    // a check that is given must still be right
    auto wrong = encode(wrte, true);
    wrong[16] ^= 1;
    read_all(reader, wrong, false);
    EXPECT_TRUE(reader.failed());
  }
  {
    // the first CNXN always carries its check
    PacketReader reader;
    reader.set_check_required(false);
    read_all(reader, encode(Packet{A_CNXN, VERSION_SKIP_CHECKSUM, 4096, bytes("device::")}, false),
             false);
    EXPECT_TRUE(reader.failed());
  }
}

TEST(AdbPacket, BrokenStreamsFailCleanly) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> stream;
    std::string reason;
  };
  auto bad_magic = encode(Packet{A_OKAY, 1, 2, {}}, true);
  bad_magic[23] ^= 0x10;
  auto unknown = encode(Packet{0x58585858, 0, 0, {}}, true);
  auto too_long = encode(Packet{A_WRTE, 1, 2, std::vector<std::uint8_t>(4097, 1)}, true);
  // a header that announces a huge length: refused before any of it is held
  auto huge = encode(Packet{A_WRTE, 1, 2, {}}, true);
  huge[12] = 0xff, huge[13] = 0xff, huge[14] = 0xff, huge[15] = 0x7f;
  const Case cases[] = {
      {"bad magic", bad_magic, "bad packet magic"},
      {"unknown command", unknown, "unknown command 0x58585858"},
      {"over the negotiated maximum", too_long, "over the limit of 4096"},
      {"announced length of 2 GiB", huge, "over the limit"},
  };
  for (const auto& c : cases) {
    PacketReader reader;
    EXPECT_TRUE(read_all(reader, c.stream, false).empty()) << c.what;
    EXPECT_TRUE(reader.failed()) << c.what;
    EXPECT_THAT(reader.error(), HasSubstr(c.reason)) << c.what;
  }
  // more allowed after the handshake agreed on it
  PacketReader agreed;
  agreed.set_max_payload(MAX_PAYLOAD);
  EXPECT_EQ(read_all(agreed, too_long, false).size(), 1u);
  // a stream cut in the middle of a packet leaves the reader waiting, never a packet
  PacketReader cut;
  const auto whole = encode(Packet{A_WRTE, 1, 2, bytes("partial")}, true);
  cut.feed(std::span(whole).first(whole.size() - 3));
  EXPECT_FALSE(cut.take());
  EXPECT_EQ(cut.wanted(), 3u);
}

// A socket's reads come in any sizes: the input hands out where each read goes (the
// packet's own data for the rest of a large one) and gives back the packets whole.
TEST(PacketInput, PacketsWholeWhateverTheReadsAndTheirBuffersReused) {
  std::vector<std::uint8_t> large(200 * 1024), odd(64 * 1024 + 1);
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  for (std::size_t i = 0; i < odd.size(); ++i)
    odd[i] = static_cast<std::uint8_t>(i ^ 0x5a);
  const std::vector<Packet> sent{{A_OKAY, 1, 2, {}},          {A_WRTE, 1, 2, large},
                                 {A_WRTE, 1, 2, bytes("ok")}, {A_WRTE, 1, 2, odd},
                                 {A_WRTE, 1, 2, large},       {A_CLSE, 1, 2, {}}};
  std::vector<std::uint8_t> stream;
  for (const auto& p : sent) {
    const auto wire = encode(p, true);
    stream.insert(stream.end(), wire.begin(), wire.end());
  }
  for (const std::size_t read_size :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{100000}, stream.size()}) {
    PacketInput input(MAX_PAYLOAD);
    std::vector<Packet> got;
    std::size_t at = 0;
    while (got.size() < sent.size() && !input.reader().failed()) {
      if (auto packet = input.next()) {
        got.push_back(*packet);
        input.reader().recycle(std::move(packet->data));  // as a reader that is done with it
        continue;
      }
      ASSERT_LT(at, stream.size()) << "read size " << read_size;
      const auto space = input.space();
      const std::size_t n = std::min({read_size, space.size(), stream.size() - at});
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, space.begin());
      input.received(n);
      at += n;
    }
    EXPECT_FALSE(input.reader().failed()) << input.reader().error();
    EXPECT_EQ(got, sent) << "read size " << read_size;
    EXPECT_EQ(at, stream.size());
  }
  // a wrong data check is caught on the way straight into the packet as well
  auto wrong = encode(Packet{A_WRTE, 1, 2, large}, true);
  wrong.back() ^= 1;
  PacketInput input(MAX_PAYLOAD);
  std::size_t at = 0;
  while (!input.next() && !input.reader().failed() && at < wrong.size()) {
    const auto space = input.space();
    const std::size_t n = std::min(space.size(), wrong.size() - at);
    std::copy_n(wrong.begin() + static_cast<std::ptrdiff_t>(at), n, space.begin());
    input.received(n);
    at += n;
  }
  EXPECT_TRUE(input.reader().failed());
  EXPECT_THAT(input.reader().error(), HasSubstr("data check does not match"));
}

}  // namespace
