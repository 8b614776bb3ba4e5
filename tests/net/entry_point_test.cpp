// The tool as a whole process: what it writes when it starts and stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>

#include "support/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::filesystem::path build_dir() {
  return std::getenv("CAMPUS_BUILD_DIR");
}
std::filesystem::path source_dir() {
  return std::getenv("CAMPUS_SOURCE_DIR");
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::regex_replace(
        line, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - )"), "T - "));
  }
  return lines;
}

TEST(EntryPoint, StartsAndStopsInOrder) {
  TempDir cwd;
  write_file(cwd / "log.txt", "left over from an earlier run\n");
  const std::string tool = (build_dir() / "campus-device-manager").string();
  // without a display the window cannot open: the reason is printed and the shutdown
  // runs all the same
  ASSERT_EQ(run("cd '" + cwd.path().string() +
                "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + tool +
                "' 2>stderr.txt >stdout.txt </dev/null"),
            0);
  // The wake datagram of the shutdown (or the end marker) reaches the receive loop,
  // unless the stop came before the loop first waited: with no window between start and
  // stop that is a matter of microseconds.
  auto lines = lines_of(read_file(cwd / "log.txt"));
  std::erase(lines, "T - INFO - receive message: b''");
  EXPECT_THAT(lines, ElementsAre("T - INFO - GUI Started", "T - INFO - GUI Stopped"));
  EXPECT_EQ(read_file(cwd / "log.txt"), read_file(cwd / "stderr.txt"));
  EXPECT_EQ(read_file(cwd / "stdout.txt"),
            "无法打开窗口：没有可用的图形显示（DISPLAY和WAYLAND_DISPLAY均未设置）\n");
}

TEST(EntryPoint, AnInterruptEndsTheWindowAndTheShutdownFollows) {
  TempDir cwd;
  std::filesystem::create_directories(cwd / "tool" / "linux");
  // the first refresh of the target selector runs inside the window's construction,
  // after the interrupt handling is in place
  write_file(cwd / "tool" / "linux" / "adb",
             "#!/bin/sh\ntouch refreshed\necho 'List of devices attached'\n");
  std::filesystem::permissions(cwd / "tool" / "linux" / "adb", std::filesystem::perms::owner_all);
  const std::string tool = (build_dir() / "campus-device-manager").string();
  const std::string script = "cd '" + cwd.path().string() +
                             "' || exit; QT_QPA_PLATFORM=offscreen '" + tool +
                             "' >stdout.txt 2>stderr.txt </dev/null & pid=$!; " +
                             "for i in $(seq 200); do [ -e refreshed ] && break; sleep 0.05; done; "
                             "sleep 0.5; kill -INT $pid; wait $pid; echo $? > status";
  run(script);
  EXPECT_EQ(read_file(cwd / "status"), "0\n") << read_file(cwd / "stderr.txt");
  EXPECT_EQ(read_file(cwd / "stdout.txt"), "") << "an interrupt is no failure";
  auto lines = lines_of(read_file(cwd / "log.txt"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "T - INFO - GUI Started");
  EXPECT_EQ(lines.back(), "T - INFO - GUI Stopped");
}

TEST(EntryPoint, ShutdownEndsWithoutARouteForTheWakeBroadcast) {
  TempDir cwd;
  const std::string tool = (build_dir() / "campus-device-manager").string();
  const std::string netns = (source_dir() / "scripts" / "in-netns").string();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run("cd '" + cwd.path().string() + "' && timeout 20 '" + netns + "' --no-route '" +
                tool + "' 2>/dev/null </dev/null"),
            0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  auto lines = lines_of(read_file(cwd / "log.txt"));
  std::erase(lines, "T - INFO - receive message: b''");  // the end marker, as above
  EXPECT_THAT(lines, ElementsAre("T - INFO - GUI Started",
                                 "T - ERROR - UDPTransport::close: wake datagram not sent: "
                                 "Network is unreachable",
                                 "T - INFO - GUI Stopped"));
}

TEST(EntryPoint, PortTakenByAnotherProgramWithoutReuseEndsTheStart) {
  TempDir cwd;
  const std::string tool = (build_dir() / "campus-device-manager").string();
  // a listener that does not share the port
  const std::string blocker =
      "/usr/bin/python3 -c \"import socket,time; s=socket.socket(socket.AF_INET, "
      "socket.SOCK_DGRAM); s.bind(('0.0.0.0', 8800)); time.sleep(10)\" & sleep 0.5; ";
  run("cd '" + cwd.path().string() + "'; " + blocker + "timeout 20 '" + tool +
      "' 2>/dev/null </dev/null; echo $? > status; kill $!");
  EXPECT_EQ(read_file(cwd / "status"), "1\n");
  const auto lines = lines_of(read_file(cwd / "log.txt"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0],
              ::testing::StartsWith("T - ERROR - 启动失败: bind: Address already in use"));
}

TEST(EntryPoint, NoAddressOtherThanLoopbackEndsTheStartWithAReason) {
  TempDir cwd;
  const std::string tool = (build_dir() / "campus-device-manager").string();
  const std::string netns = (source_dir() / "scripts" / "in-netns").string();
  EXPECT_EQ(run("cd '" + cwd.path().string() + "' && '" + netns + "' --lo-only '" + tool +
                "' 2>stderr.txt </dev/null"),
            1);
  const std::string log = read_file(cwd / "log.txt");
  EXPECT_THAT(lines_of(log),
              ElementsAre("T - ERROR - 启动失败: no IPv4 address other than 127.0.0.1"));
  EXPECT_EQ(log, read_file(cwd / "stderr.txt"));
}

}  // namespace
