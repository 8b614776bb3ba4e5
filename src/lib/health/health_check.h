#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "lib/adb/adb_connection.h"
#include "lib/health/health_facts.h"

// Reads a terminal's facts over one open connection, a few short shell commands: Android
// version and model, uptime, free space on /data, which activity answers HOME, and the
// installed packages whose names hold one of `packages` (the campus apps' prefix, the
// campus launcher) with their versions. A fact that cannot be read stays empty; a lost
// connection or a time-out throws as the connection does.
asio::awaitable<HealthFacts> read_health(adb::AdbConnection& connection,
                                         std::vector<std::string> packages);
