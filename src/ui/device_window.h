#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/device_operator_abstract.h"
#include "lib/discovery.h"
#include "lib/fleet/service_journal.h"
#include "lib/operation_texts.h"
#include "lib/service_message.h"
#include "ui/journal_window.h"
#include "ui/screenshot_window.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;
class ServiceServer;

// The management window "设备管理" of one discovered terminal: what it announced, its
// status lines from the command channel, the suggested device type from its maker, and
// the seven operations over network ADB.
//
// Every operator call (and the maker probe) runs off the interface thread under an
// application-modal progress dialog; its box follows when it has returned. One operation
// at a time: a close requested meanwhile (the terminal left) waits until the
// operation's box has been confirmed.
class DeviceWindow {
 public:
  static constexpr int window_width = 1000;
  static constexpr int window_height = 800;

  // label shown in a drop-down -> identifier passed to the operator, in the order shown
  using Table = std::vector<std::pair<std::string, std::string>>;
  static const Table projects;
  static const Table channels;
  static const Table platforms;

  DeviceWindow(QWidget* parent, DiscoveryServiceInfo service,
               std::shared_ptr<ServiceServer> transport,
               std::unique_ptr<DeviceOperatorAbstract> device_operator);
  // Takes the window down without a notice and without showing the parent again (the
  // main window's teardown, or a newer device window replacing this one).
  ~DeviceWindow();
  DeviceWindow(const DeviceWindow&) = delete;
  DeviceWindow& operator=(const DeviceWindow&) = delete;

  // Shows the window; the interface's event loop is the main window's.
  void open();
  // The remote side has gone: logs, shows the notice "提醒" / "远程服务已断开" and
  // destroys the window. During an operation it happens once the operation's box has
  // been confirmed; a second request does nothing.
  void close();
  // Whether the window is there and not closing.
  bool is_open() const;

  // Any thread: a result with a reason becomes a status line (handed to the interface
  // thread); anything else is ignored.
  void service_message_dispatch(const ServiceMessageAbstract& msg);
  // Logs the message and hands it to the network loop for this terminal.
  void send_to_remote(std::shared_ptr<const ServiceMessageAbstract> msg);

  void _update_device_status();
  void _get_device_status();
  void _on_project_choose(const QString& label);
  void _update_manufacturer();
  void _deploy();
  void _init();
  void _set_launcher();
  void _unset_launcher();
  void _clear_data();
  void _device_reboot();
  void _system_setting();
  // "健康检查": the terminal's facts in a box, handed to on_health, recorded in the journal.
  void _health_check();
  // "截屏": the terminal's screen in its window (screenshot_window), recorded in the journal;
  // the window's "刷新" takes it again.
  void _screenshot();
  // "闪烁屏幕": the screen flashes for about ten seconds, its brightness then put back.
  void _flash_screen();
  // "导出诊断包": the terminal's diagnostic bundle, with its journal entries and the log's
  // lines about it; a box says where it is.
  void _export_diagnostics();
  // "服务记录": the journal window with this terminal's entries, every technician's
  // where the journal is shared.
  void _show_journal();
  void _window_destroy();

  const DiscoveryServiceInfo service;
  QPointer<QWidget> window;
  QPointer<QWidget> parent;
  std::shared_ptr<ServiceServer> transport;
  std::string project;
  std::string channel;
  std::string platform;
  std::string manufacturer_text;
  QLineEdit* cmdb_id_input = nullptr;
  QLineEdit* school_id_input = nullptr;
  QLineEdit* pass_code_input = nullptr;
  QLabel* cmdb_id_label = nullptr;
  QLabel* school_id_label = nullptr;
  QLabel* pass_code_label = nullptr;
  QGroupBox* status_frame = nullptr;
  std::vector<QLabel*> device_status_labels;
  std::unique_ptr<DeviceOperatorAbstract> device_operator;
  // Where each operation and its outcome is recorded (none: not recorded).
  std::shared_ptr<JournalRecorder> journal;
  // Whether the journal is shared with the district's store (its window then offers
  // "全部技术员").
  bool journal_shared = false;
  // Told of the facts a health check read (the main window shows them in the table).
  std::function<void(const HealthFacts&)> on_health;
  // Told of what a deploy installed (the main window brings the row's versions up to date).
  std::function<void(const std::vector<InstalledApk>&)> on_installed;
  // How long an operation runs before the technician may cancel it ("取消" in its
  // progress dialog; the operation then fails with "操作已停止").
  std::chrono::milliseconds cancel_after{30000};

  // For tests and tools that look at the window.
  QComboBox* project_box() const { return _project_box; }
  QComboBox* channel_box() const { return _channel_box; }
  QComboBox* platform_box() const { return _platform_box; }
  QLabel* manufacturer_label() const { return _manufacturer_label; }
  bool busy() const { return _busy; }
  ScreenshotWindow* screenshot_window() const { return _screenshot_window; }
  JournalWindow* journal_window() const { return _journal_window.get(); }

 private:
  // Runs `call` under the progress dialog, then logs and shows its outcome.
  // `parameters` (journal_parameters) go to the journal with the outcome.
  void operate(const std::function<OperationResult()>& call, const OperationTexts& texts,
               bool reports_progress = false, const std::string& parameters = "{}");
  void add_status_line(const std::string& reason, bool good);
  void show_screenshot(const Screenshot& shot, std::time_t when);
  bool has_cmdb_id() const;

  QComboBox* _project_box = nullptr;
  QComboBox* _channel_box = nullptr;
  QComboBox* _platform_box = nullptr;
  QLabel* _manufacturer_label = nullptr;
  QPointer<ScreenshotWindow> _screenshot_window;
  std::optional<QPoint> _parent_place;  // where the main window was when it stepped back
  std::optional<ScreenshotWindow::Decoded> _decoded_screen;  // of the screenshot just taken
  std::unique_ptr<JournalWindow> _journal_window;
  QVBoxLayout* _status_lines = nullptr;
  bool _busy = false;
  bool _close_pending = false;
  bool _closing = false;
  bool _attached = false;
  QMetaObject::Connection _destroyed;
  // where the server thread hands status lines over; lives on the interface thread
  std::unique_ptr<QObject> _receiver;
};
