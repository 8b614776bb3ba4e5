#include "health_facts.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "lib/campus_packages.h"

namespace {

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (!line.empty())
      lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<double> number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0))
    return std::nullopt;
  return value;
}

// "9.9G", "812M", "4096K", "123" (bytes) as toolbox prints them.
std::optional<std::uint64_t> human_size(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  double scale = 1;
  switch (text.back()) {
    case 'K':
      scale = 1024.0;
      break;
    case 'M':
      scale = 1024.0 * 1024;
      break;
    case 'G':
      scale = 1024.0 * 1024 * 1024;
      break;
    case 'T':
      scale = 1024.0 * 1024 * 1024 * 1024;
      break;
    default:
      break;
  }
  if (scale != 1)
    text.remove_suffix(1);
  const auto value = number(text);
  if (!value)
    return std::nullopt;
  return static_cast<std::uint64_t>(std::llround(*value * scale));
}

}  // namespace

std::optional<std::chrono::seconds> parse_uptime(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.empty())
    return std::nullopt;
  const auto words = words_of(lines.front());
  if (words.empty())
    return std::nullopt;
  const auto seconds = number(words.front());
  if (!seconds)
    return std::nullopt;
  return std::chrono::seconds(static_cast<std::int64_t>(*seconds));
}

std::optional<std::uint64_t> parse_df_free(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 2)
    return std::nullopt;
  const auto header = words_of(lines.front());
  // the line of the file system: the last (a long device name may wrap onto its own line)
  std::vector<std::string> row = words_of(lines.back());
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == "Available" || header[i] == "Avail") {
      // toybox: KiB, counted from the end so a wrapped device name does not shift it
      const std::size_t from_end = header.size() - i - (header.back() == "on" ? 1 : 0);
      if (row.size() < from_end)
        return std::nullopt;
      const auto kib = number(row[row.size() - from_end]);
      if (!kib)
        return std::nullopt;
      return static_cast<std::uint64_t>(*kib) * 1024;
    }
    if (header[i] == "Free") {
      if (row.size() != header.size())
        return std::nullopt;
      return human_size(row[i]);
    }
  }
  return std::nullopt;
}

std::string uptime_text(std::chrono::seconds uptime) {
  const auto total = uptime.count();
  const auto days = total / 86400;
  const auto hours = total % 86400 / 3600;
  const auto minutes = total % 3600 / 60;
  if (days > 0)
    return std::to_string(days) + "天" + std::to_string(hours) + "小时";
  if (hours > 0)
    return std::to_string(hours) + "小时" + std::to_string(minutes) + "分";
  return std::to_string(minutes) + "分";
}

std::string storage_text(std::uint64_t bytes) {
  char text[32];
  const double gib = static_cast<double>(bytes) / (1024.0 * 1024 * 1024);
  if (gib >= 1)
    std::snprintf(text, sizeof text, "%.1f GB", gib);
  else
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / (1024.0 * 1024));
  return text;
}

std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
    line.remove_suffix(1);
  return std::string(line);
}

std::string version_text(const InstalledPackage& version) {
  const std::string code = std::to_string(version.version_code);
  return version.version_name.empty() ? code : version.version_name + "(" + code + ")";
}

bool campus_home(const std::optional<HomeActivity>& home) {
  return home && home->package() == CAMPUS_LAUNCHER;
}

std::string home_text(const std::optional<HomeActivity>& home) {
  if (!home)
    return "无法查询";
  if (campus_home(home))
    return CAMPUS_LAUNCHER_NAME;
  return home->is_chooser() ? "系统的桌面选择框（没有默认桌面）" : home->component;
}

std::vector<std::string> outdated_apps(const PackageVersions& installed,
                                       const PackageVersions& newest) {
  std::vector<std::string> outdated;
  for (const auto& [package, version] : installed) {
    const auto known = newest.find(package);
    if (known != newest.end() && version.version_code < known->second.version_code)
      outdated.push_back(package);
  }
  return outdated;
}

std::string update_text(const std::string& package, const InstalledPackage& installed,
                        const InstalledPackage& newest) {
  const auto one = [](const InstalledPackage& version) {
    return (version.version_name.empty() ? std::string() : version.version_name) +
           "（versionCode " + std::to_string(version.version_code) + "）";
  };
  return package + "：已安装" + one(installed) + "，最新" + one(newest);
}

std::string apps_text(const PackageVersions& apps) {
  std::string text;
  for (const auto& [package, version] : apps)
    text += (text.empty() ? "" : "，") + package + " " + version_text(version);
  return text;
}

namespace {

// The facts as separate texts, in the order they are told.
std::vector<std::string> fact_texts(const HealthFacts& facts) {
  std::vector<std::string> texts;
  texts.push_back("桌面：" + home_text(facts.home));
  texts.push_back("应用：" +
                  (facts.apps.empty() ? std::string("无校园APP") : apps_text(facts.apps)));
  if (facts.data_free)
    texts.push_back("存储：" + storage_text(*facts.data_free) + "可用");
  if (facts.uptime)
    texts.push_back("运行时长：" + uptime_text(*facts.uptime));
  if (!facts.android_version.empty())
    texts.push_back("Android " + facts.android_version +
                    (facts.model.empty() ? std::string() : "（" + facts.model + "）"));
  return texts;
}

std::string joined(const std::vector<std::string>& texts, const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i < texts.size(); ++i)
    text += (i ? separator : std::string()) + texts[i];
  return text;
}

}  // namespace

std::string health_lines(const HealthFacts& facts) {
  return joined(fact_texts(facts), "\n");
}

std::string health_summary(const HealthFacts& facts) {
  return joined(fact_texts(facts), "；");
}
