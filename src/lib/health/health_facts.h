#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/health/home_activity.h"
#include "lib/health/installed_package.h"

// What a health check read from one terminal, and when.
struct HealthFacts {
  std::string read_at;                           // local time "2026-12-16 10:23:45"
  std::map<std::string, InstalledPackage> apps;  // the campus apps (and launcher) installed
  std::optional<HomeActivity> home;              // what answers HOME, if it could be asked
  std::string android_version;                   // ro.build.version.release
  std::string model;                             // ro.product.model
  std::optional<std::chrono::seconds> uptime;    // since the last boot
  std::optional<std::uint64_t> data_free;        // bytes free on /data
};

// The seconds since boot from /proc/uptime ("35421.77 69533.18").
std::optional<std::chrono::seconds> parse_uptime(std::string_view text);

// The bytes free on the file system of `df /data`, in either form Android prints:
// toybox (Android 6 and later: "Filesystem 1K-blocks Used Available Use% Mounted on", the
// free column in KiB) or toolbox (older: "Filesystem Size Used Free Blksize", sizes
// such as "9.9G").
std::optional<std::uint64_t> parse_df_free(std::string_view text);

// "3天4小时", "5小时12分", "7分" : how long a terminal has run, for the table.
std::string uptime_text(std::chrono::seconds uptime);

// "12.3 GB" / "812 MB": free space for the table.
std::string storage_text(std::uint64_t bytes);
