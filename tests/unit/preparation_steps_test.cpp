// What the USB preparation reads from a terminal's answers to find the steps done before:
// the answers as Android words them, and near misses that must not count.
#include "lib/usb/preparation_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The adb tool as a table of shell commands and their answers; anything else fails.
AdbRun answering(std::map<std::string, std::pair<int, std::string>> answers) {
  return [answers = std::move(answers)](const std::vector<std::string>& arguments) {
    if (arguments.size() == 4 && arguments[2] == "shell") {
      if (const auto found = answers.find(arguments[3]); found != answers.end())
        return found->second;
    }
    return std::pair<int, std::string>{-1, "error: device offline"};
  };
}

TEST(PreparationSteps, AddressesFromIpAddr) {
  struct Case {
    const char* what;
    std::string output;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"loopback only", "1: lo: <LOOPBACK,UP>\n    inet 127.0.0.1/8 scope host lo\n", {}},
      {"Ethernet and Wi-Fi, IPv6 beside",
       "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n    inet 127.0.0.1/8 scope host lo\n"
       "    inet6 ::1/128 scope host\n"
       "3: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500\n"
       "    link/ether 00:1a:2b:3c:4d:5e brd ff:ff:ff:ff:ff:ff\n"
       "    inet 192.168.8.23/24 brd 192.168.8.255 scope global eth0\n"
       "    inet6 fe80::21a:2bff:fe3c:4d5e/64 scope link\n"
       "5: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500\n"
       "    inet 10.20.0.7/16 brd 10.20.255.255 scope global wlan0\n",
       {"192.168.8.23", "10.20.0.7"}},
      {"one line per address (-o), CR LF",
       "1: lo    inet 127.0.0.1/8 scope host lo\\       valid_lft forever\r\n"
       "3: eth0    inet 172.16.4.9/22 brd 172.16.7.255 scope global eth0\\       valid_lft "
       "forever\r\n",
       {"172.16.4.9"}},
      {"ifconfig, older and newer form",
       "eth0      Link encap:Ethernet  HWaddr 00:1a:2b:3c:4d:5e\n"
       "          inet addr:192.168.8.23  Bcast:192.168.8.255  Mask:255.255.255.0\n"
       "lo        Link encap:Local Loopback\n          inet addr:127.0.0.1  Mask:255.0.0.0\n"
       "wlan0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
       "        inet 10.20.0.7  netmask 255.255.0.0  broadcast 10.20.255.255\n",
       {"192.168.8.23", "10.20.0.7"}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ipv4_addresses(c.output), c.addresses) << c.what;
}

// An install is judged by what pm answered, not only by the adb tool's status.
TEST(PreparationSteps, AnInstallIsWhatTheTerminalAnswers) {
  struct Case {
    const char* what;
    std::pair<int, std::string> answer;
    std::pair<int, std::string> expected;
  };
  const std::string failed = "安装[qvbs.apk]失败：adb install ";
  const Case cases[] = {
      {"streamed",
       {0, "Performing Streamed Install\nSuccess\n"},
       {0, "Performing Streamed Install\nSuccess\n"}},
      {"pushed first",
       {0, "qvbs.apk: 1 file pushed.\r\n\tpkg: /data/local/tmp/qvbs.apk\r\nSuccess\r\n"},
       {0, "qvbs.apk: 1 file pushed.\r\n\tpkg: /data/local/tmp/qvbs.apk\r\nSuccess\r\n"}},
      {"an old adb that exits 0",
       {0, "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n"},
       {-1, failed + "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]"}},
      {"a newer one",
       {0,
        "Performing Streamed Install\nadb: failed to install /x/qvbs.apk: Failure "
        "[INSTALL_FAILED_VERSION_DOWNGRADE]\n"},
       {-1,
        failed + "adb: failed to install /x/qvbs.apk: Failure [INSTALL_FAILED_VERSION_DOWNGRADE]"}},
      {"no verdict", {0, ""}, {-1, failed + "（终端未回答Success）"}},
      {"the tool failed", {-1, "error: device offline"}, {-1, failed + "error: device offline"}},
  };
  for (const auto& c : cases) {
    const AdbRun adb = [&](const std::vector<std::string>& arguments) {
      EXPECT_EQ(arguments, (std::vector<std::string>{"-s", "R58", "install", "/x/qvbs.apk"}));
      return c.answer;
    };
    EXPECT_EQ(install_package(adb, "R58", "/x/qvbs.apk"), c.expected) << c.what;
  }
}

TEST(PreparationSteps, StepsFoundDoneOnlyWhenTheTerminalSaysSoExactly) {
  const std::string serial = "R58N12ABC";
  const std::string port = "getprop service.adb.tcp.port";
  const std::string packages = "pm list packages net.kestrum.qvbs";
  const std::string services = "dumpsys activity services net.kestrum.qvbs";
  const std::string running =
      "ACTIVITY MANAGER SERVICES (dumpsys activity services)\n  User 0 active services:\n"
      "  * ServiceRecord{5f3a2c1 u0 net.kestrum.qvbs/.MDNSService}\n";
  struct Case {
    const char* what;
    std::map<std::string, std::pair<int, std::string>> answers;
    bool enabled, installed, runs;
  };
  const Case cases[] = {
      {"a new terminal",
       {{port, {0, "\n"}},
        {packages, {0, ""}},
        {services, {0, "ACTIVITY MANAGER SERVICES (dumpsys activity services)\n  (nothing)\n"}}},
       false,
       false,
       false},
      {"prepared",
       {{port, {0, "5555\r\n"}},
        {packages, {0, "package:net.kestrum.qvbs\n"}},
        {services, {0, running}}},
       true,
       true,
       true},
      {"another port, a package of a similar name, another service of the package",
       {{port, {0, "55555\n"}},
        {packages, {0, "package:net.kestrum.qvbs.helper\n"}},
        {services, {0, "  * ServiceRecord{1 u0 net.kestrum.qvbs/.MDNSServiceHelper}\n"}}},
       false,
       false,
       false},
      {"the terminal gone", {}, false, false, false},
  };
  for (const auto& c : cases) {
    const AdbRun adb = answering(c.answers);
    EXPECT_EQ(network_adb_enabled(adb, serial), c.enabled) << c.what;
    EXPECT_EQ(broadcast_service_installed(adb, serial), c.installed) << c.what;
    EXPECT_EQ(broadcast_service_running(adb, serial), c.runs) << c.what;
  }
}

TEST(PreparationSteps, ATerminalsAddresses) {
  const std::string eth = "    inet 192.168.8.23/24 brd 192.168.8.255 scope global eth0\n";
  struct Case {
    const char* what;
    std::string serial;
    std::map<std::string, std::pair<int, std::string>> answers;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"ip", "R58N12ABC", {{"ip addr show", {0, eth}}}, {"192.168.8.23"}},
      {"no ip: ifconfig",
       "R58N12ABC",
       {{"ip addr show", {0, "/system/bin/sh: ip: not found\n"}},
        {"ifconfig", {0, "          inet addr:192.168.8.23  Mask:255.255.255.0\n"}}},
       {"192.168.8.23"}},
      {"attached over the network, the same address",
       "192.168.8.23:5555",
       {{"ip addr show", {0, eth}}},
       {"192.168.8.23"}},
      {"attached over the network, nothing listed", "10.0.0.9:5555", {}, {"10.0.0.9"}},
      {"a serial number with a colon that is no address", "usb:1-1.2", {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(terminal_addresses(answering(c.answers), c.serial), c.addresses) << c.what;
}

TEST(PreparationSteps, AnAddressListedUsable) {
  const std::string devices =
      "List of devices attached\n10.0.0.5:5555\tdevice\n10.0.0.6:5555\toffline\n"
      "10.0.0.70\tdevice\n";
  EXPECT_TRUE(lists_address(devices, "10.0.0.5"));
  EXPECT_TRUE(lists_address(devices, "10.0.0.70"));
  EXPECT_FALSE(lists_address(devices, "10.0.0.6")) << "offline";
  EXPECT_FALSE(lists_address(devices, "10.0.0.7")) << "only a longer address is listed";
}

}  // namespace
