#pragma once

#include <ctime>
#include <string>
#include <string_view>

// `when` broken down in the local time zone (thread-safe; implemented per system).
std::tm local_calendar(std::time_t when);

// `when` in local time as `format` (strftime's): by default "2026-12-17 10:23:45", as the
// journal, the health check and the windows show a moment.
std::string local_time_text(std::time_t when, std::string_view format = "%Y-%m-%d %H:%M:%S");
