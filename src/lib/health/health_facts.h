#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/health/home_activity.h"
#include "lib/health/installed_package.h"

// Packages by name with their versions.
using PackageVersions = std::map<std::string, InstalledPackage>;

// What a health check read from one terminal, and when.
struct HealthFacts {
  std::string read_at;                         // local time "2026-12-16 10:23:45"
  PackageVersions apps;                        // the campus apps (and launcher) installed
  std::optional<HomeActivity> home;            // what answers HOME, if it could be asked
  std::string android_version;                 // ro.build.version.release
  std::string model;                           // ro.product.model
  std::optional<std::chrono::seconds> uptime;  // since the last boot
  std::optional<std::uint64_t> data_free;      // bytes free on /data
};

// A shell command's first line, without its line end and trailing blanks ("7.1.2").
std::string first_line(std::string_view text);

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

// "1.2.0(120)": a package's versionName and versionCode, or the code alone.
std::string version_text(const InstalledPackage& version);

// The 桌面 cell: "QovanLauncher" while the campus launcher answers HOME, else what does
// (its component, or Android's chooser), or that it could not be asked.
std::string home_text(const std::optional<HomeActivity>& home);
// Whether the campus launcher answers HOME.
bool campus_home(const std::optional<HomeActivity>& home);

// The installed apps whose versionCode is below the newest one known (`newest`, the
// catalogue's packages): a terminal that needs the update. An app the catalogue does not
// know is never outdated.
std::vector<std::string> outdated_apps(const PackageVersions& installed,
                                       const PackageVersions& newest);

// The 应用版本 cell: each app as "<package> 1.2.0(120)", joined by "，".
std::string apps_text(const PackageVersions& apps);
// What an update of `package` brings, by the numbers that decide it (a versionName of
// another scheme reads like a downgrade): "zor.azevi.plavet：已安装3.2.1（versionCode 90），
// 最新1.0.100（versionCode 100）".
std::string update_text(const std::string& package, const InstalledPackage& installed,
                        const InstalledPackage& newest);

// The same, one fact to a line, for a box.
std::string health_lines(const HealthFacts& facts);

// One line of everything read, for a batch row, the journal and the device window:
// "桌面：QovanLauncher；应用：…；存储：21.0 GB可用；运行时长：3天4小时；Android 7.1.2（T10）".
std::string health_summary(const HealthFacts& facts);
