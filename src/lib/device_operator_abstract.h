#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "device_identify.h"
#include "diagnostics/diagnostic_summary.h"
#include "health/health_facts.h"
#include "lib/screen/screenshot.h"
#include "operation_progress.h"

// What an operation gives the device window: nothing (or an empty text) on success,
// else the message to show.
using OperationResult = std::optional<std::string>;

// A package that a deploy installed and then found installed on the terminal.
struct InstalledApk {
  std::string package;
  std::int64_t version_code = 0;
  std::string sha256{};  // of the file pushed
  std::string version_name{};
  bool pushed = true;  // false: the terminal ran this versionCode already, nothing was sent
};

// The operations the device window calls on one terminal. An operation that an
// implementation does not provide fails with NotImplementedError.
class DeviceOperatorAbstract {
 public:
  virtual ~DeviceOperatorAbstract() = default;

  virtual OperationResult deploy(const std::string& project, const std::string& channel,
                                 const std::string& platform);
  virtual OperationResult init(const std::string& cmdb_id, const std::string& school_id = "",
                               const std::string& pass_code = "");
  virtual OperationResult set_launcher(bool use_system = false);
  virtual OperationResult clear_data();
  virtual OperationResult reboot();
  virtual OperationResult setting();
  virtual Manufacturer get_device_manufacturer();
  // Reads the terminal's facts (health()): versions, HOME, storage, uptime.
  virtual OperationResult health_check();

  // Takes the terminal's screen (screen()).
  virtual OperationResult screenshot();
  // Collects the terminal's diagnostic bundle (diagnostics()) with what the tool knows of
  // it (`context`).
  virtual OperationResult export_diagnostics(const DiagnosticContext& context);
  // Makes the terminal's screen flash for about ten seconds, to find it in a room, and
  // puts its brightness back as it was.
  virtual OperationResult flash_screen();

  // What the last health check read; nothing after any other operation or a failure.
  virtual std::optional<HealthFacts> health() const { return std::nullopt; }
  // What the last diagnostic bundle holds and where it is; nothing after any other
  // operation (a failed collection that still wrote what it had keeps it).
  virtual std::optional<DiagnosticSummary> diagnostics() const { return std::nullopt; }
  // The screen the last screenshot took; nothing after any other operation or a failure.
  virtual std::optional<Screenshot> screen() const { return std::nullopt; }

  // The packages that the last operation installed and checked, in order (a deploy's,
  // also one that failed later); none after any other operation.
  virtual std::vector<InstalledApk> installed() const { return {}; }

  // Who hears how a deploy goes (its downloads, pushes, installs and the launcher
  // switch), on the thread that runs it; none by default. Set it before an operation.
  void set_progress_handler(ProgressCallback handler) { _progress = std::move(handler); }
  // Once `stop` is requested, the running operation ends at its next wait (a download
  // or push in flight too) with a failure; none by default. Set it before an operation.
  void set_stop_token(std::stop_token stop) { _stop = std::move(stop); }

 protected:
  const ProgressCallback& progress_handler() const { return _progress; }
  const std::stop_token& stop_token() const { return _stop; }

 private:
  ProgressCallback _progress;
  std::stop_token _stop;
};
