#include "diagnostics/diagnostic_bundle.h"

#include <zip.h>

#include <algorithm>
#include <sstream>
#include <system_error>

#include "campus_packages.h"
#include "diagnostics/redaction.h"
#include "diagnostics/tool_log_lines.h"
#include "error_text.h"
#include "health/health_check.h"
#include "local_time.h"
#include "logger.h"
#include "screen/screencap.h"
#include "stamped_file.h"
#include "utf8_path.h"
#include "whole_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// The tool's log lines a bundle takes at most (the newest).
constexpr std::size_t TOOL_LOG_LINES = 2000;
constexpr std::size_t TOOL_LOG_BYTES = 4 * 1024 * 1024;

// The collection's running account: its deadline, the bytes taken, what was left out.
struct Collection {
  const DiagnosticLimits& limits;
  Clock::time_point deadline;
  std::size_t total = 0;
  std::vector<BundleFile>& files;
  DiagnosticSummary& summary;

  // Whether another file may still be taken; says why not in the summary.
  bool room(const std::string& name) {
    if (Clock::now() >= deadline) {
      summary.missing.push_back(name + "：收集时间超过" + std::to_string(limits.time.count()) +
                                "秒，未收集");
      return false;
    }
    if (total >= limits.max_total) {
      summary.missing.push_back(name + "：诊断包已达" + std::to_string(limits.max_total >> 20) +
                                " MiB上限，未收集");
      return false;
    }
    return true;
  }

  void add(std::string name, std::string content, std::string about) {
    if (total + content.size() > limits.max_total) {
      summary.missing.push_back(name + "：诊断包将超过" + std::to_string(limits.max_total >> 20) +
                                " MiB上限，未收集");
      return;
    }
    total += content.size();
    files.push_back({std::move(name), std::move(content), std::move(about)});
  }
};

// Runs one command for one file; a failure of the command alone leaves the file out.
asio::awaitable<void> command_file(adb::AdbConnection& connection, Collection& collection,
                                   std::string command, std::string name, std::string about) {
  if (!collection.room(name))
    co_return;
  adb::CommandOutput output;
  try {
    output = co_await connection.exec_head(command, collection.limits.max_file);
  } catch (const adb::ConnectionLost&) {
    throw;
  } catch (const adb::AdbError& e) {
    collection.summary.missing.push_back(name + "：" + e.what());
    co_return;
  }
  std::string text = redact_secrets(output.text);
  if (output.cut) {
    text += "\n（输出超过" + std::to_string(collection.limits.max_file >> 20) +
            " MiB，其后部分未收集）\n";
  }
  collection.add(std::move(name), std::move(text), std::move(about));
}

}  // namespace

std::string battery_text(std::string_view dumpsys_battery) {
  std::istringstream lines{std::string(dumpsys_battery)};
  std::string level;
  bool powered = false;
  int status = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (name == "level" && !value.empty() &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      level = value;
    else if (name.ends_with("powered") && value == "true")
      powered = true;
    else if (name == "status")
      status = std::atoi(value.c_str());
  }
  if (level.empty())
    return "";
  // BatteryManager: 2 charging, 5 full
  const char* state = status == 5 ? "已充满" : status == 2 || powered ? "充电中" : "未充电";
  return level + "%，" + state;
}

DiagnosticContext diagnostic_context(const std::string& uuid, const std::string& cmdb_id,
                                     const std::string& ip, const ServiceJournal* journal,
                                     const std::filesystem::path& log_file, std::size_t entries) {
  DiagnosticContext context;
  context.name = cmdb_id.empty() ? ip : cmdb_id;
  context.uuid = uuid;
  context.cmdb_id = cmdb_id;
  context.ip = ip;
  if (journal != nullptr) {
    try {
      const auto page =
          journal->page(uuid.empty() ? ip : uuid, 0, entries, ServiceJournal::Scope::everyone,
                        ServiceJournal::Match::terminal);
      context.journal_csv = journal_csv(page);
      context.journal_entries = page.size();
      for (const auto& entry : page) {
        if (entry.outcome == "失败") {
          context.last_failure = entry.time + " " + entry.operation + "：" + entry.message;
          break;
        }
      }
    } catch (const JournalError& e) {
      context.journal_csv = std::string("无法读取服务记录：") + e.what() + "\n";
    }
  }
  ToolLogLines lines(ip, cmdb_id, uuid, TOOL_LOG_LINES, TOOL_LOG_BYTES);
  if (lines.read(log_file.empty() ? Logger::instance().file() : log_file)) {
    context.tool_log = lines.lines();
    context.tool_log_cut = lines.cut();
  }
  return context;
}

asio::awaitable<void> collect_terminal_files(adb::AdbConnection& connection,
                                             const DiagnosticLimits& limits,
                                             std::vector<BundleFile>& files,
                                             DiagnosticSummary& summary) {
  Collection collection{limits, Clock::now() + limits.time, 0, files, summary};
  if (collection.room("health.txt")) {
    try {
      std::vector<std::string> packages{std::string(CAMPUS_LAUNCHER), std::string(CAMPUS_APPS)};
      // within what is left of the bundle's own time
      HealthLimits health;
      health.time = std::min(health.time, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              collection.deadline - Clock::now()));
      summary.facts = co_await read_health(connection, std::move(packages), health);
    } catch (const adb::ConnectionLost&) {
      throw;
    } catch (const adb::AdbError& e) {
      summary.missing.push_back(std::string("health.txt：") + e.what());
    }
    if (summary.facts) {
      collection.add("health.txt",
                     "读取于" + summary.facts->read_at + "\n" + health_lines(*summary.facts) +
                         "\n摘要：" + health_summary(*summary.facts) + "\n",
                     "设备状况：Android版本、型号、当前桌面（HOME）、可用存储、运行时长");
      std::string versions;
      for (const auto& [package, version] : summary.facts->apps)
        versions += package + " " + version_text(version) + "\n";
      collection.add("packages.txt", versions.empty() ? "（未安装校园APP）\n" : versions,
                     "已安装的校园APP及其版本（dumpsys package）");
    }
  }
  co_await command_file(connection, collection, "getprop", "getprop.txt", "系统属性（getprop）");
  const std::size_t before_battery = files.size();
  co_await command_file(connection, collection, "dumpsys battery", "battery.txt",
                        "电池状态（dumpsys battery）");
  if (files.size() > before_battery)
    summary.battery = battery_text(files.back().content);
  co_await command_file(connection, collection, "dumpsys meminfo", "meminfo.txt",
                        "内存使用概况（dumpsys meminfo）");
  co_await command_file(connection, collection, "df", "df.txt", "各分区的存储空间（df）");
  co_await command_file(connection, collection,
                        "logcat -d -t " + std::to_string(limits.logcat_lines), "logcat.txt",
                        "系统日志的最后" + std::to_string(limits.logcat_lines) + "行（logcat -d）");
  if (collection.room("screen.png")) {
    try {
      auto shot = co_await take_screenshot(connection);
      collection.add("screen.png", std::move(shot.png), "收集时的屏幕截图（screencap -p）");
    } catch (const adb::ConnectionLost&) {
      throw;
    } catch (const adb::AdbError& e) {
      summary.missing.push_back(std::string("screen.png：") + e.what());
    } catch (const ScreenshotError& e) {
      summary.missing.push_back(std::string("screen.png：") + e.what());
    }
  }
}

void add_tool_files(const DiagnosticContext& context, std::time_t when,
                    std::vector<BundleFile>& files, DiagnosticSummary& summary,
                    const DiagnosticLimits& limits) {
  std::size_t used = 0;
  for (const auto& file : files)
    used += file.content.size();
  std::string journal = redact_secrets(context.journal_csv);
  used += journal.size();
  files.push_back({"journal.csv", std::move(journal),
                   "本工具服务记录中该设备的最近" + std::to_string(context.journal_entries) +
                       "条记录（最新在前，密码等已隐藏）"});
  // the newest lines that the bundle's bound leaves room for
  const std::size_t room = limits.max_total > used ? limits.max_total - used : 0;
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  for (auto it = context.tool_log.rbegin(); it != context.tool_log.rend(); ++it) {
    std::string line = redact_secrets(*it) + "\n";
    if (bytes + line.size() > room)
      break;
    bytes += line.size();
    lines.push_back(std::move(line));
  }
  std::string log;
  log.reserve(bytes);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    log += *it;
  if (context.tool_log_cut || lines.size() < context.tool_log.size())
    summary.missing.push_back("tool-log.txt：只收集了关于该设备的最近" +
                              std::to_string(lines.size()) + "行日志");
  files.push_back({"tool-log.txt", std::move(log), "本工具日志（log.txt）中关于该设备的行"});
  if (!summary.missing.empty()) {
    std::string errors;
    for (const auto& missing : summary.missing)
      errors += missing + "\n";
    files.push_back({"errors.txt", errors, "未能收集的内容及原因"});
  }
  std::string readme = "校园设备诊断包\n设备：" + context.name + "（CMDB ID：" +
                       (context.cmdb_id.empty() ? "无" : context.cmdb_id) + "，地址：" +
                       context.ip + "，标识：" + context.uuid + "）\n收集于" +
                       local_time_text(when) + "\n\n";
  for (const auto& file : files)
    readme += file.name + "：" + file.about + "\n";
  readme += "README.txt：本说明\n";
  files.insert(files.begin(), {"README.txt", readme, "本说明"});
}

void write_bundle(const DiagnosticContext& context, std::time_t when,
                  const std::vector<BundleFile>& files, DiagnosticSummary& summary) {
  const auto path = free_stamped_path(context.folder, context.name, when, ".zip");
  auto part = path;
  part += ".part";
  int code = 0;
  zip_t* archive = zip_open(path_utf8(part).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("无法创建" + path_utf8(path) + "：" + reason);
  }
  const auto fail = [&](const std::string& what) {
    const std::string reason = zip_strerror(archive);
    zip_discard(archive);
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    throw std::runtime_error("无法写入" + path_utf8(path) + "（" + what + "）：" + reason);
  };
  for (const auto& file : files) {
    zip_source_t* source = zip_source_buffer(archive, file.content.data(), file.content.size(), 0);
    if (source == nullptr)
      fail(file.name);
    const zip_int64_t index = zip_file_add(archive, file.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      fail(file.name);
    }
    // a PNG is compressed already
    const bool png = file.name.ends_with(".png");
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 png ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
      fail(file.name);
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), when, 0);
  }
  if (zip_close(archive) != 0)
    fail("zip_close");
  std::error_code error;
  std::filesystem::rename(part, path, error);
  if (error) {
    std::filesystem::remove(part, error);
    throw std::runtime_error("无法保存" + path_utf8(path) + "：" + error_text(error));
  }
  summary.file = path;
  summary.bytes = std::filesystem::file_size(path, error);
}
