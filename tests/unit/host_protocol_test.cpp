// The adb server's host protocol: requests, device lists, and frames that come in pieces.
#include "lib/adb/host_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using adb::AttachedDevice;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(HostProtocol, RequestsCarryTheirLengthInHex) {
  EXPECT_EQ(adb::host_request("host:track-devices"), "0012host:track-devices");
  EXPECT_EQ(adb::host_request("host:version"), "000chost:version");
  EXPECT_EQ(adb::host_request(""), "0000");
}

TEST(HostProtocol, DeviceListsAsTheServerWritesThem) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<AttachedDevice> devices;
  };
  const Case cases[] = {
      {"none", "", {}},
      {"one", "R58N12ABC\tdevice\n", {{"R58N12ABC", "device"}}},
      {"every state",
       "a\tdevice\nb\toffline\nc\tunauthorized\nd\tauthorizing\n10.0.0.2:5555\tconnecting\n",
       {{"a", "device"},
        {"b", "offline"},
        {"c", "unauthorized"},
        {"d", "authorizing"},
        {"10.0.0.2:5555", "connecting"}}},
      {"a state with blanks",
       "0123\tno permissions (missing udev rules? user is in the plugdev group)\n",
       {{"0123", "no permissions (missing udev rules? user is in the plugdev group)"}}},
      {"the last line without its line feed",
       "a\tdevice\nb\toffline",
       {{"a", "device"}, {"b", "offline"}}},
      {"CR LF line ends", "a\tdevice\r\nb\trecovery\r\n", {{"a", "device"}, {"b", "recovery"}}},
      {"noise and blank lines",
       "* daemon started successfully\n\nList of devices attached\na\tdevice\n\n",
       {{"a", "device"}}},
      {"two tabs or none, or no serial",
       "a\tb\tc\nplain line\n\tdevice\nok\tdevice\n",
       {{"ok", "device"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(adb::parse_device_list(c.text), c.devices) << c.what;
}

TEST(HostProtocol, FramesComeWholeWhateverThePieces) {
  const std::string stream = "00000017R58N12ABC\tunauthorized\n0011R58N12ABC\tdevice\n";
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{5}, stream.size()}) {
    adb::HostFrames frames;
    std::vector<std::string> whole;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      frames.feed(std::string_view(stream).substr(at, piece));
      while (auto frame = frames.next())
        whole.push_back(*frame);
    }
    EXPECT_FALSE(frames.failed());
    EXPECT_THAT(whole, ElementsAre("", "R58N12ABC\tunauthorized\n", "R58N12ABC\tdevice\n"))
        << "pieces of " << piece;
  }
}

TEST(HostProtocol, ALengthThatIsNoHexSpoilsTheStream) {
  for (const char* bad : {"00g1a", "OKAY", "-001"}) {
    adb::HostFrames frames;
    frames.feed(bad);
    EXPECT_EQ(frames.next(), std::nullopt) << bad;
    EXPECT_TRUE(frames.failed()) << bad;
    frames.feed("0000");
    EXPECT_EQ(frames.next(), std::nullopt) << "nothing after the fault: " << bad;
  }
  adb::HostFrames upper;
  upper.feed("000A0123456789");
  EXPECT_EQ(upper.next(), "0123456789");
  EXPECT_THAT(adb::parse_device_list("0123456789"), IsEmpty());
}

}  // namespace
