#include "lib/usb/preparation_steps.h"

#include <algorithm>
#include <asio/ip/address_v4.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "lib/adb/host_protocol.h"
#include "lib/ascii_text.h"
#include "lib/printable.h"
#include "lib/scratch_folder.h"

namespace {

constexpr const char* PROPERTIES_FILE = "build.prop";
constexpr const char* PORT_PROPERTY = "service.adb.tcp.port=5555";

std::string system_error_text() {
  return std::strerror(errno);
}

// Adds the network ADB port's property to the local copy of the terminal's properties,
// once: a copy that already holds it as a line is left as it is. The line feeds are the
// terminal's own on every system.
void add_port_property(const std::string& path) {
  std::string content;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in)
      throw std::runtime_error("无法读取" + path + "：" + system_error_text());
    std::ostringstream whole;
    whole << in.rdbuf();
    content = whole.str();
  }
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line == PORT_PROPERTY)
      return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << "\n" << PORT_PROPERTY << "\n";
  out.flush();
  if (!out)
    throw std::runtime_error("无法写入" + path + "：" + system_error_text());
}

// The output of a shell command on the terminal, or nothing when the tool failed.
std::optional<std::string> shell(const AdbRun& adb, const std::string& serial,
                                 const std::string& command) {
  auto [status, text] = adb({"-s", serial, "shell", command});
  if (status != 0)
    return std::nullopt;
  return std::move(text);
}

}  // namespace

void remove_local_file(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::remove(path, error) || error) {
    throw std::runtime_error("无法删除" + path + "：" +
                             (error ? error.message() : std::string("文件不存在")));
  }
}

bool reports_error(const std::pair<int, std::string>& result) {
  return result.first != 0 || ascii_lower(result.second).find("error") != std::string::npos;
}

std::filesystem::path properties_copy(const std::string& serial) {
  return std::filesystem::path(ScratchFolder::ROOT) / ("usb-" + plain_name(serial)) /
         PROPERTIES_FILE;
}

std::pair<int, std::string> open_remote_adb(const AdbRun& adb, const std::string& serial) {
  if (serial.empty())
    return {-1, NO_TARGET};
  // the copy of each terminal's properties in a folder of its own: two terminals (or two
  // windows) never mix their files, and nothing of the working directory is touched
  ScratchFolder folder("usb-" + serial, false);
  const std::string local = properties_copy(serial).string();
  const struct {
    std::vector<std::string> arguments;
    const char* failure;
  } before_store[] = {
      {{"-s", serial, "root"}, "adb root（ "},
      {{"-s", serial, "remount"}, "adb remount（ "},
      {{"-s", serial, "pull", "/system/build.prop", folder.path().string() + "/"}, "adb pull（ "},
  };
  for (const auto& step : before_store) {
    const auto [status, text] = adb(step.arguments);
    if (status != 0)
      return {-1, step.failure + text + "）"};
  }
  add_port_property(local);
  // a copy that could not be stored stays for the technician to look at
  if (const auto [status, text] = adb({"-s", serial, "push", local, "/system/"}); status != 0) {
    folder.keep();
    return {-1, "adb push（ " + text + "）"};
  }
  remove_local_file(local);
  if (const auto [status, text] = adb({"-s", serial, "reboot"}); status != 0)
    return {-1, "adb reboot（ " + text + "）"};
  return {0, ""};
}

std::pair<int, std::string> install_package(const AdbRun& adb, const std::string& serial,
                                            const std::string& file) {
  const auto [status, text] = adb({"-s", serial, "install", file});
  const auto failed = [&](const std::string& reason) {
    return std::pair<int, std::string>{
        -1,
        "安装[" + std::filesystem::path(file).filename().string() + "]失败：adb install " + reason};
  };
  if (status != 0)
    return failed(text);
  // pm's verdict is its last word: "Success", or "Failure [REASON]" (and adb's own
  // "adb: failed to install …" around it)
  std::istringstream lines(text);
  bool success = false;
  for (std::string line; std::getline(lines, line);) {
    line = trimmed(line);
    if (line.find("Failure") != std::string::npos || line.starts_with("adb: failed") ||
        line.starts_with("Error"))
      return failed(printable(line));
    if (line == "Success")
      success = true;
  }
  if (!success)
    return failed("（终端未回答Success）" + printable(trimmed(text)));
  return {0, text};
}

std::pair<int, std::string> start_broadcast_service(const AdbRun& adb, const std::string& serial) {
  auto result =
      adb({"-s", serial, "shell", std::string("am start-foreground-service ") + BROADCAST_SERVICE});
  if (reports_error(result))
    result = adb({"-s", serial, "shell", std::string("am startservice ") + BROADCAST_SERVICE});
  return result;
}

bool lists_address(const std::string& devices, const std::string& address) {
  for (const auto& [serial, state] : adb::parse_device_list(devices)) {
    if ((serial == address || serial == address + ":" + NETWORK_ADB_PORT) && state == "device")
      return true;
  }
  return false;
}

bool network_adb_enabled(const AdbRun& adb, const std::string& serial) {
  const auto value = shell(adb, serial, "getprop service.adb.tcp.port");
  return value && trimmed(*value, " \t\r\n") == NETWORK_ADB_PORT;
}

bool broadcast_service_installed(const AdbRun& adb, const std::string& serial) {
  const auto list =
      shell(adb, serial, std::string("pm list packages ") + BROADCAST_ANDROID_PACKAGE);
  if (!list)
    return false;
  std::istringstream lines(*list);
  for (std::string line; std::getline(lines, line);) {
    if (trimmed(line, " \t\r") == std::string("package:") + BROADCAST_ANDROID_PACKAGE)
      return true;
  }
  return false;
}

bool broadcast_service_running(const AdbRun& adb, const std::string& serial) {
  const auto dump =
      shell(adb, serial, std::string("dumpsys activity services ") + BROADCAST_ANDROID_PACKAGE);
  return dump && dump->find(std::string(" ") + BROADCAST_SERVICE + "}") != std::string::npos;
}

std::vector<std::string> ipv4_addresses(const std::string& ip_addr_output) {
  std::vector<std::string> addresses;
  std::istringstream lines(ip_addr_output);
  for (std::string line; std::getline(lines, line);) {
    // "inet A.B.C.D/N" where it stands in the line (one line per address with -o)
    std::istringstream words(line);
    for (std::string word, address; words >> word;) {
      if (word != "inet" || !(words >> address))
        continue;
      // ifconfig's older form: "inet addr:A.B.C.D"
      if (address.rfind("addr:", 0) == 0)
        address.erase(0, 5);
      address = address.substr(0, address.find('/'));
      if (!address.empty() && address.rfind("127.", 0) != 0)
        addresses.push_back(address);
    }
  }
  return addresses;
}

std::vector<std::string> terminal_addresses(const AdbRun& adb, const std::string& serial) {
  std::vector<std::string> addresses;
  for (const char* command : {"ip addr show", "ifconfig"}) {
    if (const auto output = shell(adb, serial, command))
      addresses = ipv4_addresses(*output);
    if (!addresses.empty())
      break;
  }
  // a terminal attached over the network is at its serial number's address
  const auto colon = serial.rfind(':');
  if (colon == std::string::npos)
    return addresses;
  const std::string host = serial.substr(0, colon);
  std::error_code error;
  asio::ip::make_address_v4(host, error);
  if (!error && std::find(addresses.begin(), addresses.end(), host) == addresses.end())
    addresses.push_back(host);
  return addresses;
}
