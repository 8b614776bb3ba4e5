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

// An interrupt ends the run in order whatever is open: nothing, the "环境错误" box that
// the first refresh opens inside the window's construction, or the same box opened
// later by pressing "刷新". The real program on a desktop of its own, its widgets found
// and pressed through the accessibility tree.
//
// Under ThreadSanitizer the accessibility bridge (libdbus and GLib, which the sanitizer
// cannot see into) does not come up reliably: there the program runs on the offscreen
// platform, the box is known to be open once the adb tool has run, and the case of the
// box opened later, which needs a button pressed, is left to the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool ON_DESKTOP = false;
#else
constexpr bool ON_DESKTOP = true;
#endif

struct InterruptCase {
  const char* name;
  const char* signal;
  const char* box;  // "none", "start-up" or "later"
};

class InterruptEndsTheRun : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptEndsTheRun, WithGuiStoppedLast) {
  const InterruptCase& c = GetParam();
  const std::string box = c.box;
  if (!ON_DESKTOP && box == "later")
    GTEST_SKIP() << "needs the accessibility bridge, which ThreadSanitizer builds leave out";
  TempDir cwd;
  std::filesystem::create_directories(cwd / "tool" / "linux");
  // an adb tool that answers, or one that fails (the box); "later" swaps the first for
  // the second once the window is up
  const std::string good = "#!/bin/sh\ntouch adb-ran\necho 'List of devices attached'\n";
  const std::string bad = "#!/bin/sh\ntouch adb-ran\necho 'adb: broken' >&2\nexit 1\n";
  write_file(cwd / "tool" / "linux" / "adb", box == "start-up" ? bad : good);
  write_file(cwd / "broken-adb", bad);
  std::filesystem::permissions(cwd / "tool" / "linux" / "adb", std::filesystem::perms::owner_all);
  std::filesystem::permissions(cwd / "broken-adb", std::filesystem::perms::owner_all);
  const std::string atspi = (source_dir() / "tests" / "e2e" / "atspi.py").string();
  std::string steps = "'" + atspi + "' wait '*' 校园设备管理 || exit 1; ";
  if (!ON_DESKTOP) {
    steps = "for i in $(seq 300); do [ -e adb-ran ] && break; sleep 0.1; done; sleep 2; ";
  } else if (box == "start-up") {
    steps += "'" + atspi + "' wait alert 环境错误 || exit 1; ";
  } else if (box == "later") {
    steps += "cp broken-adb tool/linux/adb; '" + atspi + "' press 'push button' 刷新 || exit 1; '" +
             atspi + "' wait alert 环境错误 || exit 1; ";
  }
  const std::string tool = (build_dir() / "campus-device-manager").string();
  write_file(cwd / "scenario.sh",
             "'" + tool + "' >stdout.txt 2>stderr.txt </dev/null & pid=$!\n" + steps + "kill -" +
                 c.signal + " $pid\n" +
                 "for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
                 "kill -9 $pid 2>/dev/null && echo killed > status && exit\n"
                 "wait $pid; echo $? > status\n");
  run("cd '" + cwd.path().string() + "' && timeout 60 " +
      (ON_DESKTOP ? "'" + (source_dir() / "tests" / "e2e" / "with-desktop").string() + "'"
                  : std::string("env QT_QPA_PLATFORM=offscreen")) +
      " sh scenario.sh >scenario.out 2>&1");
  EXPECT_EQ(read_file(cwd / "status"), "0\n")
      << read_file(cwd / "scenario.out") << read_file(cwd / "stderr.txt");
  EXPECT_EQ(read_file(cwd / "stdout.txt"), "") << "an interrupt is no failure";
  const auto lines = lines_of(read_file(cwd / "log.txt"));
  ASSERT_GE(lines.size(), 3u) << read_file(cwd / "log.txt");
  EXPECT_EQ(lines.front(), "T - INFO - GUI Started");
  // the server was stopped: the wake datagram reached the receive loop
  EXPECT_THAT(lines, ::testing::Contains("T - INFO - receive message: b''"));
  EXPECT_EQ(lines.back(), "T - INFO - GUI Stopped");
}

INSTANTIATE_TEST_SUITE_P(
    EntryPoint, InterruptEndsTheRun,
    ::testing::Values(InterruptCase{"IntWithTheWindowOnly", "INT", "none"},
                      InterruptCase{"TermWithTheWindowOnly", "TERM", "none"},
                      InterruptCase{"IntDuringTheStartUpBox", "INT", "start-up"},
                      InterruptCase{"TermDuringTheStartUpBox", "TERM", "start-up"},
                      InterruptCase{"IntDuringABoxOpenedLater", "INT", "later"},
                      InterruptCase{"TermDuringABoxOpenedLater", "TERM", "later"}),
    [](const auto& info) { return std::string(info.param.name); });

// A display that cannot be opened ends the start like a missing one: the reason on the
// standard output, then the orderly shutdown (Qt would abort the process).
struct DisplayCase {
  const char* name;
  const char* environment;
  const char* printed;
};

class UnreachableDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(UnreachableDisplay, IsReportedAndTheShutdownRuns) {
  const DisplayCase& c = GetParam();
  TempDir cwd;
  const std::string tool = (build_dir() / "campus-device-manager").string();
  const int status = run("cd '" + cwd.path().string() +
                         "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                         "XDG_RUNTIME_DIR=/nonexistent " + c.environment + " timeout 20 '" + tool +
                         "' 2>stderr.txt >stdout.txt </dev/null");
  EXPECT_EQ(status, 0) << read_file(cwd / "stderr.txt");
  auto lines = lines_of(read_file(cwd / "log.txt"));
  std::erase(lines, "T - INFO - receive message: b''");  // see StartsAndStopsInOrder
  EXPECT_THAT(lines, ElementsAre("T - INFO - GUI Started", "T - INFO - GUI Stopped"));
  EXPECT_EQ(read_file(cwd / "stdout.txt"), std::string(c.printed) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    EntryPoint, UnreachableDisplay,
    ::testing::Values(
        DisplayCase{"NoXServer", "DISPLAY=:99",
                    "无法打开窗口：无法连接图形显示（DISPLAY=:99：连接被拒绝或显示服务未运行）"},
        DisplayCase{"NoXServerOnTheXPlatform", "QT_QPA_PLATFORM=xcb DISPLAY=:99",
                    "无法打开窗口：无法连接图形显示（DISPLAY=:99：连接被拒绝或显示服务未运行）"},
        DisplayCase{"DisplayNameThatIsNone", "DISPLAY=nonsense",
                    "无法打开窗口：无法连接图形显示（DISPLAY=nonsense：显示名称无效）"},
        DisplayCase{"NoWaylandCompositor", "WAYLAND_DISPLAY=wayland-9",
                    "无法打开窗口：无法连接图形显示（WAYLAND_DISPLAY=wayland-9：No such file or "
                    "directory）"},
        DisplayCase{"NeitherOfTwo", "DISPLAY=:99 WAYLAND_DISPLAY=wayland-9",
                    "无法打开窗口：无法连接图形显示（DISPLAY=:99：连接被拒绝或显示服务未运行；"
                    "WAYLAND_DISPLAY=wayland-9：No such file or directory）"},
        DisplayCase{"WaylandAskedForButOnlyXSet", "QT_QPA_PLATFORM=wayland DISPLAY=:99",
                    "无法打开窗口：没有可用的图形显示（DISPLAY和WAYLAND_DISPLAY均未设置）"}),
    [](const auto& info) { return std::string(info.param.name); });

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
