// The roster file: what each kind of line gives, and that no line that is not blank is
// ever dropped without a problem naming its line.
#include "lib/fleet/roster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> cmdb_ids(const Roster& roster) {
  std::vector<std::string> ids;
  for (const auto& entry : roster.entries)
    ids.push_back(entry.cmdb_id);
  return ids;
}

std::vector<std::string> problems(const Roster& roster) {
  std::vector<std::string> texts;
  for (const auto& problem : roster.problems)
    texts.push_back(problem.text);
  return texts;
}

TEST(Roster, ReadsTheFieldsByTheHeaderInEitherSeparatorAndEncodingMark) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"commas, LF", "CMDB ID,school,room,note\nC-1,S0001,101,窗边\nC-2,S0001,102,\n"},
      {"semicolons, CRLF, BOM",
       "\xEF\xBB\xBF"
       "cmdb_id;School;Room;Note\r\nC-1;S0001;101;窗边\r\nC-2;S0001;102;\r\n"},
      {"Chinese header, other order, an extra column, no final line end",
       "教室,CMDB编号,型号,学校,备注\n101,C-1,X1,S0001,窗边\n102,C-2,X1,S0001,"},
      {"quoted fields, blanks and blank lines",
       "\"CMDB ID\" , school , room , note\n\n  \"C-1\" , S0001 , \"101\" , \"窗边\"\n \n"
       "C-2,S0001,102,\n"},
  };
  for (const auto& c : cases) {
    const Roster roster = parse_roster(c.text);
    EXPECT_THAT(problems(roster), IsEmpty()) << c.what;
    ASSERT_EQ(roster.entries.size(), 2u) << c.what;
    EXPECT_EQ(roster.entries[0].cmdb_id, "C-1") << c.what;
    EXPECT_EQ(roster.entries[0].school, "S0001") << c.what;
    EXPECT_EQ(roster.entries[0].room, "101") << c.what;
    EXPECT_EQ(roster.entries[0].note, "窗边") << c.what;
    EXPECT_EQ(roster.entries[1].note, "") << c.what;
  }
}

TEST(Roster, QuotedFieldsHoldSeparatorsQuotesAndLineEnds) {
  const Roster roster = parse_roster(
      "cmdb,school,room,note\n"
      "C-1,S0001,\"101, 东楼\",\"他说\"\"别动\"\"\"\n"
      "C-2,S0001,102,\"两行\n备注\"\n"
      "C-3,S0001,103,\n");
  EXPECT_THAT(problems(roster), IsEmpty());
  ASSERT_EQ(roster.entries.size(), 3u);
  EXPECT_EQ(roster.entries[0].room, "101, 东楼");
  EXPECT_EQ(roster.entries[0].note, "他说\"别动\"");
  EXPECT_EQ(roster.entries[1].note, "两行\n备注");
  EXPECT_EQ(roster.entries[2].line, 5u) << "lines counted through the quoted line end";
}

TEST(Roster, BadLinesAreReportedWithTheirLineNumbers) {
  const Roster roster = parse_roster(
      "CMDB ID,school,room\n"  // 1
      "C-1,S0001,101\n"        // 2
      "C-2,S0001\n"            // 3 too few
      "C-3,S0001,103,extra\n"  // 4 too many
      ",S0001,105\n"           // 5 no CMDB ID
      "C-1,S0001,106\n"        // 6 again
      "C-7,S0001,\"107\"x\n"   // 7 text after the quote
      "\n"                     // 8 blank: nothing
      "C-9,S0001,109\n"        // 9
      "C-10,S0001,\"110\n");   // 10 quote never closed
  EXPECT_THAT(cmdb_ids(roster), ElementsAre("C-1", "C-9"));
  EXPECT_THAT(problems(roster),
              ElementsAre("第3行：应有3个字段，实有2个", "第4行：应有3个字段，实有4个",
                          "第5行：缺少CMDB ID", "第6行：CMDB ID C-1重复",
                          "第7行：引号外有多余的字符", "第10行：引号没有闭合"));
  EXPECT_EQ(roster.problems[0].line, 3u);
}

// A terminal that only a scan found has no CMDB ID yet: the roster may name it by its
// address instead (or as well).
TEST(Roster, AddressesNameTerminalsWithoutACmdbId) {
  const Roster roster = parse_roster(
      "IP地址,学校,教室,CMDB ID\n"  // 1
      "10.78.0.2,一中,201,\n"       // 2 an address alone
      "10.78.0.3,一中,202,C-3\n"    // 3 both
      ",一中,203,C-4\n"             // 4 a CMDB ID alone
      "10.78.0.2,一中,204,\n"       // 5 the address again
      "10.78.0.300,一中,205,\n"     // 6 no address
      ",一中,206,\n"                // 7 neither
      "10.78.0.7,一中,207,C-3\n"    // 8 the CMDB ID again
      "10.78.0.8,一中,208,C-8\n");  // 9
  EXPECT_THAT(cmdb_ids(roster), ElementsAre("", "C-3", "C-4", "C-8"));
  std::vector<std::string> addresses;
  for (const auto& entry : roster.entries)
    addresses.push_back(entry.address);
  EXPECT_THAT(addresses, ElementsAre("10.78.0.2", "10.78.0.3", "", "10.78.0.8"));
  EXPECT_THAT(problems(roster),
              ElementsAre("第5行：地址10.78.0.2重复", "第6行：地址“10.78.0.300”无效",
                          "第7行：缺少CMDB ID和地址", "第8行：CMDB ID C-3重复"));
  // an address column stands in for the CMDB ID column; without either the header is bad
  EXPECT_THAT(problems(parse_roster("address,school,room\n10.0.0.1,S,1\n")), IsEmpty());
  EXPECT_THAT(problems(parse_roster("school,room\nS,1\n")),
              ElementsAre("第1行：标题行缺少列：CMDB ID"));
}

TEST(Roster, AFileThatIsNoRosterSaysWhy) {
  struct Case {
    std::string text;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"", {"文件中没有标题行"}},
      {"\n \n", {"文件中没有标题行"}},
      {"CMDB ID,note\nC-1,x\n", {"第1行：标题行缺少列：学校、教室"}},
      {"C-1,S0001,101\n", {"第1行：标题行缺少列：CMDB ID、学校、教室"}},
      // which of the two would count is anybody's guess: refused
      {"CMDB ID,学校,教室,学校\nC-1,S1,101,S2\n", {"第1行：标题行中的列重复：学校"}},
      {"cmdb,school,room,cmdb_id,note,备注\n", {"第1行：标题行中的列重复：CMDB ID、备注"}},
      {"cmdb,school,room\nC-1,S\xff,101\n", {"文件不是UTF-8编码的文本"}},
  };
  for (const auto& c : cases) {
    const Roster roster = parse_roster(c.text);
    EXPECT_THAT(cmdb_ids(roster), IsEmpty()) << c.text;
    EXPECT_EQ(problems(roster), c.problems) << c.text;
  }
}

// Faults that would lose or mix terminals without a word: the lines after an unclosed
// quote, old Mac line ends, white space that is not ASCII.
TEST(Roster, NoLineIsLostOrMixedUp) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> ids;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"an unclosed quote: the lines after it are read",
       "cmdb,school,room\nC-1,S1,\"101\nC-2,S1,102\nC-3,S1,103\n",
       {"C-2", "C-3"},
       {"第2行：引号没有闭合"}},
      {"a quote closed lines later, then text: the lines between are read",
       "cmdb,school,room\nC-1,S1,\"101\nC-2,S1,102\nC-3,\"S1\",103\n",
       {"C-2", "C-3"},
       {"第2行：引号外有多余的字符"}},
      {"a record over two lines with a field too many: the second line is read",
       "cmdb,school,room\nC-1,S1,\"1\n01\",x\nC-2,S1,102\n",
       {"C-2"},
       {"第2行：应有3个字段，实有4个", "第3行：应有3个字段，实有2个"}},
      {"CR alone ends a line", "cmdb,school,room\rC-1,S1,101\rC-2,S1,102\r", {"C-1", "C-2"}, {}},
      {"CR, CR LF and LF mixed",
       "cmdb,school,room\r\nC-1,S1,101\rC-2,S1,102\nC-3,S1,103",
       {"C-1", "C-2", "C-3"},
       {}},
      {"no-break, ideographic and em spaces, a stray BOM",
       "cmdb,school,room\nC-1\u00a0,S1,101\n\u3000C-2,S1,102\nC-3\u2003\ufeff,S1,103\n"
       "C-1,S1,104\n",
       {"C-1", "C-2", "C-3"},
       {"第5行：CMDB ID C-1重复"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Roster roster = parse_roster(c.text);
    EXPECT_EQ(cmdb_ids(roster), c.ids);
    EXPECT_EQ(problems(roster), c.problems);
  }
}

// A roster is a school's: past the bound the whole file is refused, never cut short.
TEST(Roster, TooManyTerminalsAreRefusedWhole) {
  std::string text = "cmdb,school,room\n";
  for (std::size_t i = 0; i <= MAX_ROSTER_ENTRIES; ++i)
    text += "C-" + std::to_string(i) + ",S1,101\n";
  const Roster roster = parse_roster(text);
  EXPECT_TRUE(roster.too_large);
  EXPECT_THAT(roster.entries, IsEmpty());
  EXPECT_THAT(problems(roster), ElementsAre("名单中的设备超过50000台，未导入；请按学校分开名单"));
}

// A roster written out by school (for the shared record) reads back as it was:
// separators, quotes and line ends in fields, entries named by address alone.
TEST(Roster, WrittenBySchoolItReadsBackAsItWas) {
  const std::string text =
      "CMDB ID;学校;教室;备注;地址\n"
      "A1-1;第一中学;A101;\"靠窗, \"\"旧\"\"\nB\";\n"
      "C3-1;第二中学;C301;;\n"
      ";第一中学;A102;只开了ADB;10.78.0.7\n"
      "A1-3;第一中学;A103;-;\n";
  const Roster roster = parse_roster(text);
  ASSERT_THAT(roster.problems, IsEmpty());
  const auto by_school = roster_texts_by_school(roster);
  ASSERT_EQ(by_school.size(), 2u);
  EXPECT_EQ(by_school[0].first, "第一中学");
  EXPECT_EQ(by_school[1].first, "第二中学");
  const Roster first = parse_roster(by_school[0].second);
  ASSERT_THAT(first.problems, IsEmpty());
  ASSERT_EQ(first.entries.size(), 3u);
  for (std::size_t i = 0, j = 0; i < roster.entries.size(); ++i) {
    if (roster.entries[i].school != "第一中学")
      continue;
    RosterEntry expected = roster.entries[i];
    expected.line = first.entries[j].line;
    EXPECT_EQ(first.entries[j++], expected) << i;
  }
  EXPECT_EQ(parse_roster(by_school[1].second).entries.size(), 1u);
}

}  // namespace
