// Times the tool's own download and deploy paths for bench/download_bench.sh.
//   download-bench app NAME           download_app(NAME) with the environment's catalogue;
//                                     prints "seconds baseline_kib peak_kib"
//   download-bench deploy IP P C PL   ShellDeviceOperator(IP).deploy(P, C, PL); prints
//                                     "seconds" (and the failure on stderr)
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include "lib/network_utils.h"
#include "lib/shell_device_operator.h"

namespace {

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0)
      return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "app" && argc == 3) {
    const long baseline = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const auto [file, error] = download_app(argv[2]);
    const double took = seconds_since(start);
    if (error) {
      std::cerr << *error << "\n";
      return 1;
    }
    std::cout << took << " " << baseline << " " << status_kib("VmHWM") << "\n";
    return 0;
  }
  if (mode == "deploy" && argc == 6) {
    ShellDeviceOperator op(argv[2]);
    const auto start = std::chrono::steady_clock::now();
    const auto result = op.deploy(argv[3], argv[4], argv[5]);
    const double took = seconds_since(start);
    if (result && !result->empty()) {
      std::cerr << *result << "\n";
      return 1;
    }
    std::cout << took << "\n";
    return 0;
  }
  std::cerr << "usage: download-bench app NAME | deploy IP PROJECT CHANNEL PLATFORM\n";
  return 2;
}
