// discovery-watch N [TIMEOUT [hold]]: runs the discovery agent as the tool does
// (logging included), prints "ready", waits for "go" on stdin, then prints the seconds
// from "go" until N terminals are in the agent's table ("listed N SECONDS WIRE"), or
// "timeout N SECONDS WIRE". WIRE is the floor: the seconds from "go" until the packet
// that announced the N-th terminal arrived, heard on a socket of its own beside the
// agent's (-1 when not all N were heard). With "hold" it then waits for another line on
// stdin and prints "memory READY_KB PEAK_KB NOW_KB": its resident size at "ready", its
// peak and now.
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iomanip>
#include <iostream>
#include <string>
#include <thread>
#include <unordered_set>

#include "lib/discovery.h"
#include "lib/logger.h"
#include "lib/mdns/dns_message.h"
#include "lib/mdns/mdns_socket.h"
#include "process_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

// Hears the mDNS group on a socket of its own and notes when the packet that names the
// `wanted`-th distinct terminal (a PTR of the service type) arrived.
class WireFloor {
 public:
  explicit WireFloor(std::size_t wanted)
      : _wanted(wanted),
        _socket(_io, [this](std::span<const std::uint8_t> packet,
                            const asio::ip::udp::endpoint&) { heard(packet); }),
        _thread([this] { _io.run(); }) {}
  ~WireFloor() {
    _io.stop();
    _thread.join();
  }
  // Seconds from `start` until the last terminal's packet; -1 before all were heard.
  double seconds_after(Clock::time_point start) const {
    const auto at = _all_heard.load();
    if (at == Clock::time_point{})
      return -1;
    return std::chrono::duration<double>(at - start).count();
  }

 private:
  void heard(std::span<const std::uint8_t> packet) {
    const auto arrived = Clock::now();
    const auto message = mdns::parse(packet);
    if (!message || !message->is_response() || _instances.size() >= _wanted)
      return;
    for (const auto* section : {&message->answers, &message->additionals}) {
      for (const auto& record : *section) {
        if (record.type == mdns::type::PTR && record.ttl > 0 &&
            mdns::same_name(record.name, DiscoveryUserAgent::SERVICE_TYPE))
          _instances.insert(mdns::name_key(record.target));
      }
    }
    if (_instances.size() >= _wanted)
      _all_heard = arrived;
  }

  std::size_t _wanted;
  std::unordered_set<std::string> _instances;
  std::atomic<Clock::time_point> _all_heard{};
  asio::io_context _io;
  mdns::MdnsSocket _socket;
  std::thread _thread;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: discovery-watch N [TIMEOUT_SECONDS]" << std::endl;
    return 2;
  }
  const std::size_t wanted = std::stoul(argv[1]);
  const double timeout = argc > 2 ? std::stod(argv[2]) : 30.0;
  Logger::instance();
  std::mutex lock;
  std::condition_variable changed;
  std::size_t listed = 0;
  DiscoveryUserAgent agent;
  agent.add_callback(
      &agent, [&](const std::string&, const std::string&, const ServiceTableSnapshot& services) {
        std::lock_guard guard(lock);
        listed = services->size();
        changed.notify_all();
      });
  const WireFloor wire(wanted);
  const bool hold = argc > 3 && std::string(argv[3]) == "hold";
  const long ready_kb = status_kb("VmRSS:");
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line) && line != "go") {
  }
  const auto start = Clock::now();
  std::unique_lock guard(lock);
  const bool done = changed.wait_until(guard, start + std::chrono::duration<double>(timeout),
                                       [&] { return listed >= wanted; });
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  guard.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the floor's last packet
  std::cout << (done ? "listed " : "timeout ") << listed << " " << std::fixed
            << std::setprecision(4) << elapsed.count() << " " << wire.seconds_after(start)
            << std::endl;
  if (hold) {
    std::getline(std::cin, line);
    std::cout << "memory " << ready_kb << " " << status_kb("VmHWM:") << " " << status_kb("VmRSS:")
              << std::endl;
  }
  agent.del_callback(&agent);
  return done ? 0 : 1;
}
