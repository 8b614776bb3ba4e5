// Times a batch deploy for bench/batch_bench.sh.
//   batch-bench batch BOUND PROJECT CHANNEL PLATFORM IP...
//       one DeviceBatch over the terminals; prints "seconds downloads failed"
//   batch-bench sequential PROJECT CHANNEL PLATFORM IP...
//       the single-terminal operator on each terminal in turn, each deploy downloading
//       its own packages, as the device window does; prints "seconds failed"
//   batch-bench download APP...
//       each app's package downloaded once (the shared packages of a batch); "seconds"
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "lib/fleet/device_batch.h"
#include "lib/fleet/package_source.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 6 && args[0] == "batch") {
    std::vector<BatchTerminal> terminals;
    for (std::size_t i = 5; i < args.size(); ++i)
      terminals.push_back({"t" + std::to_string(i), args[i], "C" + std::to_string(i), args[4]});
    BatchSettings settings{BatchOperation::deploy,
                           args[2],
                           args[3],
                           static_cast<std::size_t>(std::stoul(args[1])),
                           {}};
    const auto start = std::chrono::steady_clock::now();
    DeviceBatch batch(terminals, settings, std::filesystem::current_path() / "batch-packages",
                      HttpSettings::from_environment(), nullptr,
                      [](const std::string&) { return true; });
    batch.run().wait();
    const double took = seconds_since(start);
    int failed = 0;
    for (const auto& row : batch.run().rows()) {
      if (row.step != BatchStep::done) {
        std::cerr << row.message << "\n";
        ++failed;
      }
    }
    std::cout << took << " " << batch.downloads() << " " << failed << "\n";
    return failed == 0 ? 0 : 1;
  }
  if (args.size() >= 5 && args[0] == "sequential") {
    int failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 4; i < args.size(); ++i) {
      ShellDeviceOperator device(args[i]);
      const auto result = device.deploy(args[1], args[2], args[3]);
      if (result && !result->empty()) {
        std::cerr << *result << "\n";
        ++failed;
      }
    }
    std::cout << seconds_since(start) << " " << failed << "\n";
    return failed == 0 ? 0 : 1;
  }
  if (args.size() >= 2 && args[0] == "download") {
    const auto start = std::chrono::steady_clock::now();
    {
      SharedPackages packages(std::filesystem::current_path() / "download-packages",
                              HttpSettings::from_environment());
      for (std::size_t i = 1; i < args.size(); ++i) {
        const auto [file, error] = packages.get(args[i], {});
        if (error) {
          std::cerr << *error << "\n";
          return 1;
        }
      }
    }
    std::cout << seconds_since(start) << "\n";
    return 0;
  }
  std::cerr << "usage: batch-bench batch BOUND PROJECT CHANNEL PLATFORM IP... |\n"
               "       batch-bench sequential PROJECT CHANNEL PLATFORM IP... |\n"
               "       batch-bench download APP...\n";
  return 2;
}
