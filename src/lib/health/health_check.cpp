#include "health_check.h"

#include <chrono>
#include <ctime>
#include <set>
#include <sstream>

#include "local_time.h"
#include "shell_quote.h"

asio::awaitable<HealthFacts> read_health(adb::AdbConnection& connection,
                                         std::vector<std::string> packages, HealthLimits limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  // each command is bounded by the connection; the whole by the deadline between them
  const auto shell = [&](const std::string& command) -> asio::awaitable<std::string> {
    if (std::chrono::steady_clock::now() >= deadline) {
      throw HealthLimitError("健康检查超过" + std::to_string(limits.time.count() / 1000) +
                             "秒未完成，已中止");
    }
    co_return co_await connection.shell(command);
  };
  HealthFacts facts;
  const std::string release = "getprop ro.build.version.release";
  facts.android_version = first_line(co_await shell(release));
  const std::string model = "getprop ro.product.model";
  facts.model = first_line(co_await shell(model));
  const std::string uptime = "cat /proc/uptime";
  facts.uptime = parse_uptime(co_await shell(uptime));
  const std::string df = "df /data";
  facts.data_free = parse_df_free(co_await shell(df));
  const std::string home = HOME_QUERY;
  facts.home = parse_home_activity(co_await shell(home));
  std::vector<std::string> found;
  std::set<std::string> seen;
  for (const auto& wanted : packages) {
    const std::string listing = "pm list packages " + shell_quote(wanted);
    std::istringstream entries(co_await shell(listing));
    for (std::string entry; entries >> entry;) {
      if (entry.starts_with("package:") && seen.insert(entry.substr(8)).second)
        found.push_back(entry.substr(8));
    }
  }
  if (found.size() > limits.max_packages) {
    throw HealthLimitError("设备列出了" + std::to_string(found.size()) + "个校园软件包，超过上限" +
                           std::to_string(limits.max_packages) + "个，健康检查已中止");
  }
  if (found.size() >= limits.one_listing_from) {
    const std::string all = "dumpsys package packages";
    const std::string dump = co_await shell(all);
    for (const auto& package : found) {
      if (const auto version = parse_package_dump(dump, package))
        facts.apps[package] = *version;
    }
  } else {
    for (const auto& package : found) {
      const std::string query = package_query(package);
      if (const auto version = parse_package_dump(co_await shell(query), package))
        facts.apps[package] = *version;
    }
  }
  facts.read_at = local_time_text(std::time(nullptr));
  co_return facts;
}
