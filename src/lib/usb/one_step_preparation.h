#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "lib/fleet/batch_run.h"
#include "lib/network_utils.h"
#include "lib/scratch_folder.h"
#include "lib/usb/preparation_steps.h"
#include "lib/usb/usb_presence.h"

class JournalRecorder;

// Where one terminal of a one-step preparation stands.
enum class PreparationStep {
  queued,
  enabling,        // network ADB: root, remount, the property, push, reboot
  awaiting_usb,    // rebooted, its return on USB awaited
  installing,      // the broadcast service's package
  starting,        // the broadcast service
  awaiting_table,  // its arrival in the terminal table awaited
  verifying,       // network ADB at the address it announces
  done,
  failed,
  cancelled,  // never started: the job was stopped first
  stopped,    // started, and ended early because the job was stopped
};

// The step's name as the window shows it ("等待", "开启远程adb", ..., "完成").
const char* preparation_step_text(PreparationStep step);

struct PreparationRow {
  std::string serial;
  PreparationStep step = PreparationStep::queued;
  // a failure's text; once done, the steps found done before ("已完成的步骤已跳过：…")
  std::string message;
  std::vector<PreparationStep> skipped;  // the steps found done before
  // the terminal as the table lists it, once it has arrived there
  std::string uuid;
  std::string cmdb_id;
  std::string ip;
};

struct PreparationSettings {
  std::size_t bound = 4;  // terminals at once (a USB hub feeds few well)
  std::chrono::milliseconds usb_return{std::chrono::minutes(3)};
  std::chrono::milliseconds table_arrival{std::chrono::minutes(2)};
  std::chrono::milliseconds poll{500};  // how often a wait looks again by itself
};

// A terminal as the table lists it.
struct TableTerminal {
  std::string uuid;
  std::string cmdb_id;
  std::string ip;
  friend bool operator==(const TableTerminal&, const TableTerminal&) = default;
};

// What a one-step preparation works with.
struct PreparationPeers {
  // The adb tool with these arguments, ended (-1, "已取消") once `stop` is requested.
  std::function<std::pair<int, std::string>(const std::vector<std::string>&, std::stop_token)> adb;
  // The catalogue's broadcast service downloaded into `folder` (download_app).
  std::function<AppDownload(const std::filesystem::path& folder, std::stop_token)> download;
  // The terminals the table lists now. Any thread.
  std::function<std::vector<TableTerminal>()> table;
  // The identifier the terminal at `address` announces, asked there directly (a unicast
  // DNS-SD query, a second at most), if it answers. Any thread.
  std::function<std::optional<std::string>(const std::string& address)> announced;
  // The live list of the adb server (nullptr, or one never told: asked with get-state).
  std::shared_ptr<const UsbPresence> presence;
  std::shared_ptr<JournalRecorder> journal;
};

// "一键准备": each terminal attached by USB taken from its box to the table, on threads of
// its own, at most `bound` at once: network ADB enabled and the terminal's return awaited,
// the broadcast service installed and started, its arrival in the table awaited (its own:
// the identifier it announces at its address, or a row at its address that was not there
// when the job started; never a row another terminal left at that address), network ADB
// checked at its address. A step the terminal shows done already is skipped, so a
// second run changes nothing and a half-prepared terminal is finished. A step's failure
// ends that terminal with the step's own text (the buttons' texts and log lines); the
// others go on. Every terminal's outcome is logged and journalled ("一键准备").
class OneStepPreparation {
 public:
  OneStepPreparation(std::vector<std::string> serials, PreparationSettings settings,
                     PreparationPeers peers);
  // Stops the job and waits for its terminals.
  ~OneStepPreparation();
  OneStepPreparation(const OneStepPreparation&) = delete;
  OneStepPreparation& operator=(const OneStepPreparation&) = delete;

  // Cancels the terminals not started and ends the running ones at once (a command
  // running is ended, a wait given up): "已停止". False when nothing was left.
  bool stop();
  bool finished() const;
  void wait();
  // Every row, consistent at one moment.
  std::vector<PreparationRow> rows() const;
  // The rows as CSV for people: serial number, CMDB ID, address, step, message.
  std::string csv() const;

 private:
  OperationResult work(std::size_t index, std::stop_token stop);
  void finished(std::size_t index, const BatchRow& row);
  void set_step(std::size_t index, PreparationStep step);
  AppDownload broadcast_package(std::stop_token stop);
  std::optional<std::string> await_usb(const AdbRun& adb, const std::string& serial,
                                       std::stop_token stop);

  PreparationSettings _settings;
  PreparationPeers _peers;
  mutable std::mutex _lock;  // guards _rows
  std::vector<PreparationRow> _rows;
  std::vector<TableTerminal> _table_at_start;  // the table's rows when the job started
  std::mutex _download_lock;  // guards _download: one download serves every terminal
  std::optional<AppDownload> _download;
  ScratchFolder _folder;           // where the download lands; gone with the job
  std::unique_ptr<BatchRun> _run;  // last: its threads use the members above
};
