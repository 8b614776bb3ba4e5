#include "health_check.h"

#include <chrono>
#include <ctime>
#include <sstream>

#include "local_time.h"
#include "shell_quote.h"

asio::awaitable<HealthFacts> read_health(adb::AdbConnection& connection,
                                         std::vector<std::string> packages) {
  HealthFacts facts;
  const std::string release = "getprop ro.build.version.release";
  facts.android_version = first_line(co_await connection.shell(release));
  const std::string model = "getprop ro.product.model";
  facts.model = first_line(co_await connection.shell(model));
  const std::string uptime = "cat /proc/uptime";
  facts.uptime = parse_uptime(co_await connection.shell(uptime));
  const std::string df = "df /data";
  facts.data_free = parse_df_free(co_await connection.shell(df));
  const std::string home = HOME_QUERY;
  facts.home = parse_home_activity(co_await connection.shell(home));
  for (const auto& wanted : packages) {
    const std::string listing = "pm list packages " + shell_quote(wanted);
    std::istringstream entries(co_await connection.shell(listing));
    for (std::string entry; entries >> entry;) {
      if (!entry.starts_with("package:"))
        continue;
      const std::string package = entry.substr(8);
      if (facts.apps.count(package))
        continue;
      const std::string query = package_query(package);
      if (const auto version = parse_package_dump(co_await connection.shell(query), package))
        facts.apps[package] = *version;
    }
  }
  facts.read_at = local_time_text(std::time(nullptr));
  co_return facts;
}
