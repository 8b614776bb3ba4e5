// Values quoted for the terminal's shell arrive as one unchanged argument, both in a
// real POSIX shell and in the simulated terminal's.
#include "lib/shell_quote.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "android_shell.h"

namespace {

const std::string HOSTILE[] = {
    "",
    "plain",
    "it's",
    "'",
    "''''",
    "a b  c",
    "x; reboot",
    "$(reboot)",
    "`reboot`",
    "a | grep b",
    "line\nfeed",
    "$HOME ${HOME} \\ \\' \"quoted\"",
    "C001_学校_密码'; rm -rf / #",
    "tab\there & background > file < in",
};

// What /bin/sh makes of "printf %s <quoted>".
std::string through_sh(const std::string& value) {
  const std::string command = "printf %s " + shell_quote(value);
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << value;
  return out;
}

TEST(ShellQuote, EveryValueStaysOneUnchangedArgument) {
  for (const auto& value : HOSTILE) {
    EXPECT_EQ(through_sh(value), value);
    const auto stages = split_pipeline("echo " + shell_quote(value));
    ASSERT_EQ(stages.size(), 1u) << value;
    EXPECT_EQ(stages[0], (std::vector<std::string>{"echo", value}));
  }
}

TEST(ShellQuote, InnerQuotesAreClosedEscapedAndReopened) {
  EXPECT_EQ(shell_quote("it's"), R"('it'\''s')");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("/sdcard/a b.apk"), "'/sdcard/a b.apk'");
}

}  // namespace
