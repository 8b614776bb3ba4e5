#include "ui/fleet/usb_list.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QWidget>
#include <algorithm>

#include "lib/adb/device_tracker.h"
#include "lib/logger.h"
#include "ui/main_window.h"
#include "ui/usb_preparation.h"

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

UsbList::UsbList(QWidget* window, QComboBox* selector, QLabel* status, std::string adb,
                 std::string& target, std::vector<std::string>& target_list)
    : _window(window),
      _selector(selector),
      _status(status),
      _adb(std::move(adb)),
      _target(target),
      _target_list(target_list) {}

UsbList::~UsbList() {
  _tracker.reset();
}

void UsbList::restart() {
  if (_tracker)
    _tracker->restart();
}

void UsbList::show_listed(std::vector<adb::AttachedDevice> devices) {
  _target_list.clear();
  _states.clear();
  for (auto& device : devices) {
    _target_list.push_back(std::move(device.serial));
    _states.push_back(std::move(device.state));
  }
  if (_target_list.empty()) {
    _target.clear();
  } else if (std::find(_target_list.begin(), _target_list.end(), _target) == _target_list.end()) {
    _target = _target_list.front();
  }
  show();
}

std::vector<std::string> UsbList::usable() const {
  std::vector<std::string> usable;
  for (std::size_t i = 0; i < _target_list.size() && i < _states.size(); ++i) {
    if (_states[i] == "device")
      usable.push_back(_target_list[i]);
  }
  return usable;
}

void UsbList::show() {
  QComboBox* selector = _selector;
  selector->setEnabled(true);
  selector->clear();
  // the list opens as wide as its longest line (a state's advice is long)
  int widest = 0;
  for (std::size_t i = 0; i < _target_list.size(); ++i) {
    const auto note = _note && _states[i] != "device" ? _note(_target_list[i]) : std::nullopt;
    const QString text = q(note ? _target_list[i] + "（" + *note + "）"
                                : usb_item_text({_target_list[i], _states[i]}));
    selector->addItem(text);
    widest = std::max(widest, selector->fontMetrics().horizontalAdvance(text));
  }
  selector->view()->setMinimumWidth(widest + 40);
  const auto chosen = std::find(_target_list.begin(), _target_list.end(), _target);
  selector->setCurrentIndex(
      chosen == _target_list.end() ? -1 : static_cast<int>(chosen - _target_list.begin()));
}

void UsbList::follow(const adb::TrackerSettings& settings) {
  _tracker.reset();
  _tracker = std::make_unique<adb::DeviceTracker>(
      settings,
      [this](const adb::TrackerEvent& event) {
        if (event.kind == adb::TrackerEvent::Kind::devices)
          _presence->update(event.devices);
        QMetaObject::invokeMethod(
            _window,
            [this, event] {
              if (_tracker)
                apply(event);
            },
            Qt::QueuedConnection);
      },
      [tool = _adb] {
        const auto [status, text] = _getstatusoutput({tool, "start-server"});
        return status == 0 ? std::string() : text;
      });
}

void UsbList::apply(const adb::TrackerEvent& event) {
  using Kind = adb::TrackerEvent::Kind;
  if (event.kind == Kind::lost) {
    _status->setText(q("adb服务未连接，正在重试（第" + std::to_string(event.attempt) + "次）"));
    _status->setToolTip(q(event.reason));
    logger.warning("adb服务未连接：" + event.reason + "，第" + std::to_string(event.attempt) +
                   "次重试");
    return;
  }
  if (event.kind == Kind::given_up) {
    _status->setText(QStringLiteral("无法连接adb服务，请点击“刷新”重试"));
    _status->setToolTip(q(event.reason));
    logger.error("无法连接adb服务：" + event.reason + "（已重试" + std::to_string(event.attempt) +
                 "次），USB设备列表不再自动更新");
    return;
  }
  _status->clear();
  _status->setToolTip({});
  const std::vector<std::string> usable_before = usable();
  _target_list.clear();
  _states.clear();
  std::string listed;
  for (const auto& device : event.devices) {
    _target_list.push_back(device.serial);
    _states.push_back(device.state);
    listed += (listed.empty() ? "" : "、") + device.serial + "（" + device.state + "）";
  }
  // the chosen terminal unplugged (or rebooting): none is chosen, never another in its
  // place; one that becomes usable while none is chosen is taken
  if (std::find(_target_list.begin(), _target_list.end(), _target) == _target_list.end())
    _target.clear();
  if (_target.empty()) {
    for (const auto& device : event.devices) {
      if (device.state == "device" && std::find(usable_before.begin(), usable_before.end(),
                                                device.serial) == usable_before.end()) {
        _target = device.serial;
        break;
      }
    }
  }
  show();
  logger.info("USB设备：" + (listed.empty() ? std::string("无") : listed) +
              (_target.empty() ? "" : "；当前设备：" + _target));
}
