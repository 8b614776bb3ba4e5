#include "device_batch.h"

#include <ctime>
#include <map>

#include "csv.h"
#include "lib/logger.h"
#include "lib/stamped_file.h"
#include "package_cache.h"
#include "package_source.h"
#include "service_journal.h"
#include "utf8_path.h"

const OperationTexts& batch_operation_texts(BatchOperation operation) {
  switch (operation) {
    case BatchOperation::deploy:
      return operation_texts::deploy;
    case BatchOperation::set_launcher:
      return operation_texts::set_launcher;
    case BatchOperation::unset_launcher:
      return operation_texts::unset_launcher;
    case BatchOperation::clear_data:
      return operation_texts::clear_data;
    case BatchOperation::reboot:
      return operation_texts::reboot;
    case BatchOperation::health_check:
      return operation_texts::health_check;
    case BatchOperation::reboot_verify:
      return operation_texts::reboot_verify;
    case BatchOperation::screenshot:
      return operation_texts::screenshot;
    case BatchOperation::flash_screen:
      return operation_texts::flash_screen;
    case BatchOperation::export_diagnostics:
      return operation_texts::export_diagnostics;
    case BatchOperation::deploy_reboot_verify:
      return operation_texts::deploy_reboot_verify;
    case BatchOperation::setting:
      break;
  }
  return operation_texts::setting;
}

bool deploys(BatchOperation operation) {
  return operation == BatchOperation::deploy || operation == BatchOperation::deploy_reboot_verify;
}

bool reboots(BatchOperation operation) {
  return operation == BatchOperation::reboot_verify ||
         operation == BatchOperation::deploy_reboot_verify;
}

std::size_t default_bound(BatchOperation operation) {
  switch (operation) {
    case BatchOperation::deploy:
    case BatchOperation::deploy_reboot_verify:  // its reboots leave the classroom's places
      // one TCP stream over a lossy link gets far less than the link (2 % loss and 60 ms
      // round trips: under 2 Mbit/s): a classroom fills its link with many at once
      return 24;
    case BatchOperation::export_diagnostics:
    case BatchOperation::screenshot:
      return 8;
    case BatchOperation::health_check:
      return 32;  // a few kilobytes each, mostly round trips
    case BatchOperation::reboot_verify:
      return 128;
    default:
      return 16;
  }
}

std::vector<std::size_t> classroom_networks(const std::vector<BatchTerminal>& terminals) {
  std::map<std::string, std::size_t> numbers;
  std::vector<std::size_t> groups;
  groups.reserve(terminals.size());
  for (const auto& terminal : terminals) {
    // a.b.c.d: the network is a.b.c (an address that is not one is a network of its own)
    const auto last_dot = terminal.ip.rfind('.');
    const std::string network =
        last_dot == std::string::npos ? terminal.ip : terminal.ip.substr(0, last_dot);
    groups.push_back(numbers.try_emplace(network, numbers.size()).first->second);
  }
  return groups;
}

DeviceBatch::DeviceBatch(std::vector<BatchTerminal> terminals, BatchSettings settings,
                         std::filesystem::path package_directory, const HttpSettings& http,
                         std::shared_ptr<JournalRecorder> journal,
                         std::function<bool(const std::string&)> present)
    : _terminals(std::move(terminals)),
      _installed(_terminals.size()),
      _health(_terminals.size()),
      _screens(_terminals.size()),
      _bundles(_terminals.size()),
      _last_errors(_terminals.size()),
      _rebooting(new std::atomic<bool>[_terminals.size()] {}),
      _settings(std::move(settings)),
      _journal(std::move(journal)),
      _present(std::move(present)) {
  if (deploys(_settings.operation))
    _packages = std::make_shared<SharedPackages>(std::move(package_directory), http);
  _run = std::make_unique<BatchRun>(
      _terminals.size(),
      BatchBounds{std::max(_settings.whole_bound, _settings.bound), _settings.bound,
                  classroom_networks(_terminals)},
      [this](std::size_t index, const ProgressCallback& progress, std::stop_token stop) {
        return work(index, progress, std::move(stop));
      },
      [this](std::size_t index, const BatchRow& row) { finished(index, row); });
  _run_set.open();
}

DeviceBatch::~DeviceBatch() {
  stop();
  _run.reset();
}

namespace {

// The operator's failures that come from the connection rather than from the terminal's
// own answers: those of a terminal that is switching off.
bool connection_failure(const std::string& message) {
  return message.rfind("操作异常: ", 0) == 0 || message == "连接超时，请检查设备远程adb是否可用" ||
         message == "操作已停止";
}

}  // namespace

bool DeviceBatch::stop() {
  _stopping = true;
  {
    std::lock_guard guard(_packages_lock);
    if (_packages)
      _packages->stop();
  }
  return _run->stop();
}

void DeviceBatch::terminal_left(const std::string& uuid) {
  {
    std::lock_guard guard(_left_lock);
    if (!_left.insert(uuid).second)
      return;
  }
  _left_changed.notify_all();
  if (_settings.operation == BatchOperation::reboot_verify)
    return;  // a rebooting terminal leaves, and is awaited
  for (std::size_t i = 0; i < _terminals.size(); ++i) {
    if (_terminals[i].uuid == uuid && _run && !_rebooting[i])
      _run->stop(i);
  }
}

bool DeviceBatch::left(const std::string& uuid, std::chrono::milliseconds grace) {
  const auto gone = [&] { return _left.count(uuid) > 0 || (_present && !_present(uuid)); };
  std::unique_lock guard(_left_lock);
  return _left_changed.wait_for(guard, grace, gone);
}

OperationResult DeviceBatch::work(std::size_t index, const ProgressCallback& progress,
                                  std::stop_token stop) {
  _run_set.wait();
  const BatchTerminal& terminal = _terminals[index];
  ShellDeviceOperator device(terminal.ip, _settings.timeouts);
  device.set_progress_handler(progress);
  device.set_stop_token(std::move(stop));
  OperationResult result;
  switch (_settings.operation) {
    case BatchOperation::deploy:
      result = deploy(index, device);
      break;
    case BatchOperation::deploy_reboot_verify: {
      result = deploy(index, device);
      if (result && !result->empty())
        break;  // the deploy's failure, told as a deploy's
      // the deploy is journalled now: the reboot may take minutes, or never end
      BatchRow deployed;
      deployed.step = BatchStep::done;
      journal_outcome(index, BatchOperation::deploy, deployed);
      logger.info("设备[" + terminal.cmdb_id + "/" + terminal.ip + "]：" +
                  operation_texts::deploy.success_log);
      // from here the terminal is meant to leave and come back; its classroom's link is
      // free for the next one's transfers
      _rebooting[index] = true;
      _run->leave_group(index);
      result = device.reboot_and_verify(_settings.reboot_check);
      _run->note(index, device.note());
      return result;
    }
    case BatchOperation::set_launcher:
      result = device.set_launcher(false);
      break;
    case BatchOperation::unset_launcher:
      result = device.set_launcher(true);
      break;
    case BatchOperation::clear_data:
      result = device.clear_data();
      break;
    case BatchOperation::reboot:
      result = device.reboot();
      break;
    case BatchOperation::setting:
      result = device.setting();
      break;
    case BatchOperation::health_check: {
      std::call_once(_newest_once, [this] {
        PackageVersions newest = PackageCache().newest_versions();
        std::lock_guard guard(_installed_lock);
        _newest = std::move(newest);
      });
      result = device.health_check();
      if (const auto facts = device.health()) {
        std::string note = health_summary(*facts);
        std::lock_guard guard(_installed_lock);
        const auto outdated = outdated_apps(facts->apps, _newest);
        for (std::size_t i = 0; i < outdated.size(); ++i) {
          note += (i == 0 ? "；需更新：" : "，") +
                  update_text(outdated[i], facts->apps.at(outdated[i]), _newest.at(outdated[i]));
        }
        _health[index] = facts;
        _run->note(index, std::move(note));
      }
      break;
    }
    case BatchOperation::screenshot:
      result = device.screenshot();
      if (const auto shot = device.screen()) {
        const std::string name = terminal.cmdb_id.empty() ? terminal.ip : terminal.cmdb_id;
        try {
          const auto file =
              save_screenshot(_settings.screenshot_folder, name, shot->png, std::time(nullptr));
          _run->note(index, std::to_string(shot->width) + "×" + std::to_string(shot->height) +
                                "，已保存到" + path_utf8(file));
          std::lock_guard guard(_installed_lock);
          _screens[index].emplace(file, screenshot_parameters(*shot, path_utf8(file)));
        } catch (const std::exception& e) {
          result = std::string("截屏已取得，但无法保存：") + e.what();
        }
      }
      break;
    case BatchOperation::flash_screen:
      result = device.flash_screen(_settings.flash);
      break;
    case BatchOperation::export_diagnostics: {
      ServiceJournal* journal = _journal ? _journal->journal() : nullptr;
      DiagnosticContext context =
          diagnostic_context(terminal.uuid, terminal.cmdb_id, terminal.ip, journal);
      context.folder = _settings.diagnostics_folder;
      result = device.export_diagnostics(context, _settings.diagnostics_limits);
      const auto bundle = device.diagnostics();
      if (bundle) {
        std::string note = "已保存到" + path_utf8(bundle->file) + "（" +
                           std::to_string((bundle->bytes + 1023) / 1024) + " KB）";
        if (!bundle->missing.empty())
          note += "；未收集" + std::to_string(bundle->missing.size()) + "项：" + bundle->missing[0];
        if (!result || result->empty())
          _run->note(index, std::move(note));
      }
      std::lock_guard guard(_installed_lock);
      _bundles[index] = bundle;
      _last_errors[index] = context.last_failure;
      break;
    }
    case BatchOperation::reboot_verify:
      result = device.reboot_and_verify(_settings.reboot_check);
      _run->note(index, device.note());
      return result;  // its terminal leaves and comes back: no departure to tell
  }
  if (!result || result->empty())
    return result;
  // A terminal that switches off says goodbye and drops its connections; which of the
  // two the tool hears first is a matter of milliseconds, so a connection lost after the
  // terminal was reached waits a moment for the goodbye (one never reached does not).
  const bool batch_stopped = _stopping;
  const bool lost = device.reached() && connection_failure(*result);
  const auto grace = lost && !batch_stopped ? departure_grace : std::chrono::milliseconds(0);
  if (left(terminal.uuid, grace)) {
    const bool ended_by_departure = *result == "操作已停止" && !batch_stopped;
    result = "设备已离开网络：" + (ended_by_departure ? std::string("操作已中止") : *result);
  }
  return result;
}

OperationResult DeviceBatch::deploy(std::size_t index, ShellDeviceOperator& device) {
  std::shared_ptr<SharedPackages> packages;
  {
    std::lock_guard guard(_packages_lock);
    packages = _packages;
  }
  device.set_package_source(packages);
  const BatchTerminal& terminal = _terminals[index];
  // a terminal that left is not tried again (its goodbye may come a moment after)
  device.set_retry_check(
      [this, &terminal] { return !_stopping && !left(terminal.uuid, departure_grace); });
  OperationResult result = device.deploy(_settings.project, _settings.channel, terminal.platform);
  std::lock_guard guard(_installed_lock);
  _installed[index] = device.installed();
  return result;
}

void DeviceBatch::finished(std::size_t index, const BatchRow& row) {
  const BatchTerminal& terminal = _terminals[index];
  // a deploy and reboot and verify's row ends as the one of the two it reached
  BatchOperation operation = _settings.operation;
  if (operation == BatchOperation::deploy_reboot_verify)
    operation = _rebooting[index] ? BatchOperation::reboot_verify : BatchOperation::deploy;
  const OperationTexts& texts = batch_operation_texts(operation);
  const std::string who = "设备[" + terminal.cmdb_id + "/" + terminal.ip + "]：";
  if (row.step == BatchStep::failed) {
    logger.error(who + failure_log_line(texts, row.message));
  } else if (row.step == BatchStep::done) {
    logger.info(who + texts.success_log);
  } else if (row.step == BatchStep::stopped) {
    logger.info(who + texts.operation + "已停止：" + row.message);
  } else {
    logger.info(who + row.message);
  }
  if (row.step != BatchStep::cancelled)
    journal_outcome(index, operation, row);
  if (++_ended == _terminals.size() && _settings.operation == BatchOperation::export_diagnostics) {
    // every row has ended: its step is final, so the summary reads settled rows
    try {
      const auto file = write_stamped_file(_settings.diagnostics_folder, "设备汇总",
                                           std::time(nullptr), ".csv", diagnostics_summary_csv());
      logger.info("诊断汇总已保存：" + path_utf8(file));
      std::lock_guard guard(_installed_lock);
      _summary_file = file;
    } catch (const std::exception& e) {
      logger.error(std::string("诊断汇总未能保存：") + e.what());
    }
  }
  if (_ended == _terminals.size()) {
    std::shared_ptr<SharedPackages> packages;
    {
      std::lock_guard guard(_packages_lock);
      if (_packages)
        _downloads = _packages->downloads();
      packages.swap(_packages);
    }
  }
}

void DeviceBatch::journal_outcome(std::size_t index, BatchOperation operation,
                                  const BatchRow& row) {
  if (!_journal)
    return;
  const BatchTerminal& terminal = _terminals[index];
  const OperationTexts& texts = batch_operation_texts(operation);
  std::vector<InstalledApk> installed;
  std::optional<HealthFacts> facts;
  std::optional<std::pair<std::filesystem::path, std::string>> screen;
  std::optional<DiagnosticSummary> bundle;
  {
    std::lock_guard guard(_installed_lock);
    if (operation == BatchOperation::deploy)
      installed = _installed[index];  // (a reboot's entry after a deploy has none)
    facts = _health[index];
    screen = _screens[index];
    bundle = _bundles[index];
  }
  std::string parameters = "{}";
  if (operation == BatchOperation::deploy) {
    parameters = journal_parameters({{"project", _settings.project},
                                     {"channel", _settings.channel},
                                     {"platform", terminal.platform}});
  } else if (operation == BatchOperation::health_check && facts) {
    parameters = health_parameters(*facts);
  } else if (operation == BatchOperation::export_diagnostics && bundle) {
    parameters = diagnostics_parameters(*bundle);
  } else if (operation == BatchOperation::screenshot && screen) {
    parameters = screen->second;
  } else if (operation == BatchOperation::reboot_verify) {
    const auto& check = _settings.reboot_check;
    parameters = journal_parameters({{"wait_seconds", std::to_string(check.wait.count())},
                                     {"repairs", std::to_string(check.repairs)},
                                     {"found", row.step == BatchStep::done ? row.message : ""}});
  }
  _journal->record(outcome_entry(texts, terminal.uuid, terminal.cmdb_id, terminal.ip,
                                 with_installed(parameters, installed),
                                 row.step == BatchStep::done ? OperationResult{} : row.message,
                                 row.step == BatchStep::stopped ? "已停止" : "失败"));
}

std::optional<HealthFacts> DeviceBatch::health(std::size_t index) const {
  std::lock_guard guard(_installed_lock);
  return index < _health.size() ? _health[index] : std::nullopt;
}

std::optional<std::filesystem::path> DeviceBatch::screenshot_file(std::size_t index) const {
  std::lock_guard guard(_installed_lock);
  if (index >= _screens.size() || !_screens[index])
    return std::nullopt;
  return _screens[index]->first;
}

std::optional<DiagnosticSummary> DeviceBatch::diagnostics(std::size_t index) const {
  std::lock_guard guard(_installed_lock);
  return index < _bundles.size() ? _bundles[index] : std::nullopt;
}

std::optional<std::filesystem::path> DeviceBatch::summary_file() const {
  std::lock_guard guard(_installed_lock);
  return _summary_file;
}

std::string DeviceBatch::diagnostics_summary_csv() const {
  std::string text(CSV_BOM);
  text += csv_record({"标识", "CMDB ID", "地址", "结果", "诊断包", "Android版本", "型号",
                      "校园APP版本", "桌面", "可用存储", "电量", "运行时长", "最后错误"});
  const auto rows = _run->rows();
  std::lock_guard guard(_installed_lock);
  for (std::size_t i = 0; i < _terminals.size(); ++i) {
    const BatchTerminal& terminal = _terminals[i];
    const BatchRow& row = rows[i];
    const auto& bundle = _bundles[i];
    const HealthFacts* facts = bundle && bundle->facts ? &*bundle->facts : nullptr;
    const bool failed = row.step == BatchStep::failed || row.step == BatchStep::stopped ||
                        row.step == BatchStep::cancelled;
    text += csv_record({terminal.uuid, terminal.cmdb_id, terminal.ip, batch_step_text(row.step),
                        bundle ? path_utf8(bundle->file) : "", facts ? facts->android_version : "",
                        facts ? facts->model : "", facts ? apps_text(facts->apps) : "",
                        facts ? home_text(facts->home) : "",
                        facts && facts->data_free ? storage_text(*facts->data_free) : "",
                        bundle ? bundle->battery : "",
                        facts && facts->uptime ? uptime_text(*facts->uptime) : "",
                        failed ? row.message : _last_errors[i]});
  }
  return text;
}

std::vector<InstalledApk> DeviceBatch::installed(std::size_t index) const {
  std::lock_guard guard(_installed_lock);
  return index < _installed.size() ? _installed[index] : std::vector<InstalledApk>{};
}

PackageVersions DeviceBatch::newest_versions() const {
  std::lock_guard guard(_installed_lock);
  return _newest;
}

std::size_t DeviceBatch::downloads() const {
  std::lock_guard guard(_packages_lock);
  return _packages ? _packages->downloads() : _downloads.load();
}

bool DeviceBatch::packages_released() const {
  std::lock_guard guard(_packages_lock);
  return _packages == nullptr;
}

std::string DeviceBatch::csv() const {
  std::string text(CSV_BOM);
  text += csv_record({"标识", "CMDB ID", "地址", "操作", "状态", "消息"});
  const auto rows = _run->rows();
  const char* operation = batch_operation_texts(_settings.operation).operation;
  for (std::size_t i = 0; i < _terminals.size(); ++i) {
    const BatchTerminal& terminal = _terminals[i];
    text += csv_record({terminal.uuid, terminal.cmdb_id, terminal.ip, operation,
                        batch_step_text(rows[i].step), rows[i].message});
  }
  return text;
}
