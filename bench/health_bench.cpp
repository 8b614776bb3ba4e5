// Times the health check and the manifest reader for bench/health_bench.sh.
//   health-bench window BOUND IP...
//       the batch window's "健康检查" over the terminals, its facts shown in the terminal
//       table as they come; prints "seconds longest_stall_ms failed" (the time until
//       every row has its facts or has failed, and the interface's longest stall)
//   health-bench sequential IP...
//       the same checks one after another through the operator; prints "seconds failed"
#include <QApplication>
#include <QSpinBox>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "lib/discovery.h"
#include "lib/shell_device_operator.h"
#include "stall_meter.h"
#include "ui/batch_window.h"
#include "ui/terminal_table.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int bench_window(std::size_t bound, const std::vector<std::string>& ips) {
  std::vector<std::shared_ptr<const DiscoveryServiceInfo>> records;
  auto table = std::make_shared<ServiceTable>();
  for (std::size_t i = 0; i < ips.size(); ++i) {
    const std::string uuid = "be" + std::to_string(100000 + i);
    records.push_back(std::make_shared<const DiscoveryServiceInfo>(DiscoveryServiceInfo::Fields{
        ips[i], 8800, "S1", "C" + std::to_string(i), "3.2.1", "hik", uuid}));
    table->put(*records.back());
  }
  TerminalTableModel model;
  model.update(table);
  std::size_t shown = 0;
  BatchWindow batch(nullptr, records, nullptr, [](const std::string&) { return true; });
  batch.on_health = [&](const std::string& uuid, const HealthFacts& facts,
                        const PackageVersions& newest) {
    model.set_newest(newest);
    model.set_health(uuid, facts);
    ++shown;
  };
  batch.select_operation(BatchOperation::health_check);
  batch.bound_box()->setValue(static_cast<int>(bound));
  batch.open();
  StallMeter stall;
  stall.start();
  const auto start = std::chrono::steady_clock::now();
  batch.start();
  while (batch.running())
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  batch.refresh_rows();
  const double took = seconds_since(start);
  const double longest = stall.stop_ms();
  const std::size_t failed = ips.size() - shown;
  std::cout << took << " " << longest << " " << failed << "\n";
  return failed == 0 ? 0 : 1;
}

int bench_sequential(const std::vector<std::string>& ips) {
  std::size_t failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& ip : ips) {
    ShellDeviceOperator device(ip);
    const auto result = device.health_check();
    if ((result && !result->empty()) || !device.health()) {
      std::cerr << ip << ": " << result.value_or("") << "\n";
      ++failed;
    }
  }
  std::cout << seconds_since(start) << " " << failed << "\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "sequential")
    return bench_sequential({args.begin() + 1, args.end()});
  if (args.size() >= 3 && args[0] == "window") {
    QApplication application(argc, argv);
    return bench_window(std::stoul(args[1]), {args.begin() + 2, args.end()});
  }
  std::cerr << "usage: health-bench window BOUND IP... | sequential IP...\n";
  return 2;
}
