// channel-bench: the command channel measured against its floor, in one process pair.
//   round trip: a status query through the whole path (send_safe, network loop, frame,
//     terminal-sim, receive worker, queue, parse, dispatch to a handler), against a bare
//     UDP ping-pong of the same size with terminal-sim's echo port, interleaved;
//   receive throughput: bursts of frames from a raw sender to port 8800, counted at the
//     dispatcher, with the number lost.
// Expects terminal-sim with --id-base TERMINAL --echo-port 9900 on 10.77.0.2; logs as the
// tool does (log.txt in the working directory; stderr is best sent to /dev/null).
#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <thread>

#include "lib/logger.h"
#include "lib/server.h"
#include "lib/udp_transport.h"
#include "ui/message_dispatcher.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string TERMINAL = "be0c000000000001";

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 2000;
  const int burst = argc > 2 ? std::stoi(argv[2]) : 10000;
  const int bursts = argc > 3 ? std::stoi(argv[3]) : 3;
  Logger::instance();

  asio::io_context loop(1);
  const DiscoveryServiceInfo local;
  const DiscoveryServiceInfo terminal(
      DiscoveryServiceInfo::Fields{"10.77.0.2", 8800, "", "5001", "", "", TERMINAL});
  auto dispatcher = std::make_shared<UIMessageDispatcher>();
  auto datagrams = std::make_shared<UDPTransport>(local, loop);
  auto transport = std::make_shared<ServiceTransport>(datagrams);
  auto server = std::make_shared<ServiceServer>(transport, local, dispatcher, loop);

  std::mutex lock;
  std::condition_variable arrived;
  long received = 0;
  dispatcher->attach_ui(&received, terminal, [&](const ServiceMessageAbstract&) {
    std::lock_guard guard(lock);
    ++received;
    arrived.notify_all();
  });
  transport->set_service(terminal);
  std::thread server_thread([&] { run_server_thread(loop, *server); });

  // the floor: a plain socket and the sim's echo
  asio::io_context plain_io;
  asio::ip::udp::socket plain(plain_io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
  const asio::ip::udp::endpoint echo(asio::ip::make_address_v4("10.77.0.2"), 9900);
  std::vector<std::uint8_t> ping(121, 'p');
  std::vector<std::uint8_t> pong(2000);

  const auto query = std::make_shared<ServiceMessageQueryStatus>(
      "5001", std::vector<std::pair<std::string, Json>>{{"type", QUERY_HTTP}});
  std::vector<double> full_path, floor;
  int timeouts = 0;
  for (int i = 0; i < rounds + 50; ++i) {
    const bool counted = i >= 50;  // warm-up
    {
      std::unique_lock guard(lock);
      const long before = received;
      const auto start = Clock::now();
      server->send_safe(query, terminal);
      if (!arrived.wait_for(guard, std::chrono::seconds(1), [&] { return received > before; })) {
        ++timeouts;
        continue;
      }
      if (counted)
        full_path.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const auto start = Clock::now();
    plain.send_to(asio::buffer(ping), echo);
    pollfd p{plain.native_handle(), POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) {
      ++timeouts;
      continue;
    }
    plain.receive(asio::buffer(pong));
    if (counted)
      floor.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::printf("round trip over %zu queries (microseconds)\n", full_path.size());
  std::printf("  %-34s median %8.1f  p99 %8.1f\n",
              "status query, whole path:", percentile(full_path, 0.5), percentile(full_path, 0.99));
  std::printf("  %-34s median %8.1f  p99 %8.1f\n",
              "bare UDP ping-pong (floor):", percentile(floor, 0.5), percentile(floor, 0.99));
  std::printf("  ratio whole path / floor:          median %8.2f  p99 %8.2f\n",
              percentile(full_path, 0.5) / percentile(floor, 0.5),
              percentile(full_path, 0.99) / percentile(floor, 0.99));
  if (timeouts)
    std::printf("  timeouts: %d\n", timeouts);

  // receive throughput: frames from a raw sender, as fast as it can send them
  asio::ip::udp::socket sender(plain_io,
                               asio::ip::udp::endpoint(asio::ip::make_address_v4("10.77.0.2"), 0));
  const std::string payload =
      R"({"cmd": "result", "cmd_version": 201708, "cmdbid": "5001", "args": {"response": "", "code": "0", "reason": "ok"}})";
  const auto frame =
      pack_frame(1, local.uuid(), TERMINAL,
                 std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  int buffer_size = 0;
  {
    // what the transport's server socket was granted
    asio::ip::udp::socket probe(plain_io, asio::ip::udp::v4());
    std::error_code ignored;
    probe.set_option(asio::socket_base::receive_buffer_size(UDPTransport::SOCKET_BUFFER), ignored);
    asio::socket_base::receive_buffer_size option;
    probe.get_option(option);
    buffer_size = option.value();
  }
  std::printf("receive path, bursts of %d frames of %zu bytes (socket receive buffer %d bytes)\n",
              burst, frame.size(), buffer_size);
  for (int b = 0; b < bursts; ++b) {
    long before;
    {
      std::lock_guard guard(lock);
      before = received;
    }
    const auto start = Clock::now();
    for (int i = 0; i < burst; ++i) {
      sender.send_to(asio::buffer(frame),
                     asio::ip::udp::endpoint(asio::ip::make_address_v4("10.77.0.1"), 8800));
    }
    const auto sent = Clock::now();
    std::unique_lock guard(lock);
    // done when every frame has come, or nothing more came for half a second
    long last = -1;
    Clock::time_point last_change = Clock::now();
    while (received - before < burst) {
      arrived.wait_for(guard, std::chrono::milliseconds(50));
      if (received != last) {
        last = received;
        last_change = Clock::now();
      } else if (Clock::now() - last_change > std::chrono::milliseconds(500)) {
        break;
      }
    }
    const long got = received - before;
    const double seconds = std::chrono::duration<double>(last_change - start).count();
    std::printf("  burst %d: sent in %.1f ms, %ld dispatched, %ld lost, %.0f frames/s\n", b + 1,
                std::chrono::duration<double, std::milli>(sent - start).count(), got, burst - got,
                static_cast<double>(got) / seconds);
  }

  server->close();
  loop.stop();
  server_thread.join();
  return 0;
}
