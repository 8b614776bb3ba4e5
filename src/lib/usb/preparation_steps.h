#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The adb tool's commands that prepare a terminal attached by USB, shared by the main
// window's buttons and the one-step preparation: each step's commands and its failure
// text, whoever runs it.

// Runs the adb tool with these arguments (after its path): (0, output) or (-1, error
// text), as _getstatusoutput says.
using AdbRun = std::function<std::pair<int, std::string>(const std::vector<std::string>&)>;

// What a step says when no terminal is chosen.
inline constexpr const char* NO_TARGET = "未连接至设备，请刷新并重新选择当前连接设备";

inline constexpr const char* BROADCAST_PACKAGE = "qvbs";  // its name in the catalogue
inline constexpr const char* BROADCAST_ANDROID_PACKAGE = "net.kestrum.qvbs";
inline constexpr const char* BROADCAST_SERVICE = "net.kestrum.qvbs/.MDNSService";
inline constexpr const char* NETWORK_ADB_PORT = "5555";

// Removes a local file; throws with the reason ("无法删除…") when it cannot.
void remove_local_file(const std::string& path);

// Whether a start or settings command failed: the tool did, or the terminal's answer
// mentions an error in any letter case (am itself exits with 0 either way).
bool reports_error(const std::pair<int, std::string>& result);

// Network ADB on the terminal `serial`: root, remount, the properties pulled, the port's
// property added once, pushed back, reboot (an empty serial fails with NO_TARGET). (0, "") or (-1,
// the failing step's text, "adb remount（ …）"). Throws when the local copy cannot be written or
// removed. The copy is properties_copy(serial), which stays only when it could not be pushed back.
std::pair<int, std::string> open_remote_adb(const AdbRun& adb, const std::string& serial);
std::filesystem::path properties_copy(const std::string& serial);

// `adb install` of the local package `file` on `serial`, judged by the terminal's answer
// as well as the tool's status: an adb that exits 0 while pm answered "Failure […]" (as
// older ones do) has installed nothing. (0, output), or (-1, "安装[<file>]失败：adb install
// <the answer's reason>").
std::pair<int, std::string> install_package(const AdbRun& adb, const std::string& serial,
                                            const std::string& file);

// The broadcast service's foreground start, and the plain start when that fails: the
// result of the last.
std::pair<int, std::string> start_broadcast_service(const AdbRun& adb, const std::string& serial);

// Whether `adb devices` output lists `address` (alone or with network ADB's port) as a
// usable terminal.
bool lists_address(const std::string& devices, const std::string& address);

// What the terminal says of itself, for finding steps already done.
// Network ADB's port property as the running system has it ("getprop").
bool network_adb_enabled(const AdbRun& adb, const std::string& serial);
// The broadcast service's package is installed ("pm list packages").
bool broadcast_service_installed(const AdbRun& adb, const std::string& serial);
// The broadcast service runs ("dumpsys activity services").
bool broadcast_service_running(const AdbRun& adb, const std::string& serial);
// The IPv4 addresses but loopback in the output of "ip addr show" (also with -o) or
// ifconfig.
std::vector<std::string> ipv4_addresses(const std::string& ip_addr_output);
// The terminal's IPv4 addresses: what "ip addr show" lists (ifconfig's where there is no
// ip), and the address of a serial number "A.B.C.D:PORT"; none when nothing tells.
std::vector<std::string> terminal_addresses(const AdbRun& adb, const std::string& serial);
