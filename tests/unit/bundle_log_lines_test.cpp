#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/diagnostics/diagnostic_bundle.h"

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

}  // namespace
