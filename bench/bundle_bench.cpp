// Times diagnostic bundles for bench/screen_bench.sh.
//   bundle-bench BOUND FOLDER IP...
//       a diagnostic batch over the terminals into FOLDER; prints "seconds failed peak_kib"
//       (the time until every terminal has ended, and the process's peak resident memory)
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "lib/fleet/device_batch.h"
#include "lib/shell_device_operator.h"
#include "process_memory.h"

namespace {

int bundles(std::size_t bound, const std::string& folder, const std::vector<std::string>& ips) {
  std::vector<BatchTerminal> terminals;
  for (std::size_t i = 0; i < ips.size(); ++i)
    terminals.push_back({"be" + std::to_string(100000 + i), ips[i], "C" + std::to_string(i), ""});
  BatchSettings settings;
  settings.operation = BatchOperation::export_diagnostics;
  settings.bound = bound;
  settings.diagnostics_folder = folder;
  const auto start = std::chrono::steady_clock::now();
  DeviceBatch batch(terminals, settings, folder + "/unused", HttpSettings::from_environment(),
                    nullptr, [](const std::string&) { return true; });
  batch.run().wait();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t failed = 0;
  for (const auto& row : batch.run().rows())
    failed += row.step == BatchStep::done ? 0 : 1;
  std::cout << seconds << " " << failed << " " << status_kb("VmHWM:") << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3)
    return bundles(std::stoul(args[0]), args[1], {args.begin() + 2, args.end()});
  std::cerr << "usage: bundle-bench BOUND FOLDER IP...\n";
  return 2;
}
