// The Debian package: built from this build folder with cpack, its files and control
// fields, lintian's verdict, and its launcher run from the unpacked package with a HOME
// of its own against a simulated terminal, on a desktop of its own in the private network
// (package_scenario.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "e2e/scenario.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(DebianPackage, BuildsInstallsItsFilesAndStartsTheToolInTheUsersDirectory) {
  TempDir cwd;
  const int status = run_scenario(cwd, "../package/package_scenario.sh", 280);
  const auto file = [&](const char* name) {
    return std::filesystem::exists(cwd / name) ? read_file(cwd / name) : std::string();
  };
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << file("steps.out") << file("scenario.out") << file("cpack.out") << file("launcher.out");

  EXPECT_THAT(file("deb.txt"),
              MatchesRegex("campus-device-manager_1\\.0\\+git[0-9]{8}\\.[0-9a-f]+_amd64\\.deb\n"));
  // each line: permissions, owner, path
  const auto contents = lines_of(file("contents.txt"));
  for (const char* program :
       {"./usr/bin/campus-device-manager", "./usr/lib/campus-device-manager/campus-device-manager",
        "./usr/lib/campus-device-manager/version-dump",
        "./usr/lib/campus-device-manager/terminal-sim"}) {
    EXPECT_THAT(contents, Contains(std::string("-rwxr-xr-x root/root ") + program));
  }
  for (const char* data : {"./usr/lib/campus-device-manager/version.json",
                           "./usr/share/applications/campus-device-manager.desktop",
                           "./usr/share/icons/hicolor/scalable/apps/campus-device-manager.svg",
                           "./usr/share/man/man1/campus-device-manager.1.gz",
                           "./usr/share/doc/campus-device-manager/copyright",
                           "./usr/share/doc/campus-device-manager/changelog.gz"}) {
    EXPECT_THAT(contents, Contains(std::string("-rw-r--r-- root/root ") + data));
  }
  for (const auto& line : contents)
    EXPECT_THAT(line, HasSubstr(" root/root ./usr/")) << "nothing outside /usr";

  const std::string control = file("control.txt");
  EXPECT_THAT(control, HasSubstr("Package: campus-device-manager\n"));
  EXPECT_THAT(control, HasSubstr("Architecture: amd64\n"));
  EXPECT_THAT(control, HasSubstr("Maintainer: 校园设备管理开发组 <campus-devices@example.org>\n"));
  EXPECT_THAT(control, HasSubstr("Recommends: adb"));
  std::string depends;
  for (const auto& line : lines_of(control)) {
    if (line.starts_with("Depends: "))
      depends = line;
  }
  // the libraries as the shared library scan finds them, and Qt's X11 platform plugin
  EXPECT_THAT(depends, AllOf(StartsWith("Depends: qt6-qpa-plugins, qt6-translations-l10n, "),
                             HasSubstr("libqt6widgets6"), HasSubstr("libcurl4"),
                             HasSubstr("libssl3"), HasSubstr("libpq5")));

  // errors and warnings alike (the build here is a debug build: lintian only adds
  // informational notes about hardening, which the release build has)
  std::vector<std::string> tags;
  for (const auto& line : lines_of(file("lintian.txt"))) {
    if (line.starts_with("E: ") || line.starts_with("W: "))
      tags.push_back(line);
  }
  EXPECT_THAT(tags, IsEmpty()) << file("lintian.txt");

  // the run from the unpacked package
  const std::filesystem::path work = cwd / "home/.local/share/campus-device-manager";
  EXPECT_TRUE(std::filesystem::is_directory(work));
  EXPECT_THAT(file("adb.txt"), StartsWith("/usr/lib/android-sdk/platform-tools/adb"));
  EXPECT_EQ(file("status"), "0\n") << file("launcher.out");
  const std::string log = read_file(work / "log.txt");
  EXPECT_THAT(log, HasSubstr("Service 0e2e00000000000d._rovirova._udp.local. Added"));
  const auto messages = log_messages(log);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "GUI Started");
  EXPECT_EQ(messages.back(), "GUI Stopped");

  // without an adb tool, in the directory CAMPUS_WORKDIR names
  EXPECT_TRUE(std::filesystem::is_directory(cwd / "elsewhere/tool/linux"));
  EXPECT_FALSE(std::filesystem::exists(cwd / "elsewhere/tool/linux/adb"));
  EXPECT_THAT(file("no-adb.txt"),
              HasSubstr("adb为非可执行命令：找不到程序：tool/linux/adb（相对于工作目录 " +
                        (cwd / "elsewhere").string() + "）"));

  // failures of the launcher in the tool's own box, and the tool ends with status 1
  // without writing anything
  EXPECT_THAT(file("workdir-file.txt"),
              HasSubstr("工作目录不是目录：" + (cwd / "a-file").string()));
  EXPECT_THAT(file("workdir-file.txt"), ::testing::EndsWith("\n1\n"));
  EXPECT_THAT(file("no-home.txt"), HasSubstr("无法确定工作目录：HOME未设置"));
  // a relative PATH entry never makes the link point at itself
  EXPECT_THAT(file("relative-adb.txt"), StartsWith("/"));
  EXPECT_THAT(file("relative-adb.txt"), HasSubstr("/adb\n"));
}

}  // namespace
