#pragma once

// terminal-sim as the tests run it: where it is built and the Android state it prints
// when it stops.
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

inline std::string terminal_sim_path() {
  return (env_path("CAMPUS_BUILD_DIR") / "terminal-sim").string();
}

// terminal-sim with `args` in the school's network one router away (in-netns --far).
inline std::vector<std::string> far_terminal_sim(const std::vector<std::string>& args) {
  const char* netns = std::getenv("CAMPUS_FAR_NETNS");
  if (netns == nullptr)
    throw std::runtime_error("CAMPUS_FAR_NETNS is not set; run the test with in-netns --far");
  std::vector<std::string> argv{"nsenter", std::string("--net=") + netns, terminal_sim_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Stops the terminal-sim process; the state it printed for its first terminal.
inline nlohmann::json stop_and_dump(ChildProcess& terminal) {
  terminal.signal(SIGTERM);
  const auto line = terminal.read_until("state ", std::chrono::seconds(5));
  if (!line)
    throw std::runtime_error("terminal-sim printed no state");
  return nlohmann::json::parse(line->substr(line->find('{')));
}
