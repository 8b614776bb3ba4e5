#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "lib/diagnostics/diagnostic_bundle.h"
#include "lib/diagnostics/tool_log_lines.h"
#include "lib/discovery.h"
#include "support/temp_dir.h"

namespace {

using ::testing::ElementsAre;

// A bundle carries the tool's log lines about its own terminal, and about no other.
TEST(BundleLogLines, TheTerminalNamedAsAWholeWordOnly) {
  const std::string log =
      "a 10.0.0.1 connected\n"        // the address
      "b 10.0.0.12 connected\n"       // another address that begins with it
      "c 10.0.0.1.5 and 110.0.0.1\n"  // neither is the address
      "d ip=10.0.0.1, port=5555\n"    // followed by punctuation
      "e cmdb=C-1 done\n"             // the CMDB ID
      "f cmdb=C-10 done\n"            // another CMDB ID that begins with it
      "g cmdb=XC-1 and C-1_\n"        // run on at either end
      "h 0000000000770001 added\n"    // the identifier
      "i 00000000007700012 and A0000000000770001\n"
      "j about the end of a sentence: C-1.";
  EXPECT_THAT(log_lines_about(log, "10.0.0.1", "C-1", "0000000000770001"),
              ElementsAre("a 10.0.0.1 connected", "d ip=10.0.0.1, port=5555", "e cmdb=C-1 done",
                          "h 0000000000770001 added", "j about the end of a sentence: C-1."));
  // an empty CMDB ID or identifier names nothing; the last lines are kept
  EXPECT_THAT(log_lines_about(log, "10.0.0.1", "", "", 1), ElementsAre("d ip=10.0.0.1, port=5555"));
}

std::string table_line(const std::vector<std::pair<std::string, std::string>>& terminals,
                       const std::string& version = "1.0") {
  ServiceTable table;
  for (const auto& [uuid, ip] : terminals) {
    DiscoveryServiceInfo::Fields fields{ip,      8800,     "S1", "C-" + uuid.substr(14),
                                        version, "hik {}", uuid};
    table.put(DiscoveryServiceInfo(fields));
  }
  return "2027-01-04 08:00:00,000 - INFO - " + table.text();
}

// The table's lines name every terminal: a bundle takes only its terminal's entry from
// them, and only when that entry changed.
TEST(BundleLogLines, FromTheTableOnlyTheTerminalsOwnEntryWhenItChanged) {
  const std::vector<std::pair<std::string, std::string>> school = {
      {"00000000000000a1", "10.0.0.11"},
      {"00000000000000a2", "10.0.0.1"},
      {"00000000000000a3", "10.0.0.13"}};
  const std::string log = table_line(school) + "\n" + table_line(school) + "\n" +
                          table_line({school[0], school[2]}) + "\n" + table_line(school, "2.0") +
                          "\n";
  const auto lines = log_lines_about(log, "10.0.0.1", "C-a2", "00000000000000a2");
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], table_line({school[1]}));
  EXPECT_EQ(lines[1], table_line({school[1]}, "2.0"));
  for (const auto& line : lines) {
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("00000000000000a1")));
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("10.0.0.13")));
  }
}

// The newest lines are kept within both bounds; a file is read line by line, lines that
// cross the reader's chunks whole.
TEST(BundleLogLines, TheNewestLinesWithinTheBoundsFromAFileOfAnySize) {
  ToolLogLines few("10.0.0.1", "", "", 3, 1000);
  for (int i = 0; i < 10; ++i)
    few.offer("line " + std::to_string(i) + " 10.0.0.1");
  EXPECT_THAT(few.lines(), ElementsAre("line 7 10.0.0.1", "line 8 10.0.0.1", "line 9 10.0.0.1"));
  EXPECT_TRUE(few.cut());
  ToolLogLines small("10.0.0.1", "", "", 100, 40);
  for (int i = 0; i < 10; ++i)
    small.offer("line " + std::to_string(i) + " 10.0.0.1");  // 16 bytes and its end
  EXPECT_THAT(small.lines(), ElementsAre("line 8 10.0.0.1", "line 9 10.0.0.1"));
  ToolLogLines roomy("10.0.0.1", "", "", 100, 1000);
  roomy.offer("only 10.0.0.1");
  EXPECT_FALSE(roomy.cut());

  TempDir dir;
  const auto path = dir.path() / "log.txt";
  std::string text;
  for (int i = 0; text.size() < 3 * 1024 * 1024; ++i)
    text += (i % 997 == 0 ? "about 10.0.0.1 number " : "other 10.0.0.2 number ") +
            std::to_string(i) + std::string(static_cast<std::size_t>(i % 300), 'x') + "\n";
  text += "last 10.0.0.1 without a line end";
  std::ofstream(path, std::ios::binary) << text;
  ToolLogLines read("10.0.0.1", "", "", 2000, 1 << 20);
  ASSERT_TRUE(read.read(path));
  EXPECT_EQ(read.lines(), log_lines_about(text, "10.0.0.1", "", "", 2000, 1 << 20));
  EXPECT_EQ(read.lines().back(), "last 10.0.0.1 without a line end");
  EXPECT_GT(read.lines().size(), 10u);
  EXPECT_FALSE(ToolLogLines("10.0.0.1", "", "", 1, 1).read(dir.path() / "missing.txt"));
}

// The tool's files keep the bundle within its bound: the newest log lines that fit, and
// errors.txt says so.
TEST(BundleLogLines, TheToolsFilesKeepTheBundleWithinItsBound) {
  DiagnosticContext context;
  context.name = "C-1";
  context.journal_csv = "时间,操作\n";
  for (int i = 0; i < 100; ++i)
    context.tool_log.push_back("line " + std::to_string(i) + " about 10.0.0.1 " +
                               std::string(80, 'x'));
  DiagnosticLimits limits;
  limits.max_total = 4096;
  std::vector<BundleFile> files{{"getprop.txt", std::string(2000, 'p'), "系统属性"}};
  DiagnosticSummary summary;
  add_tool_files(context, 0, files, summary, limits);
  std::size_t total = 0;
  std::string log;
  for (const auto& file : files) {
    if (file.name != "README.txt" && file.name != "errors.txt")
      total += file.content.size();
    if (file.name == "tool-log.txt")
      log = file.content;
  }
  EXPECT_LE(total, limits.max_total);
  EXPECT_THAT(log, ::testing::HasSubstr("line 99 "));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("line 70 ")));
  EXPECT_THAT(log, ::testing::StartsWith("line "));
  ASSERT_EQ(summary.missing.size(), 1u);
  EXPECT_THAT(summary.missing[0], ::testing::HasSubstr("tool-log.txt：只收集了关于该设备的最近"));
}

}  // namespace
