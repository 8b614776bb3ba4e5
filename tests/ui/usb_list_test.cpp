// The USB selector's list as a presenter of its own: what each terminal's state asks of
// the technician, unless the tool itself is the reason for the state.
#include "ui/fleet/usb_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include "lib/adb/device_tracker.h"
#include "support/process_log.h"

namespace {

using ::testing::ElementsAre;

std::vector<std::string> items(const QComboBox& box) {
  std::vector<std::string> out;
  for (int i = 0; i < box.count(); ++i)
    out.push_back(box.itemText(i).toStdString());
  return out;
}

TEST(UsbList, ATerminalTheToolIsRebootingNeedsNoReplugging) {
  process_log_path();
  QWidget window;
  QComboBox selector(&window);
  QLabel status(&window);
  std::string target;
  std::vector<std::string> listed;
  UsbList list(&window, &selector, &status, "tool/linux/adb", target, listed);
  adb::TrackerEvent event;
  event.devices = {{"SER1", "offline"}, {"SER2", "offline"}, {"SER3", "device"}};
  list.apply(event);
  EXPECT_THAT(items(selector), ElementsAre("SER1（离线：请重新插拔USB线）",
                                           "SER2（离线：请重新插拔USB线）", "SER3"));
  EXPECT_EQ(target, "SER3") << "a usable one becomes the choice";
  // the one-step preparation rebooted SER1: it is offline for that reason
  list.set_note([](const std::string& serial) -> std::optional<std::string> {
    if (serial == "SER1" || serial == "SER3")
      return "一键准备正在重启它，请稍候，无需重新插拔";
    return std::nullopt;
  });
  list.apply(event);
  EXPECT_THAT(items(selector), ElementsAre("SER1（一键准备正在重启它，请稍候，无需重新插拔）",
                                           "SER2（离线：请重新插拔USB线）", "SER3"))
      << "a usable terminal shows as it is";
  EXPECT_THAT(list.usable(), ElementsAre("SER3"));
}

}  // namespace
