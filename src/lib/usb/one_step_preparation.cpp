#include "lib/usb/one_step_preparation.h"

#include <algorithm>
#include <condition_variable>

#include "lib/ascii_text.h"
#include "lib/fleet/csv.h"
#include "lib/fleet/service_journal.h"
#include "lib/logger.h"
#include "lib/scan/terminal_probe.h"

namespace {

constexpr const char* OPERATION = "一键准备";
constexpr const char* NOT_VERIFIED =
    "该设备远程adb不可用，请检查IP有效性或联系厂家咨询开启远程adb方式";

std::string seconds_text(std::chrono::milliseconds wait) {
  return std::to_string((wait.count() + 999) / 1000);
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const auto& part : parts)
    text += (text.empty() ? "" : separator) + part;
  return text;
}

std::string skipped_text(const std::vector<PreparationStep>& skipped) {
  std::vector<std::string> names;
  for (const auto step : skipped)
    names.emplace_back(preparation_step_text(step));
  return joined(names, "、");
}

constexpr const char* STOPPED = "已取消";

// Waits until `until` passes or `stop` is requested.
void idle_until(std::chrono::steady_clock::time_point until, std::stop_token stop) {
  std::mutex idle;
  std::unique_lock lock(idle);
  std::condition_variable_any().wait_until(lock, stop, until, [] { return false; });
}

// A step's failure: the text that ends the terminal, also logged as the button logs it
// (unless the job was stopped: the terminal's end says so).
OperationResult failure(std::string text, std::stop_token stop) {
  if (stop.stop_requested())
    return std::string(STOPPED);
  logger.error(text);
  return text;
}

}  // namespace

const char* preparation_step_text(PreparationStep step) {
  switch (step) {
    case PreparationStep::queued:
      return "等待";
    case PreparationStep::enabling:
      return "开启远程adb";
    case PreparationStep::awaiting_usb:
      return "等待USB重新连接";
    case PreparationStep::installing:
      return "安装服务广播程序";
    case PreparationStep::starting:
      return "启动服务广播程序";
    case PreparationStep::awaiting_table:
      return "等待出现在设备列表";
    case PreparationStep::verifying:
      return "远程adb测试";
    case PreparationStep::done:
      return "完成";
    case PreparationStep::failed:
      return "失败";
    case PreparationStep::cancelled:
      return "已取消";
    case PreparationStep::stopped:
      return "已停止";
  }
  return "";
}

OneStepPreparation::OneStepPreparation(std::vector<std::string> serials,
                                       PreparationSettings settings, PreparationPeers peers)
    : _settings(settings), _peers(std::move(peers)), _folder("one-step") {
  for (auto& serial : serials) {
    _rows.emplace_back();
    _rows.back().serial = std::move(serial);
  }
  if (_peers.table)
    _table_at_start = _peers.table();
  _run = std::make_unique<BatchRun>(
      _rows.size(), _settings.bound,
      BatchRun::StoppableWork([this](std::size_t index, const ProgressCallback&,
                                     std::stop_token stop) { return work(index, stop); }),
      [this](std::size_t index, const BatchRow& row) { finished(index, row); });
}

OneStepPreparation::~OneStepPreparation() {
  _run->stop();
  _run->wait();
}

bool OneStepPreparation::stop() {
  return _run->stop();
}

bool OneStepPreparation::finished() const {
  return _run->finished();
}

void OneStepPreparation::wait() {
  _run->wait();
}

std::vector<PreparationRow> OneStepPreparation::rows() const {
  std::lock_guard guard(_lock);
  return _rows;
}

void OneStepPreparation::set_step(std::size_t index, PreparationStep step) {
  std::lock_guard guard(_lock);
  _rows[index].step = step;
}

AppDownload OneStepPreparation::broadcast_package(std::stop_token stop) {
  std::lock_guard guard(_download_lock);
  // a download ended by a stop is no answer for the next terminal
  if (!_download || (!_download->first && stop.stop_requested()))
    _download = _peers.download(_folder.path(), stop);
  return *_download;
}

// Waits until the terminal is listed as usable again and its system has network ADB's
// port: a terminal still listed just after "adb reboot" answers with the old boot's
// properties. An error text when it did not come back in time or the job was stopped.
std::optional<std::string> OneStepPreparation::await_usb(const AdbRun& adb,
                                                         const std::string& serial,
                                                         std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + _settings.usb_return;
  while (!stop.stop_requested()) {
    const auto seen = _peers.presence ? _peers.presence->changes() : 0;
    const bool listed = _peers.presence && _peers.presence->known()
                            ? _peers.presence->usable(serial)
                            : trimmed(adb({"-s", serial, "get-state"}).second) == "device";
    if (listed && network_adb_enabled(adb, serial))
      return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return "设备重启后未在" + seconds_text(_settings.usb_return) + "秒内重新连接USB";
    const auto until = std::min(deadline, now + _settings.poll);
    if (_peers.presence)
      _peers.presence->wait_change(seen, until, stop);
    else
      idle_until(until, stop);
  }
  return std::string(STOPPED);
}

OperationResult OneStepPreparation::work(std::size_t index, std::stop_token stop) {
  const std::string serial = rows()[index].serial;
  const AdbRun adb = [&](const std::vector<std::string>& arguments) {
    return _peers.adb(arguments, stop);
  };
  std::vector<PreparationStep> skipped;
  const auto begin = [&](PreparationStep step) { set_step(index, step); };

  begin(PreparationStep::enabling);
  if (network_adb_enabled(adb, serial)) {
    skipped.push_back(PreparationStep::enabling);
  } else {
    if (const auto [status, text] = open_remote_adb(adb, serial); status != 0)
      return failure("开启adb远程失败: " + text, stop);
    begin(PreparationStep::awaiting_usb);
    if (auto error = await_usb(adb, serial, stop))
      return failure(*error, stop);
  }

  begin(PreparationStep::installing);
  if (broadcast_service_installed(adb, serial)) {
    skipped.push_back(PreparationStep::installing);
  } else {
    const AppDownload download = broadcast_package(stop);
    if (!download.first)
      return failure(download.second.value_or(""), stop);
    if (const auto [status, text] = install_package(adb, serial, *download.first); status != 0)
      return failure(text, stop);
  }

  begin(PreparationStep::starting);
  if (broadcast_service_running(adb, serial)) {
    skipped.push_back(PreparationStep::starting);
  } else if (const auto result = start_broadcast_service(adb, serial); reports_error(result)) {
    return failure("服务广播程序启动失败: " + result.second, stop);
  }

  begin(PreparationStep::awaiting_table);
  const auto addresses = terminal_addresses(adb, serial);
  if (addresses.empty())
    return failure("无法读取设备的IP地址：ip addr show和ifconfig均未列出IPv4地址", stop);
  // this terminal's own row: the identifier it announces where the address answers a
  // direct query; else a row at its address that the table did not have at the start (a
  // row another terminal left at one of these addresses is not this one's arrival)
  std::optional<std::string> identifier;
  const auto own_row = [&]() -> std::optional<TableTerminal> {
    for (std::size_t i = 0; !identifier && _peers.announced && i < addresses.size(); ++i)
      identifier = _peers.announced(addresses[i]);
    for (const auto& row : _peers.table ? _peers.table() : std::vector<TableTerminal>{}) {
      if (std::find(addresses.begin(), addresses.end(), row.ip) == addresses.end())
        continue;
      if (identifier ? row.uuid == *identifier
                     : std::find(_table_at_start.begin(), _table_at_start.end(), row) ==
                           _table_at_start.end())
        return row;
    }
    return std::nullopt;
  };
  std::optional<TableTerminal> found;
  for (const auto deadline = std::chrono::steady_clock::now() + _settings.table_arrival;
       !(found = own_row());) {
    const auto now = std::chrono::steady_clock::now();
    if (stop.stop_requested())
      return std::string(STOPPED);
    if (now >= deadline) {
      return failure("设备未在" + seconds_text(_settings.table_arrival) +
                         "秒内出现在设备列表中（IP：" + joined(addresses, "、") + "）",
                     stop);
    }
    idle_until(std::min(deadline, now + _settings.poll), stop);
  }
  {
    std::lock_guard guard(_lock);
    _rows[index].uuid = found->uuid;
    _rows[index].cmdb_id = found->cmdb_id;
    _rows[index].ip = found->ip;
  }

  // as "远程adb测试" does, but only this terminal's connection is closed again: the others
  // of the job (and the technician's) stay
  begin(PreparationStep::verifying);
  if (!lists_address(adb({"devices"}).second, found->ip)) {
    const std::string target = found->ip + ":" + NETWORK_ADB_PORT;
    const auto answer = adb({"connect", target}).second;
    const bool usable = ascii_lower(answer).find("connected") != std::string::npos &&
                        lists_address(adb({"devices"}).second, found->ip);
    if (!usable)
      return failure(NOT_VERIFIED, stop);
    adb({"disconnect", target});
  }
  {
    std::lock_guard guard(_lock);
    _rows[index].skipped = skipped;
    if (!skipped.empty())
      _rows[index].message = "已完成的步骤已跳过：" + skipped_text(skipped);
  }
  return std::nullopt;
}

void OneStepPreparation::finished(std::size_t index, const BatchRow& row) {
  PreparationRow result;
  {
    std::lock_guard guard(_lock);
    PreparationRow& own = _rows[index];
    switch (row.step) {
      case BatchStep::done:
        own.step = PreparationStep::done;
        break;
      case BatchStep::cancelled:
        own.step = PreparationStep::cancelled;
        own.message = row.message;
        break;
      case BatchStep::stopped:
        own.message = "已停止于：" + std::string(preparation_step_text(own.step));
        own.step = PreparationStep::stopped;
        break;
      default:
        own.message = row.message;
        own.step = PreparationStep::failed;
        break;
    }
    result = own;
  }
  const std::string who = "USB设备[" + result.serial + "]：";
  if (result.step == PreparationStep::done) {
    logger.info(who + OPERATION + "完成：" + result.cmdb_id + "（" + result.ip + "）" +
                (result.message.empty() ? "" : "，" + result.message));
  } else if (result.step == PreparationStep::failed) {
    logger.error(who + OPERATION + "失败：" + result.message);
  } else {
    logger.info(who + OPERATION + preparation_step_text(result.step));
  }
  if (!_peers.journal || result.step == PreparationStep::cancelled)
    return;
  JournalEntry entry;
  entry.uuid = result.uuid;
  entry.cmdb_id = result.cmdb_id;
  entry.ip = result.ip;
  entry.operation = OPERATION;
  entry.parameters =
      journal_parameters({{"serial", result.serial}, {"skipped", skipped_text(result.skipped)}});
  entry.outcome = result.step == PreparationStep::done      ? "成功"
                  : result.step == PreparationStep::stopped ? "已停止"
                                                            : "失败";
  entry.message =
      result.step == PreparationStep::done
          ? std::string("已完成一键准备") + (result.message.empty() ? "" : "，" + result.message)
          : result.message;
  _peers.journal->record(std::move(entry));
}

std::string OneStepPreparation::csv() const {
  std::string text(CSV_BOM);
  text += csv_record({"序列号", "CMDB ID", "地址", "步骤", "消息"});
  for (const auto& row : rows()) {
    text +=
        csv_record({row.serial, row.cmdb_id, row.ip, preparation_step_text(row.step), row.message});
  }
  return text;
}
