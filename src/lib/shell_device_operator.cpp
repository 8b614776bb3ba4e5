#include "shell_device_operator.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "logger.h"

namespace {

// Runs `body` with a connection on a fresh loop, to completion on this thread, and
// rethrows its failure.
template <class Body>
void run_to_completion(const std::string& ip, std::chrono::milliseconds timeout, Body body) {
  asio::io_context io(1);
  adb::AdbConnection connection(io, ip, ShellDeviceOperator::PORT, timeout);
  std::exception_ptr failure;
  asio::co_spawn(io, body(connection), [&failure](std::exception_ptr e) { failure = e; });
  io.run();
  connection.close();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace

ShellDeviceOperator::ShellDeviceOperator(std::string ip_, Timeouts timeouts)
    : ip(std::move(ip_)), _timeouts(timeouts) {}

OperationResult ShellDeviceOperator::_operate_device(const Script& script,
                                                     std::chrono::milliseconds timeout, Kind kind) {
  OperationResult result;
  try {
    run_to_completion(ip, timeout, [&](adb::AdbConnection& connection) -> asio::awaitable<void> {
      co_await connection.connect(_timeouts.authentication);
      result = co_await script(connection);
    });
    if (result && !result->empty()) {
      result = "操作失败: " + *result + "\n";
    }
  } catch (const adb::TimeoutError&) {
    result = "连接超时，请检查设备远程adb是否可用";
  } catch (const std::exception& e) {
    result = std::string("操作异常: ") + e.what();
  }
  if (kind == Kind::reboot) {
    return std::nullopt;
  }
  return result;
}

asio::awaitable<OperationResult> ShellDeviceOperator::_reboot(adb::AdbConnection& connection) {
  const std::string command = "reboot";
  co_await connection.shell(command);
  co_return std::nullopt;
}

asio::awaitable<OperationResult> ShellDeviceOperator::_setting(adb::AdbConnection& connection) {
  const std::string command = "am start -a android.settings.SETTINGS";
  co_await connection.shell(command);
  co_return std::nullopt;
}

OperationResult ShellDeviceOperator::reboot() {
  return _operate_device(&_reboot, _timeouts.reboot, Kind::reboot);
}

OperationResult ShellDeviceOperator::setting() {
  return _operate_device(&_setting, _timeouts.operation);
}

Manufacturer ShellDeviceOperator::get_device_manufacturer() {
  return _get_device_manufacturer(ip, _timeouts);
}

Manufacturer ShellDeviceOperator::_get_device_manufacturer(const std::string& ip,
                                                           const Timeouts& timeouts) {
  Manufacturer maker = Manufacturer::Unknown;
  try {
    run_to_completion(ip, timeouts.probe,
                      [&](adb::AdbConnection& connection) -> asio::awaitable<void> {
                        co_await connection.connect(timeouts.authentication);
                        // every probe runs; a later match overrides an earlier one
                        const std::pair<const char*, Manufacturer> probes[] = {
                            {"getprop | grep hik", Manufacturer::Hik},
                            {"getprop | grep dahua", Manufacturer::DaHua},
                            {"pm list packages | grep adtv", Manufacturer::ChuWo},
                            {"getprop ro.build.host | grep ys", Manufacturer::ChuWo},
                        };
                        for (const auto& [command, match] : probes) {
                          const std::string line = command;
                          if (!(co_await connection.shell(line)).empty()) {
                            maker = match;
                          }
                        }
                      });
  } catch (const std::exception& e) {
    logger.error(std::string("ShellDeviceOperator::_get_device_manufacturer: ") + e.what());
  }
  return maker;
}
