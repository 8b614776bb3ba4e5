// adb-bench FILE ROUNDS: our ADB client against terminal-sim on 10.77.0.2: the push of
// FILE (MB/s) and the time of a short shell command over a fresh connection (median of
// ROUNDS). Debian's adb is timed on the same terminal by bench/adb_bench.sh.
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdio>
#include <filesystem>

#include "lib/adb/adb_connection.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Body>
double timed(Body body) {
  asio::io_context io;
  adb::AdbConnection connection(io, "10.77.0.2", 5555, std::chrono::seconds(20));
  const auto start = Clock::now();
  std::exception_ptr failure;
  asio::co_spawn(io, body(connection), [&](std::exception_ptr e) { failure = e; });
  io.run();
  connection.close();
  if (failure)
    std::rethrow_exception(failure);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: adb-bench FILE ROUNDS\n");
    return 2;
  }
  const std::filesystem::path file = argv[1];
  const int rounds = std::stoi(argv[2]);
  const double megabytes = static_cast<double>(std::filesystem::file_size(file)) / (1024 * 1024);
  std::vector<double> push, shell;
  for (int i = 0; i < rounds; ++i) {
    push.push_back(timed([&](adb::AdbConnection& c) -> asio::awaitable<void> {
      co_await c.connect(std::chrono::milliseconds(100));
      const std::string remote = "/data/local/tmp/bench.bin";
      co_await c.push(file, remote);
    }));
  }
  for (int i = 0; i < rounds * 10; ++i) {
    shell.push_back(timed([&](adb::AdbConnection& c) -> asio::awaitable<void> {
      co_await c.connect(std::chrono::milliseconds(100));
      const std::string command = "getprop ro.build.host";
      co_await c.shell(command);
    }));
  }
  std::sort(push.begin(), push.end());
  std::sort(shell.begin(), shell.end());
  std::printf("%.1f %.3f\n", megabytes / push[push.size() / 2], shell[shell.size() / 2] * 1000);
  return 0;
}
