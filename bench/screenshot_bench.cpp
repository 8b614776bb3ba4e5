// Times a screenshot for bench/screen_bench.sh.
//   screenshot-bench IP FILE [ROUNDS]
//       one screenshot as the tool takes it (a new connection, the handshake, screencap
//       through exec) written to FILE; prints its bytes. With ROUNDS, that many in this
//       one process, as in the running tool, and prints the median time of one in ms.
//       Linked with the ADB client alone, so a fresh process's time is the screenshot's
//       and not that of loading the libraries the tool's other parts need (HTTPS, SQLite).
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "lib/screen/screencap.h"
#include "lib/shell_device_operator.h"

namespace {

// One screenshot written to `file`; its size in bytes. Throws what the operation threw.
std::size_t screenshot_to_file(const char* ip, const char* file) {
  asio::io_context io(1);
  const OperatorTimeouts timeouts;
  adb::AdbConnection connection(io, ip, ShellDeviceOperator::PORT, timeouts.operation);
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
  if (failure)
    std::rethrow_exception(failure);
  std::ofstream(file, std::ios::binary) << shot.png;
  return shot.png.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: screenshot-bench IP FILE [ROUNDS]\n";
    return 2;
  }
  try {
    if (argc == 3) {
      std::cout << screenshot_to_file(argv[1], argv[2]) << "\n";
      return 0;
    }
    using Clock = std::chrono::steady_clock;
    std::vector<double> ms;
    for (int i = 0; i < std::stoi(argv[3]); ++i) {
      const auto start = Clock::now();
      screenshot_to_file(argv[1], argv[2]);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.2f\n", ms[ms.size() / 2]);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
