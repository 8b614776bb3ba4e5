// Times the one-step preparation for bench/one_step_bench.sh.
//   one-step-bench BOUND SERIAL...
//       prepares the terminals attached as SERIAL (the adb tool on the PATH, the catalogue
//       and CA of the environment, the terminals' arrival heard by multicast as the tool
//       hears it); prints "seconds done failed"
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "lib/discovery.h"
#include "lib/shell_quote.h"
#include "lib/usb/one_step_preparation.h"

namespace {

// The adb tool with its answer and error stream together: enough for the job's reads.
std::pair<int, std::string> run_adb(const std::vector<std::string>& arguments) {
  std::string command = "adb";
  for (const auto& argument : arguments)
    command += " " + shell_quote(argument);
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, got);
  const int status = pclose(pipe);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1, output};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: one-step-bench BOUND SERIAL...\n";
    return 2;
  }
  auto discovery = std::make_shared<DiscoveryUserAgent>();
  PreparationSettings settings;
  settings.bound = std::stoul(argv[1]);
  PreparationPeers peers;
  peers.adb = [](const std::vector<std::string>& arguments, std::stop_token) {
    return run_adb(arguments);
  };
  peers.download = [](const std::filesystem::path& folder, std::stop_token stop) {
    return download_app(BROADCAST_PACKAGE, {}, folder, stop);
  };
  peers.find_in_table = [&](const std::vector<std::string>& addresses) {
    std::optional<TableTerminal> found;
    for (const auto& entry : *discovery->get_services()) {
      for (const auto& address : addresses) {
        if (entry.info->ip() == address)
          found = TableTerminal{entry.info->uuid(), entry.info->cmdb_id(), address};
      }
    }
    return found;
  };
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
