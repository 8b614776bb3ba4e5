// Times the one-step preparation for bench/one_step_bench.sh.
//   one-step-bench BOUND SERIAL...
//       prepares the terminals attached as SERIAL (the adb tool on the PATH, the catalogue
//       and CA of the environment, the terminals' arrival heard by multicast as the tool
//       hears it); prints "seconds done failed"
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "lib/discovery.h"
#include "lib/usb/one_step_preparation.h"
#include "ui/fleet/one_step_peers.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: one-step-bench BOUND SERIAL...\n";
    return 2;
  }
  auto discovery = std::make_shared<DiscoveryUserAgent>();
  PreparationSettings settings;
  settings.bound = std::stoul(argv[1]);
  // the tool's own peers: the adb tool on the PATH, the table as discovery holds it
  const PreparationPeers peers = one_step_peers("adb", discovery, nullptr, nullptr);
  const auto start = std::chrono::steady_clock::now();
  OneStepPreparation job(std::vector<std::string>(argv + 2, argv + argc), settings, peers);
  job.wait();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int done = 0, failed = 0;
  for (const auto& row : job.rows()) {
    if (row.step == PreparationStep::done) {
      ++done;
    } else {
      ++failed;
      std::cerr << row.serial << ": " << row.message << "\n";
    }
  }
  std::cout << seconds << " " << done << " " << failed << std::endl;
  return failed == 0 ? 0 : 1;
}
