#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/adb/host_protocol.h"
#include "lib/usb/usb_presence.h"

class QComboBox;
class QLabel;
class QWidget;
namespace adb {
class DeviceTracker;
struct TrackerEvent;
struct TrackerSettings;
}  // namespace adb

// The USB target selector's list, live: a track-devices stream on the adb server's local
// port tells every terminal it knows and its state, and the selector shows each with what
// its state asks of the technician. A terminal that becomes usable while none is chosen
// becomes the choice; the chosen one gone, none is chosen. A lost server is started
// again, a bounded number of times, and the line beside the selector says so. The list
// and the choice are the main window's own (`target_list`, `target`).
class UsbList {
 public:
  UsbList(QWidget* window, QComboBox* selector, QLabel* status, std::string adb,
          std::string& target, std::vector<std::string>& target_list);
  // No event of the stream comes after this.
  ~UsbList();
  UsbList(const UsbList&) = delete;
  UsbList& operator=(const UsbList&) = delete;

  // Follows the server's list from now on.
  void follow(const adb::TrackerSettings& settings);
  // Opens the stream anew ("刷新").
  void restart();
  // One of the stream's events, on the interface thread.
  void apply(const adb::TrackerEvent& event);
  // The list `adb devices` gave ("刷新"): shown as the stream's would be; the choice kept
  // when it is still there, else the first.
  void show_listed(std::vector<adb::AttachedDevice> devices);
  // The terminals listed as usable ("device"), in the list's order.
  std::vector<std::string> usable() const;
  // The live list, for work on other threads that waits for a terminal to come back.
  const std::shared_ptr<UsbPresence>& presence() const { return _presence; }
  // What the tool itself is doing with a terminal, shown instead of what its state asks of
  // the technician (a terminal the one-step preparation rebooted is offline for a while:
  // no reason to re-plug it). Nothing: the state's own words.
  using Note = std::function<std::optional<std::string>(const std::string& serial)>;
  void set_note(Note note) { _note = std::move(note); }

 private:
  // target_list (with its states) into the selector, the target chosen in it
  void show();

  QWidget* _window;
  QComboBox* _selector;
  QLabel* _status;
  std::string _adb;
  std::string& _target;
  std::vector<std::string>& _target_list;
  // the states of target_list's terminals as the list last gave them
  std::vector<std::string> _states;
  std::unique_ptr<adb::DeviceTracker> _tracker;
  std::shared_ptr<UsbPresence> _presence = std::make_shared<UsbPresence>();
  Note _note;
};
