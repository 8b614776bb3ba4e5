#pragma once

#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/discovery.h"
#include "lib/fleet/device_batch.h"
#include "lib/fleet/status_sweep.h"
#include "ui/batch_setup.h"

class JournalRecorder;
class QComboBox;
class ScreenshotWindow;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class QWidget;

// The "批量操作" window: one operation for many terminals. Before the start the
// technician chooses the operation (for a deploy the project and channel, and each
// terminal's device type, suggested from its maker: the makers are probed for a deploy
// only, and the probe can be cancelled) and how many terminals run at once; then each
// terminal's row shows where it stands (等待 → 连接中 → 下载中 → 推送中 (bytes) → 安装中 →
// 完成 / 失败 with the operation's own message). Pending terminals can be cancelled, the
// whole batch stopped ("停止": the running terminals end at once, "已停止"), the outcome
// exported as CSV. The window is application-modal and stays open until the batch has
// ended. Every control is named for a screen reader; a terminal's device type is its
// cell's text, changed with the drop-down "所选设备的设备类型" for the selected rows (or
// in the cell itself).
class BatchWindow {
 public:
  using Present = std::function<bool(const std::string& uuid)>;

  BatchWindow(QWidget* parent, std::vector<std::shared_ptr<const DiscoveryServiceInfo>> terminals,
              std::shared_ptr<JournalRecorder> journal, Present present);
  // Cancels what is pending and waits for the running terminals.
  ~BatchWindow();
  BatchWindow(const BatchWindow&) = delete;
  BatchWindow& operator=(const BatchWindow&) = delete;

  // Shows the window and, for a deploy, detects the terminals' makers.
  void open();
  // "检测厂家": probes the makers of the rows not probed yet ("未检测"), under a progress
  // dialog that counts them and can be cancelled (the rows left keep "未检测"), and sets
  // each probed row's suggested device type.
  void detect_makers();
  // "开始": starts the chosen operation on every row; false when it cannot start.
  bool start();
  // "取消等待中的设备".
  void cancel_pending();
  // "停止": cancels what is pending and ends the running terminals' steps.
  void stop();
  // The terminal `uuid` has left the network (the main window hears it): its running
  // step ends at once.
  void terminal_left(const std::string& uuid);
  // "导出CSV": the rows as CSV to `path`; false (with an error box) when it cannot.
  bool export_csv(const std::filesystem::path& path);
  // Whether a batch was started and has not ended yet.
  bool running() const;
  // Shows the rows as they stand now (a timer does it while the batch runs).
  void refresh_rows();
  // Told (on the interface thread) of each terminal's facts as its health check ends,
  // with the newest package versions the cache knows.
  std::function<void(const std::string& uuid, const HealthFacts& facts,
                     const PackageVersions& newest)>
      on_health;
  // Told (on the interface thread) of what each terminal's deploy installed, as its row
  // ends (also a failed deploy's packages installed before the failure).
  std::function<void(const std::string& uuid, const std::vector<InstalledApk>& installed)>
      on_installed;
  // "部署并重启验证" (offered once a health check has ended, for the terminals it reached):
  // told (on the interface thread, from the button's press) of their identifiers.
  std::function<void(const std::vector<std::string>& uuids)> on_deploy_and_verify;
  // Called (on the interface thread) once the technician has closed the window.
  std::function<void()> on_closed;
  // "刷新状态" is no ADB operation: the main window asks the terminals (refresh) and
  // says how far their answers are (status); without these it is not offered.
  struct StatusSource {
    std::function<void(const std::vector<std::string>& uuids)> refresh;
    std::function<const TerminalStatus*(const std::string& uuid)> status;
  };
  void set_status_source(StatusSource source);

  // How patient each terminal's operation is (tests shorten it).
  OperatorTimeouts timeouts;
  // How long the campus launcher must hold HOME after a reboot (tests shorten it).
  std::chrono::milliseconds reboot_hold = ShellDeviceOperator::RebootCheck{}.hold;
  // Where a deploy's packages are kept while the batch runs (a folder of the tool's own
  // in the working directory).
  std::filesystem::path package_directory;
  // How many makers are probed at once.
  std::size_t probes_at_once = 16;

  QWidget* window() const { return _window.data(); }
  QComboBox* operation_box() const { return _setup->operation; }
  QPushButton* start_button() const { return _start; }
  // "部署并重启验证", shown once a health check that reached a terminal has ended
  QPushButton* continue_button() const { return _continue; }
  QComboBox* project_box() const { return _setup->project; }
  QComboBox* channel_box() const { return _setup->channel; }
  QSpinBox* bound_box() const { return _setup->bound; }
  // "重启并验证"'s settings
  QSpinBox* wait_box() const { return _setup->wait; }
  QSpinBox* repairs_box() const { return _setup->repairs; }
  QSpinBox* settle_box() const { return _setup->settle; }
  // Chooses the operation before the start; false once started.
  bool select_operation(BatchOperation operation);
  QTableWidget* table() const { return _table; }
  // A saved screenshot's row clicked: the picture in a window of its own ("截屏"), or
  // nothing when the row has none (or its file cannot be read: a box says so).
  ScreenshotWindow* open_screenshot(int row);
  // The drop-down that sets the device type of the selected rows.
  QComboBox* type_box() const { return _type; }
  // The row's device type as shown ("海康威视"), and its choice by its place in the list.
  QString platform_text(int row) const;
  void set_platform(int row, int index);
  QLabel* summary() const { return _summary; }
  DeviceBatch* batch() const { return _batch.get(); }
  const std::vector<BatchTerminal>& terminals() const { return _terminals; }

 private:
  void operation_changed();
  void selection_changed();
  // The operation chosen in the drop-down, if any (none at first; "刷新状态" is none).
  std::optional<BatchOperation> chosen_operation() const;
  bool deploy_chosen() const;
  void ended();
  // The row's message cell gets the screenshot's file and, once decoded off the
  // interface thread, its thumbnail.
  void show_thumbnail(int row, const std::filesystem::path& file);
  bool status_mode() const;
  // The rows of a status refresh; whether every terminal has its answers.
  bool refresh_status_rows();

  std::vector<BatchTerminal> _terminals;
  std::shared_ptr<JournalRecorder> _journal;
  Present _present;
  QPointer<QWidget> _window;
  std::unique_ptr<BatchSetup> _setup;
  std::vector<char> _delivered;  // per row: its health facts were handed on
  QTableWidget* _table = nullptr;
  QLabel* _summary = nullptr;
  QComboBox* _type = nullptr;
  QPushButton* _detect = nullptr;
  QPushButton* _start = nullptr;
  QPushButton* _stop = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _export = nullptr;
  QPushButton* _close = nullptr;
  QPushButton* _continue = nullptr;
  QTimer* _timer = nullptr;
  std::unique_ptr<DeviceBatch> _batch;
  StatusSource _status;
  bool _status_started = false;
  bool _reported = false;
};
