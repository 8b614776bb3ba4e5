#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "lib/adb/adb_connection.h"
#include "lib/health/health_facts.h"

// The bounds on reading one terminal's facts: a terminal lists a handful of campus
// packages; one that lists thousands (or answers slowly without end) is not read on.
struct HealthLimits {
  std::size_t max_packages = 64;                             // campus packages read at most
  std::chrono::milliseconds time{std::chrono::seconds(60)};  // the whole reading
  // from this many packages on, their versions come from one listing of every package
  // (dumpsys package packages) instead of a dumpsys each
  std::size_t one_listing_from = 5;
};

// The reading passed its bounds: what the terminal holds and what was read of it.
class HealthLimitError : public adb::AdbError {
 public:
  using adb::AdbError::AdbError;
};

// Reads a terminal's facts over one open connection, a few short shell commands: Android
// version and model, uptime, free space on /data, which activity answers HOME, and the
// installed packages whose names hold one of `packages` (the campus apps' prefix, the
// campus launcher) with their versions. A fact that cannot be read stays empty; a lost
// connection or a time-out throws as the connection does; more packages than the bound,
// or a reading that runs past its time, throws HealthLimitError.
asio::awaitable<HealthFacts> read_health(adb::AdbConnection& connection,
                                         std::vector<std::string> packages,
                                         HealthLimits limits = {});
