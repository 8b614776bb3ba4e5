// adb-bench FILE ROUNDS: our ADB client against terminal-sim on 10.77.0.2: the push of
// FILE (MB/s) and the time of a short shell command over a fresh connection (median of
// ROUNDS), and the floor: FILE sent over bare TCP to a reader in this process on the same
// address, in the push's pieces of 64 KiB (MB/s, median of ROUNDS). Debian's adb is timed
// on the same terminal by bench/adb_bench.sh.
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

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

// Seconds to send `file` over bare TCP to a reader that takes everything and then
// closes: read from the file and written in the push's pieces, as the push does.
double bare_tcp(const std::filesystem::path& file) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("10.77.0.2"), 0});
  std::thread reader([&] {
    asio::ip::tcp::socket peer = acceptor.accept();
    std::vector<char> buffer(256 * 1024);
    std::error_code ec;
    while (!ec)
      peer.read_some(asio::buffer(buffer), ec);
  });
  const auto start = Clock::now();
  asio::ip::tcp::socket socket(io);
  socket.connect(acceptor.local_endpoint());
  std::ifstream in(file, std::ios::binary);
  std::vector<char> piece(64 * 1024);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
    asio::write(socket, asio::buffer(piece.data(), static_cast<std::size_t>(in.gcount())));
  socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  char byte;
  std::error_code closed;
  asio::read(socket, asio::buffer(&byte, 1), closed);  // the reader has taken it all
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  reader.join();
  return seconds;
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
  std::vector<double> floor;
  for (int i = 0; i < rounds; ++i)
    floor.push_back(bare_tcp(file));
  std::sort(push.begin(), push.end());
  std::sort(shell.begin(), shell.end());
  std::sort(floor.begin(), floor.end());
  std::printf("%.1f %.3f %.1f\n", megabytes / push[push.size() / 2], shell[shell.size() / 2] * 1000,
              megabytes / floor[floor.size() / 2]);
  return 0;
}
