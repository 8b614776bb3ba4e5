#pragma once

// terminal-sim as the tests run it: where it is built and the Android state it prints
// when it stops.
#include <csignal>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "support/child_process.h"

inline std::string terminal_sim_path() {
  return (env_path("CAMPUS_BUILD_DIR") / "terminal-sim").string();
}

// Stops the terminal-sim process; the state it printed for its first terminal.
inline nlohmann::json stop_and_dump(ChildProcess& terminal) {
  terminal.signal(SIGTERM);
  const auto line = terminal.read_until("state ", std::chrono::seconds(5));
  if (!line)
    throw std::runtime_error("terminal-sim printed no state");
  return nlohmann::json::parse(line->substr(line->find('{')));
}
