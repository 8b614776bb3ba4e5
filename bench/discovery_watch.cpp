// discovery-watch N [TIMEOUT [hold]]: runs the discovery agent as the tool does
// (logging included), prints "ready", waits for "go" on stdin, then prints the seconds
// from "go" until N terminals are in the agent's table ("listed N SECONDS"), or
// "timeout N SECONDS". With "hold" it then waits for another line on stdin and prints
// "memory READY_KB PEAK_KB NOW_KB": its resident size at "ready", its peak and now.
#include <chrono>
#include <condition_variable>
#include <iomanip>
#include <iostream>
#include <string>

#include "lib/discovery.h"
#include "lib/logger.h"
#include "process_memory.h"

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
  const bool hold = argc > 3 && std::string(argv[3]) == "hold";
  const long ready_kb = status_kb("VmRSS:");
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line) && line != "go") {
  }
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock guard(lock);
  const bool done = changed.wait_until(guard, start + std::chrono::duration<double>(timeout),
                                       [&] { return listed >= wanted; });
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::cout << (done ? "listed " : "timeout ") << listed << " " << std::fixed
            << std::setprecision(3) << elapsed.count() << std::endl;
  guard.unlock();
  if (hold) {
    std::getline(std::cin, line);
    std::cout << "memory " << ready_kb << " " << status_kb("VmHWM:") << " " << status_kb("VmRSS:")
              << std::endl;
  }
  agent.del_callback(&agent);
  return done ? 0 : 1;
}
