#pragma once

// What the end-to-end tests share: running a scenario script on a desktop of its own and
// reading what the program logged.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// The messages of the INFO lines of a log.txt, in order.
inline std::vector<std::string> log_messages(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(" - INFO - ");
    if (at != std::string::npos)
      lines.push_back(line.substr(at + 10));
  }
  return lines;
}

// The scenarios drive the program through the accessibility bridge, which ThreadSanitizer
// builds leave out.
#if defined(__SANITIZE_THREAD__)
#define SKIP_WITHOUT_ACCESSIBILITY() \
  GTEST_SKIP() << "needs the accessibility bridge, which ThreadSanitizer builds leave out"
#else
#define SKIP_WITHOUT_ACCESSIBILITY() (void)0
#endif

// What a scenario left in `cwd` under `name` (empty when it left no such file).
inline std::string scenario_file(const TempDir& cwd, const std::string& name) {
  const std::filesystem::path path = cwd / name;
  return std::filesystem::exists(path) ? read_file(path) : std::string();
}

// Runs tests/e2e/SCENARIO with the build and source folders in `cwd`, on a desktop of its
// own, within `limit` seconds; the scenario's exit status as std::system gives it.
inline int run_scenario(const TempDir& cwd, const std::string& scenario, int limit) {
  const std::filesystem::path source = env_path("CAMPUS_SOURCE_DIR");
  const std::filesystem::path build = env_path("CAMPUS_BUILD_DIR");
  const std::string command = "cd '" + cwd.path().string() + "' && timeout " +
                              std::to_string(limit) + " '" +
                              (source / "tests/e2e/with-desktop").string() + "' '" +
                              (source / "tests/e2e" / scenario).string() + "' '" + build.string() +
                              "' '" + source.string() + "' >scenario.out 2>&1";
  return std::system(command.c_str());
}

// The Android state terminal-sim printed for terminal `id` when it stopped (null when it
// printed none).
inline nlohmann::json terminal_state(const std::string& sim_output, const std::string& id) {
  const auto at = sim_output.find("state " + id + " ");
  if (at == std::string::npos)
    return nullptr;
  const auto from = sim_output.find('{', at);
  return nlohmann::json::parse(sim_output.substr(from, sim_output.find('\n', at) - from));
}
