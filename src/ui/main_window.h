#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/discovery.h"
#include "lib/fleet/roster.h"
#include "lib/fleet/service_journal.h"
#include "lib/fleet/status_sweep.h"
#include "lib/health/health_facts.h"
#include "lib/usb/one_step_preparation.h"
#include "ui/fleet/roster_import.h"
#include "ui/terminal_table.h"
#include "ui/terminal_view.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;
class BatchWindow;
class QCheckBox;
class DeviceWindow;
class JournalWindow;
class PreparationWindow;
class LogWindow;
class ProgressDialog;
class RangeScan;
class ServiceServer;
class AdbCommands;
class FleetActions;
class FleetView;
class SettingsDialog;
struct FleetAction;
class SharedRecordLink;
class StatusPacing;
class UsbList;
class QLabel;
struct ActionPlace;
namespace adb {
struct TrackerEvent;
struct TrackerSettings;
}  // namespace adb

// Runs a program directly (no command interpreter) with its arguments: the first element
// is the program. Its input is closed at once; both output streams are collected in
// full; there is no time-out. (0, output) when it exits with 0 and writes nothing to its
// error stream but the adb server's own start-up notices ("* daemon ..." lines);
// otherwise (-1, error text), also when it cannot be started at all. Texts are decoded
// with the user's locale encoding. Once `stop` is requested the program is ended (or not
// started) and the result is (-1, "已取消").
std::pair<int, std::string> _getstatusoutput(const std::vector<std::string>& command,
                                             std::stop_token stop = {});

// The application window "校园设备管理": the USB target selector with its actions, the
// live terminal table (filter, status of all terminals, batches, roster, journal) and
// the version footer. The constructor runs the event loop and
// returns when the user has closed the window (tests ask it not to).
class MainWindow {
 public:
  static constexpr int window_width = 960;
  static constexpr int window_height = 640;

  enum class Loop { run, none };

  MainWindow(std::shared_ptr<DiscoveryUserAgent> discovery,
             std::shared_ptr<ServiceServer> transport, Loop loop = Loop::run);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The discovery callback (also called once with "init"): brings the terminal table up
  // to date on the interface thread from a consistent snapshot of the agent's table.
  bool on_services_change(const std::string& event, const std::string& uuid,
                          const ServiceTableSnapshot& services);
  // A double click on a listed terminal: opens its device window.
  void _service_selected();
  // Opens the device window of the listed terminal `uuid` (either table's double click).
  void open_terminal(const std::string& uuid);
  // "设备总览": the fleet view, opened (made when first asked for); at start too when the
  // technician chose so.
  void open_fleet_view();
  FleetView* fleet_view() const { return _fleet_view.get(); }
  // "设置": the release server, the technician's name and the shared record.
  void open_settings();
  SettingsDialog* settings_dialog() const { return _settings.get(); }
  // "全部刷新状态": both status queries to every listed terminal with a CMDB ID, paced;
  // the answers fill the table's status columns.
  void refresh_all_status();
  // The same for the terminals `uuids` (those listed with a CMDB ID among them).
  void refresh_status(const std::vector<std::string>& uuids);
  // "导入名单": reads the roster at `path` off the interface thread (a progress dialog);
  // when it gives entries, it is kept in the working directory (roster.csv) and shown in
  // the table. Bad lines are logged with their line numbers, the first of them shown; a
  // file over MAX_ROSTER_BYTES or MAX_ROSTER_ENTRIES is refused with a box. False when
  // nothing was imported. The kept roster is read again at start, in the background.
  // With `share` (and a shared store) each school's part goes to the store too.
  bool import_roster(const std::filesystem::path& path, bool share = true);
  // "共享名单" (shown with a shared store only): a school's roster from the store,
  // chosen from those it has, imported as a file would be.
  void load_shared_roster();
  // "批量操作": the batch window for the selected terminals (all shown ones when none is
  // selected); nothing without an announced terminal among them.
  void open_batch();
  // "健康检查": a health check of the selected terminals (all shown ones when none is
  // selected), started at once in the batch window (it only reads); once it has ended
  // the window offers "部署并重启验证" for those it reached.
  void health_check();
  // "部署需更新的设备": the batch window for every listed terminal marked "需更新", set
  // for a deploy; a box says how to get the marks when there are none.
  void open_outdated_deploy();
  // "闪烁屏幕": the selected terminals' screens flash at once (a batch window shows how
  // each goes); a box asks for a selection when there is none.
  void flash_selected();
  // "服务记录": the journal window.
  void open_journal();
  // A terminal has left: closes the device window opened last if it is that terminal's,
  // still open, and the main window is hidden behind it (interface thread).
  void _apply_departure(const std::string& uuid);
  // The full record `uuid` took the place of an ADB-only row (interface thread).
  void _apply_replacement(const std::string& uuid);
  void _refresh_target(QComboBox* selector);
  std::pair<int, std::string> _has_target() const;
  // The selector follows the adb server's list live (a track-devices stream on the
  // server's local port; the program does this from its start): every terminal it
  // knows, with what its state asks of the technician. A terminal that becomes usable
  // while none is chosen becomes the choice; the chosen one gone, none is chosen. A lost
  // server is started again, a bounded number of times, and the line beside the
  // selector says so; "刷新" looks anew.
  void follow_usb(const adb::TrackerSettings& settings);
  // One of the stream's events, on the interface thread.
  void _apply_usb_event(const adb::TrackerEvent& event);

  // "一键准备" (row 7): the one-step preparation of the chosen terminal; a box says when
  // none is chosen.
  void prepare_chosen();
  // "全部准备": the same for every terminal the selector lists as usable.
  void prepare_all();
  // The one-step preparation of `serials` in its window (PreparationWindow).
  void prepare(std::vector<std::string> serials);
  PreparationWindow* preparation_window() const { return _preparation_window.get(); }
  // How the one-step preparation runs (how many at once, how long it waits).
  PreparationSettings preparation;

  // The five USB preparation actions (buttons of rows 2 to 6), on the interface thread.
  // Their adb commands run off it under a modal progress dialog; a failure that no step
  // turns into a box is written to the standard error stream.
  void _remote_adb();
  void _install_broadcast_apk();
  void _launch_broadcast_service();
  void _set_ip();
  void _verify_adb();
  // The workers: (0, "") or (-1, the failing step's text). Any thread; they throw when
  // the local properties file cannot be written or removed.
  std::pair<int, std::string> _open_remote_adb(const AdbCommands& adb) const;
  std::pair<int, std::string> _set_static_ip(const AdbCommands& adb) const;

  // How long an action's commands run before the technician may cancel them.
  std::chrono::milliseconds cancel_after{30000};

  // The adb tool's path, relative to the working directory, for this operating system.
  static std::string adb_path();

  std::string adb;
  // The device window opened last; replaced by the next, kept when it closes.
  std::unique_ptr<DeviceWindow> device_window;
  // The key of the terminal it shows: that of the full record once one took the place of
  // the ADB-only row it was opened on.
  std::string _device_key;
  std::string target;
  std::vector<std::string> target_list;

  QWidget* window() const { return _window.get(); }
  LogWindow* log_window() const { return _log_window.get(); }
  TerminalView* table() const { return _table; }
  TerminalTableModel* terminal_model() const { return _model; }
  QLineEdit* filter_box() const { return _filter_box; }
  // "只看需更新"
  QCheckBox* outdated_box() const { return _outdated_box; }
  BatchWindow* batch_window() const;
  JournalWindow* journal_window() const;
  // The roster shown (none before one was imported or read at start).
  const std::shared_ptr<const Roster>& roster() const;
  const StatusSweep& status_sweep() const;
  // How many terminals are asked at once, and how long their answers are waited for.
  std::size_t status_in_flight = 128;
  std::chrono::milliseconds status_timeout{5000};
  // How long a terminal's duplicate answer is given to pass before its second query.
  std::chrono::milliseconds status_settle{20};
  // The roster kept in the working directory, read at start.
  static constexpr const char* ROSTER_FILE = RosterImport::FILE_NAME;
  QComboBox* target_selector() const { return _target_selector; }
  // The line beside the selector: empty while the live list is followed.
  QLabel* usb_status() const { return _usb_status; }
  // The scan of the address ranges ("网段", "扫描网段", "添加地址", the progress line).
  RangeScan* range_scan() const { return _range_scan.get(); }
  // The service journal in the working directory, which every device window records to.
  const std::shared_ptr<JournalRecorder>& journal() const { return _journal; }
  // The shared record's line at the foot of the window (hidden without a store).
  QLabel* shared_status() const { return _shared_status; }
  QPushButton* shared_roster_button() const { return _shared_roster_button; }

 private:
  void rebuild_list();
  // The fleet actions as the fleet view offers them (the main window's own buttons').
  std::vector<FleetAction> fleet_actions();
  // "导入名单": the file chosen in a dialog, imported.
  void choose_roster_file();
  ActionPlace place() const;
  // A health check's facts: into the table's row and, with a store, to the store.
  void note_health(const std::string& uuid, const HealthFacts& facts);

  std::shared_ptr<DiscoveryUserAgent> _discovery;
  std::shared_ptr<ServiceServer> _transport;
  std::unique_ptr<QWidget> _window;
  std::unique_ptr<LogWindow> _log_window;
  std::shared_ptr<JournalRecorder> _journal;
  TerminalTableModel* _model = nullptr;
  TerminalFilter* _filter = nullptr;
  TerminalView* _table = nullptr;
  QLineEdit* _filter_box = nullptr;
  QCheckBox* _outdated_box = nullptr;
  std::unique_ptr<RangeScan> _range_scan;
  QComboBox* _target_selector = nullptr;
  QLabel* _usb_status = nullptr;
  std::atomic<bool> _rebuild_posted{false};
  std::unique_ptr<PreparationWindow> _preparation_window;
  QLabel* _shared_status = nullptr;
  QPushButton* _shared_roster_button = nullptr;
  // the fleet's presenters
  std::unique_ptr<UsbList> _usb;
  std::unique_ptr<StatusPacing> _status;
  std::unique_ptr<RosterImport> _rosters;
  std::unique_ptr<SharedRecordLink> _shared;
  std::unique_ptr<FleetActions> _actions;
  std::unique_ptr<FleetView> _fleet_view;
  std::unique_ptr<SettingsDialog> _settings;
};
