// Times a screenshot for bench/screen_bench.sh.
//   screenshot-bench IP FILE
//       one screenshot as the operator takes it (a connection, the handshake, screencap
//       through exec), written to FILE; prints its bytes. Linked with the ADB client alone,
//       so the command's time is the screenshot's and not that of loading the libraries the
//       tool's other parts need (HTTPS, SQLite).
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include "lib/screen/screencap.h"
#include "lib/shell_device_operator.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: screenshot-bench IP FILE\n";
    return 2;
  }
  asio::io_context io(1);
  const OperatorTimeouts timeouts;
  adb::AdbConnection connection(io, argv[1], ShellDeviceOperator::PORT, timeouts.operation);
  Screenshot shot;
  std::exception_ptr failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await connection.connect(timeouts.authentication);
        shot = co_await take_screenshot(connection);
      },
      [&](std::exception_ptr e) { failure = e; });
  io.run();
  connection.close();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return 1;
    }
  }
  std::ofstream(argv[2], std::ios::binary) << shot.png;
  std::cout << shot.png.size() << "\n";
  return 0;
}
