#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/discovery.h"

class QComboBox;
class QListWidget;
class QPushButton;
class QWidget;
class DeviceWindow;
class LogWindow;
class ServiceServer;

// Runs a program directly (no command interpreter) with its arguments: the first element
// is the program. Its input is closed at once; both output streams are collected in
// full; there is no time-out. (0, output) when it exits with 0 and writes nothing to its
// error stream but the adb server's own start-up notices ("* daemon ..." lines);
// otherwise (-1, error text), also when it cannot be started at all. Texts are decoded
// with the user's locale encoding.
std::pair<int, std::string> _getstatusoutput(const std::vector<std::string>& command);

// The application window "校园设备管理": the USB target selector with its actions, the
// live device list and the version footer. The constructor runs the event loop and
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

  // The discovery callback (also called once with "init"): rebuilds the device list on
  // the interface thread from a consistent snapshot of the agent's table.
  bool on_services_change(const std::string& event, const std::string& uuid,
                          const ServiceTableSnapshot& services);
  // A double click on a listed terminal: opens its device window.
  void _service_selected();
  // A terminal has left: closes the device window opened last if it is that terminal's,
  // still open, and the main window is hidden behind it (interface thread).
  void _apply_departure(const std::string& uuid);
  void _refresh_target(QComboBox* selector);
  std::pair<int, std::string> _has_target() const;

  // The adb tool's path, relative to the working directory, for this operating system.
  static std::string adb_path();

  std::string adb;
  // The device window opened last; replaced by the next, kept when it closes.
  std::unique_ptr<DeviceWindow> device_window;
  std::string target;
  std::vector<std::string> target_list;

  QWidget* window() const { return _window.get(); }
  LogWindow* log_window() const { return _log_window.get(); }
  QListWidget* listbox() const { return _listbox; }
  QComboBox* target_selector() const { return _target_selector; }

 private:
  void rebuild_list();

  std::shared_ptr<DiscoveryUserAgent> _discovery;
  std::shared_ptr<ServiceServer> _transport;
  std::unique_ptr<QWidget> _window;
  std::unique_ptr<LogWindow> _log_window;
  QListWidget* _listbox = nullptr;
  QComboBox* _target_selector = nullptr;
  std::vector<std::string> _server_entries;
  std::atomic<bool> _rebuild_posted{false};
};
