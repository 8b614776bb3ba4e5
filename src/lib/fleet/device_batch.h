#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch_run.h"
#include "lib/diagnostics/diagnostic_bundle.h"
#include "lib/gate.h"
#include "lib/network_utils.h"
#include "lib/operation_texts.h"
#include "lib/screen/screenshot.h"
#include "lib/shell_device_operator.h"

class JournalRecorder;
class SharedPackages;

// A terminal of a batch, as it was listed when the batch was set up.
struct BatchTerminal {
  std::string uuid;
  std::string ip;
  std::string cmdb_id;
  std::string platform;  // deploy: the device type chosen for it
};

// The operations a batch runs, each the device window's operation of the same name.
enum class BatchOperation {
  deploy,
  set_launcher,
  unset_launcher,
  clear_data,
  reboot,
  setting,
  health_check,        // the terminal's facts (versions, HOME, storage, uptime)
  reboot_verify,       // a reboot, the terminal's return and its HOME launcher checked
  screenshot,          // the terminal's screen, saved as a PNG file
  flash_screen,        // the screen flashes, to find the terminal in a room
  export_diagnostics,  // a diagnostic bundle per terminal, and the fleet's summary (CSV)
  // a deploy and, once the terminal's packages are in, its reboot and verify; journalled
  // as the two operations they are
  deploy_reboot_verify,
};

// Whether the operation deploys (a download of each package, a device type per terminal).
bool deploys(BatchOperation operation);
// Whether the operation reboots its terminals and awaits their return.
bool reboots(BatchOperation operation);

const OperationTexts& batch_operation_texts(BatchOperation operation);

// How many terminals of one classroom network an operation takes at once by default: a
// deploy's transfers share the classroom's link, and on a lossy one each stream gets a
// small part of it, so many go at once; a bundle's and a screenshot's fewer; a health
// check, a flash and the small commands send little; a reboot and verify mostly waits,
// so a whole classroom reboots in one wave.
std::size_t default_bound(BatchOperation operation);

// Each terminal's classroom network for the batch's bounds: terminals whose IPv4
// addresses share their first 24 bits are one network (a classroom's link); one group
// number per terminal, counted from 0 in the order they first appear.
std::vector<std::size_t> classroom_networks(const std::vector<BatchTerminal>& terminals);

struct BatchSettings {
  BatchOperation operation = BatchOperation::deploy;
  std::string project;    // deploying operations only
  std::string channel;    // deploying operations only
  std::size_t bound = 4;  // terminals of one classroom network at once
  OperatorTimeouts timeouts;
  ShellDeviceOperator::RebootCheck reboot_check{};                // rebooting operations only
  std::filesystem::path screenshot_folder = SCREENSHOT_FOLDER;    // screenshot only
  FlashSettings flash{};                                          // flash_screen only
  std::filesystem::path diagnostics_folder = DIAGNOSTICS_FOLDER;  // export_diagnostics only
  DiagnosticLimits diagnostics_limits{};                          // export_diagnostics only
  std::size_t whole_bound = 256;  // terminals at once over all the networks
};

// One operation on many terminals over network ADB, started at once. In a deploy and
// reboot and verify, a terminal whose packages are in gives its classroom's place to the
// next (its reboot only waits) and keeps its place in the whole bound. A deploy gets its
// packages from one download each (in `package_directory`, a folder per app, removed
// when the last terminal has ended). Every terminal's outcome is logged with the
// operation's own log lines, after the terminal, and recorded in the journal (if any),
// a stopped one as "已停止". A terminal that leaves the network (terminal_left) has its
// step ended at once; a failure of a terminal that left around it, before or within a
// moment after (`present` says so, or terminal_left), says "设备已离开网络：…" (except in
// "重启并验证", where a terminal is meant to leave and come back).
class DeviceBatch {
 public:
  DeviceBatch(std::vector<BatchTerminal> terminals, BatchSettings settings,
              std::filesystem::path package_directory, const HttpSettings& http,
              std::shared_ptr<JournalRecorder> journal,
              std::function<bool(const std::string& uuid)> present);
  ~DeviceBatch();

  BatchRun& run() { return *_run; }
  // Stops the batch: pending terminals are cancelled, running ones end at their next
  // wait (a download or push in flight is aborted) and are "已停止".
  bool stop();
  // The terminal `uuid` has left the network: its running step ends now.
  void terminal_left(const std::string& uuid);
  // How long a step that lost its connection waits to hear that its terminal has left.
  std::chrono::milliseconds departure_grace{1500};
  const std::vector<BatchTerminal>& terminals() const { return _terminals; }
  const BatchSettings& settings() const { return _settings; }
  // How many package downloads were started (deploy).
  std::size_t downloads() const;
  // What the health check read from the terminal `index` (once it is done).
  std::optional<HealthFacts> health(std::size_t index) const;
  // The file that the terminal `index`'s screenshot was saved in (once it is done).
  std::optional<std::filesystem::path> screenshot_file(std::size_t index) const;
  // What the terminal `index`'s diagnostic bundle holds (once it is done).
  std::optional<DiagnosticSummary> diagnostics(std::size_t index) const;
  // The fleet's summary of a diagnostic batch (diagnostics_summary_csv), written once every
  // terminal has ended; nothing before or when it could not be written (logged).
  std::optional<std::filesystem::path> summary_file() const;
  // What the deploy to the terminal `index` installed and found installed.
  std::vector<InstalledApk> installed(std::size_t index) const;
  // The newest version of each package in the package cache, read once by a health check.
  PackageVersions newest_versions() const;
  // Whether the package directory has been removed (every terminal has ended).
  bool packages_released() const;

  // The rows as CSV for people: terminal, CMDB ID, address, operation, step, message.
  std::string csv() const;
  // The fleet's summary after a diagnostic batch, as CSV for people: per terminal its
  // outcome, bundle, Android version, campus app versions, HOME, storage, battery, uptime
  // and last error (the batch's own failure, else the last failure in its journal).
  std::string diagnostics_summary_csv() const;

 private:
  OperationResult work(std::size_t index, const ProgressCallback& progress, std::stop_token stop);
  void finished(std::size_t index, const BatchRow& row);
  // The journal's entry of one operation's outcome on the terminal `index`.
  void journal_outcome(std::size_t index, BatchOperation operation, const BatchRow& row);
  // The terminal `index`'s deploy (with the batch's shared packages).
  OperationResult deploy(std::size_t index, ShellDeviceOperator& device);
  // Whether the terminal has left, waiting up to `grace` for the news.
  bool left(const std::string& uuid, std::chrono::milliseconds grace);

  std::vector<BatchTerminal> _terminals;
  // guards _installed, _health, _screens, _bundles, _last_errors, _summary_file and _newest
  mutable std::mutex _installed_lock;
  std::vector<std::vector<InstalledApk>> _installed;  // what each terminal's deploy installed
  std::vector<std::optional<HealthFacts>> _health;    // what each health check read
  // each screenshot's file and its journal parameters
  std::vector<std::optional<std::pair<std::filesystem::path, std::string>>> _screens;
  std::vector<std::optional<DiagnosticSummary>> _bundles;  // each terminal's bundle
  std::vector<std::string> _last_errors;  // each terminal's last failure in the journal
  // per terminal: its deploy has ended well and its reboot begun (deploy_reboot_verify)
  std::unique_ptr<std::atomic<bool>[]> _rebooting;
  std::optional<std::filesystem::path> _summary_file;
  std::once_flag _newest_once;
  PackageVersions _newest;  // set once, under _newest_once
  BatchSettings _settings;
  std::shared_ptr<JournalRecorder> _journal;
  std::function<bool(const std::string&)> _present;
  mutable std::mutex _packages_lock;  // guards _packages
  std::shared_ptr<SharedPackages> _packages;
  std::atomic<std::size_t> _downloads{0};
  std::atomic<std::size_t> _ended{0};
  std::atomic<bool> _stopping{false};
  std::mutex _left_lock;  // guards _left
  std::condition_variable _left_changed;
  std::set<std::string> _left;
  // Opened once _run is set: the run's threads start in its constructor, before
  // the pointer is stored, and a step that notes its row waits for it.
  Gate _run_set;
  std::unique_ptr<BatchRun> _run;  // last: its threads use the members above
};
