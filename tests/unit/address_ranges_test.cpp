#include "lib/scan/address_ranges.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

Ipv4 ip(const char* text) {
  return parse_ipv4(text).value();
}

TEST(AddressRangesTest, GoodLinesGiveTheirAddressesAndSchool) {
  struct Case {
    const char* line;
    const char* first;
    const char* last;
    const char* school;
  };
  const Case cases[] = {
      {"10.20.0.0/22", "10.20.0.1", "10.20.3.254", ""},
      {"10.20.0.7/22 第一中学", "10.20.0.1", "10.20.3.254", "第一中学"},  // host bits cleared
      {"10.20.5.0/24,实验小学 北校区", "10.20.5.1", "10.20.5.254", "实验小学 北校区"},
      {"10.20.5.8/31", "10.20.5.8", "10.20.5.9", ""},  // no network or broadcast address
      {"10.20.5.9/32", "10.20.5.9", "10.20.5.9", ""},
      {"10.30.0.10-10.30.0.60 二中", "10.30.0.10", "10.30.0.60", "二中"},
      {"10.30.0.10 - 10.30.0.60\t二中", "10.30.0.10", "10.30.0.60", "二中"},
      {"10.30.0.10- 10.30.0.60", "10.30.0.10", "10.30.0.60", ""},
      {"192.168.1.23  # by the door", "192.168.1.23", "192.168.1.23", ""},
      {"  172.16.0.0/16 \r", "172.16.0.1", "172.16.255.254", ""},  // a /16 is the most
      {"10.0.0.0-10.0.255.255", "10.0.0.0", "10.0.255.255", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parse_address_ranges(c.line);
    ASSERT_THAT(parsed.problems, ::testing::IsEmpty()) << parsed.problems[0].text;
    ASSERT_EQ(parsed.ranges.size(), 1u);
    EXPECT_EQ(format_ipv4(parsed.ranges[0].first), c.first);
    EXPECT_EQ(format_ipv4(parsed.ranges[0].last), c.last);
    EXPECT_EQ(parsed.ranges[0].school, c.school);
    EXPECT_EQ(parsed.ranges[0].line, 1u);
  }
}

TEST(AddressRangesTest, BadLinesAreRefusedWithTheirLineNumber) {
  struct Case {
    const char* line;
    const char* problem;
    bool too_large;
  };
  const Case cases[] = {
      {"10.20.0.0/15",
       "第2行：地址范围“10.20.0.0/15”过大（131072个地址，最多65536个，即一个/16网段）", true},
      {"10.0.0.0/8 全市",
       "第2行：地址范围“10.0.0.0/8”过大（16777216个地址，最多65536个，即一个/16网段）", true},
      {"10.0.0.0-10.1.0.0",
       "第2行：地址范围“10.0.0.0-10.1.0.0”过大（65537个地址，最多65536个，即一个/16网段）", true},
      {"10.20.0.0/33", "第2行：无法识别的网段“10.20.0.0/33”", false},
      {"10.20.0.0/", "第2行：无法识别的网段“10.20.0.0/”", false},
      {"10.20.0.0/2a", "第2行：无法识别的网段“10.20.0.0/2a”", false},
      {"10.20.0.0 /22", "第2行：无法识别的地址范围“10.20.0.0 /22”", false},
      {"10.1.2", "第2行：无法识别的地址“10.1.2”", false},
      {"10.1.2.256", "第2行：无法识别的地址“10.1.2.256”", false},
      {"10.01.2.3", "第2行：无法识别的地址“10.01.2.3”", false},
      {"terminal-12", "第2行：无法识别的地址范围“terminal-12”", false},
      {"10.0.0.9-10.0.0.1", "第2行：地址范围“10.0.0.9-10.0.0.1”的起始地址大于结束地址", false},
      {"127.0.0.1", "第2行：“127.0.0.1”含有不能扫描的地址（本机回环、组播或保留地址）", false},
      {"224.0.0.251", "第2行：“224.0.0.251”含有不能扫描的地址（本机回环、组播或保留地址）", false},
      {"126.255.255.250-127.0.0.3",
       "第2行：“126.255.255.250-127.0.0.3”含有不能扫描的地址（本机回环、组播或保留地址）", false},
      {"0.0.0.0/24", "第2行：“0.0.0.0/24”含有不能扫描的地址（本机回环、组播或保留地址）", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // a good line before, so the number is the bad line's own
    const auto parsed = parse_address_ranges(std::string("10.9.9.9\n") + c.line + "\n");
    ASSERT_EQ(parsed.ranges.size(), 1u);
    ASSERT_EQ(parsed.problems.size(), 1u);
    EXPECT_EQ(parsed.problems[0].line, 2u);
    EXPECT_EQ(parsed.problems[0].text, c.problem);
    EXPECT_EQ(parsed.problems[0].too_large, c.too_large);
  }
}

TEST(AddressRangesTest, AFileOfRangesMergesOverlapsAndKeepsItsOrder) {
  const auto parsed = parse_address_ranges(
      "\xEF\xBB\xBF# 学校的终端网段\r\n"
      "10.20.1.0/24 一中\r\n"
      "\r\n"
      "10.20.0.200-10.20.1.20 一中旧楼\r\n"  // overlaps the first
      "10.20.1.255\r\n"                      // touches it
      "10.40.0.5\r\n"
      "10.40.0.1-10.40.0.3");
  ASSERT_THAT(parsed.problems, ::testing::IsEmpty());
  ASSERT_EQ(parsed.ranges.size(), 5u);
  EXPECT_EQ(parsed.ranges[1].line, 4u);
  EXPECT_THAT(parsed.blocks(), ElementsAre(Pair(ip("10.20.0.200"), ip("10.20.1.255")),
                                           Pair(ip("10.40.0.1"), ip("10.40.0.3")),
                                           Pair(ip("10.40.0.5"), ip("10.40.0.5"))));
  EXPECT_EQ(parsed.address_count(), 56u + 256 + 3 + 1);
  // the first range that holds an address names its school
  EXPECT_EQ(parsed.find(ip("10.20.1.10"))->school, "一中");
  EXPECT_EQ(parsed.find(ip("10.20.0.210"))->school, "一中旧楼");
  EXPECT_EQ(parsed.find(ip("10.40.0.4")), nullptr);
  // written back, the file reads as the same ranges
  const auto again = parse_address_ranges(format_address_ranges(parsed.ranges));
  ASSERT_EQ(again.ranges.size(), parsed.ranges.size());
  for (std::size_t i = 0; i < again.ranges.size(); ++i) {
    EXPECT_EQ(again.ranges[i].first, parsed.ranges[i].first);
    EXPECT_EQ(again.ranges[i].last, parsed.ranges[i].last);
    EXPECT_EQ(again.ranges[i].school, parsed.ranges[i].school);
  }
}

// What is written for the store (and the file) reads back as the same ranges of the same
// schools, whatever the names hold.
TEST(AddressRanges, SchoolNamesReadBackAsSaved) {
  struct Case {
    const char* line;
    const char* school;
  };
  for (const auto& c : {
           Case{"10.20.0.0/22, 一中, 东校区", "一中, 东校区"},
           Case{"10.20.0.0/22,一中,东校区,北楼", "一中,东校区,北楼"},
           Case{"10.20.0.0/22 一中 东校区", "一中 东校区"},
           Case{"10.20.0.0/22, 实验 小学 ", "实验 小学"},
           Case{"10.20.1.10 - 10.20.1.60, 一中（旧楼）, 二层", "一中（旧楼）, 二层"},
           Case{"10.20.0.0/22 一中 # 主楼的网段", "一中"},
           Case{"10.20.0.0/22, School No. 1, Main Campus", "School No. 1, Main Campus"},
       }) {
    const auto parsed = parse_address_ranges(c.line);
    ASSERT_TRUE(parsed.problems.empty()) << c.line;
    ASSERT_EQ(parsed.ranges.size(), 1u) << c.line;
    EXPECT_EQ(parsed.ranges[0].school, c.school) << c.line;
    const auto by_school = range_texts_by_school(parsed.ranges);
    ASSERT_EQ(by_school.size(), 1u);
    EXPECT_EQ(by_school[0].first, c.school);
    const auto again = parse_address_ranges(by_school[0].second);
    ASSERT_TRUE(again.problems.empty()) << by_school[0].second;
    ASSERT_EQ(again.ranges.size(), 1u);
    EXPECT_EQ(again.ranges[0].first, parsed.ranges[0].first) << c.line;
    EXPECT_EQ(again.ranges[0].last, parsed.ranges[0].last) << c.line;
    EXPECT_EQ(again.ranges[0].school, c.school) << by_school[0].second;
  }
}

TEST(AddressRanges, TextsBySchoolLeaveOutRangesWithoutOne) {
  const auto ranges = parse_address_ranges(
      "10.78.0.0/24 第一中学\n10.79.0.9\n10.80.0.10-10.80.0.20, 第二中学\n10.81.0.0/30 第一中学\n");
  ASSERT_TRUE(ranges.problems.empty());
  const auto by_school = range_texts_by_school(ranges.ranges);
  ASSERT_EQ(by_school.size(), 2u);
  EXPECT_EQ(by_school[0].first, "第一中学");
  EXPECT_EQ(by_school[0].second, "10.78.0.0/24 第一中学\n10.81.0.0/30 第一中学\n");
  EXPECT_EQ(by_school[1].second, "10.80.0.10-10.80.0.20 第二中学\n");
  EXPECT_EQ(parse_address_ranges(by_school[0].second).ranges.size(), 2u);
}

}  // namespace
