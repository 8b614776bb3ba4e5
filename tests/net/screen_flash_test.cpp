// A screen flash against terminal-sim: the brightness alternates and is put back exactly,
// also when the connection drops half-way or the terminal goes away until later.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/screen/pending_restore.h"
#include "lib/shell_device_operator.h"
#include "support/child_process.h"
#include "support/process_log.h"
#include "support/terminal_sim.h"

namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const OperatorTimeouts FAST{2000ms, 500ms, 500ms, 100ms};
const FlashSettings SHORT{600ms, 100ms};
const nlohmann::json AS_BEFORE = {{"screen_brightness", "102"}, {"screen_brightness_mode", "1"}};

class ScreenFlashTest : public ::testing::Test {
 protected:
  ScreenFlashTest() {
    process_log_path();
    std::filesystem::remove(PendingRestores::FILE_NAME);
  }

  static std::unique_ptr<ChildProcess> start(const std::string& id,
                                             std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {terminal_sim_path(), "--id-base",      id, "--no-channel",
                                     "--no-goodbye",      "--reboot-delay", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    auto process = std::make_unique<ChildProcess>(argv);
    if (!process->read_until("announced"))
      throw std::runtime_error("terminal-sim did not start");
    return process;
  }
};

TEST_F(ScreenFlashTest, TheScreenWakesAlternatesAndGetsItsBrightnessBack) {
  auto terminal = start("00000000000e1001");
  ShellDeviceOperator op("10.77.0.2", FAST);
  EXPECT_EQ(op.flash_screen(SHORT), std::nullopt);
  const auto state = stop_and_dump(*terminal);
  EXPECT_EQ(state["system_settings"], AS_BEFORE);
  EXPECT_THAT(state["key_events"].get<std::vector<int>>(), Contains(KEYCODE_WAKEUP));
  const auto put = state["settings_put"].get<std::vector<std::string>>();
  ASSERT_GE(put.size(), 6u);
  EXPECT_EQ(put[0], "screen_brightness_mode=0") << "manual first, or the sensor fights it";
  EXPECT_EQ(put[1], "screen_brightness=255");
  EXPECT_EQ(put[2], "screen_brightness=10");
  EXPECT_THAT(std::vector(put.end() - 2, put.end()),
              ElementsAre("screen_brightness=102", "screen_brightness_mode=1"));
  EXPECT_FALSE(std::filesystem::exists(PendingRestores::FILE_NAME)) << "nothing owed";
}

TEST_F(ScreenFlashTest, ADropHalfWayIsPutBackOverANewConnection) {
  // the flash's connection goes while it alternates (its seventh command); a new one
  // puts the brightness back
  auto terminal = start("00000000000e1002", {"--adb-drop-after", "6"});
  ShellDeviceOperator op("10.77.0.2", FAST);
  const auto result = op.flash_screen(SHORT);
  ASSERT_TRUE(result);
  EXPECT_THAT(*result, HasSubstr("（屏幕亮度已恢复：亮度102，自动调节开）"));
  EXPECT_FALSE(PendingRestores().get("SIM000e1002"));
  EXPECT_EQ(stop_and_dump(*terminal)["system_settings"], AS_BEFORE);
}

TEST_F(ScreenFlashTest, AStoppedFlashPutsTheBrightnessBackAtOnce) {
  auto terminal = start("00000000000e1005");
  ShellDeviceOperator op("10.77.0.2", FAST);
  std::stop_source stop;
  op.set_stop_token(stop.get_token());
  const auto started = std::chrono::steady_clock::now();
  auto flashing = std::async(std::launch::async, [&] { return op.flash_screen({10s, 100ms}); });
  std::this_thread::sleep_for(500ms);
  stop.request_stop();
  const auto result = flashing.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "操作已停止（屏幕亮度已恢复：亮度102，自动调节开）");
  EXPECT_EQ(stop_and_dump(*terminal)["system_settings"], AS_BEFORE);
}

TEST_F(ScreenFlashTest, ATerminalGoneHalfWayGetsItsBrightnessBackAtItsNextConnection) {
  auto terminal = start("00000000000e1003");
  ShellDeviceOperator op("10.77.0.2", FAST);
  auto flashing = std::async(std::launch::async, [&] { return op.flash_screen({5s, 100ms}); });
  std::this_thread::sleep_for(700ms);
  terminal->write_line("leave 00000000000e1003");
  ASSERT_TRUE(terminal->read_until("left"));
  const auto result = flashing.get();
  ASSERT_TRUE(result);
  EXPECT_THAT(*result,
              HasSubstr("无法恢复屏幕亮度（亮度102，自动调节开），将在下次连接该设备时恢复"));
  const auto owed = PendingRestores().get("SIM000e1003");
  ASSERT_TRUE(owed);
  EXPECT_EQ(owed->level, 102);

  // back on the network: the next operation, whichever, puts it back first
  terminal->write_line("return 00000000000e1003");
  ASSERT_TRUE(terminal->read_until("returned"));
  const LogMark mark;
  EXPECT_EQ(op.setting(), std::nullopt);
  EXPECT_FALSE(PendingRestores().get("SIM000e1003"));
  EXPECT_THAT(mark.lines(),
              Contains("INFO - 设备[10.77.0.2]：已恢复闪烁屏幕中断时未能恢复的屏幕亮度（亮度102，"
                       "自动调节开）"));
  EXPECT_EQ(stop_and_dump(*terminal)["system_settings"], AS_BEFORE);
}

// An owed brightness goes to its own terminal, by its serial number, at whatever address:
// not to another at the address it had (a board without a serial number least of all),
// and a terminal that cannot be told from others is not flashed at all.
TEST_F(ScreenFlashTest, AnOwedBrightnessGoesToItsOwnTerminalOnly) {
  // a file of an earlier version, by address: read by the serial number inside
  write_file(PendingRestores::FILE_NAME,
             R"({"10.77.0.2": {"serial": "SIM000e1006", "level": 40, "automatic": false}})");
  ASSERT_TRUE(PendingRestores().get("SIM000e1006"));
  for (const std::string serial : {"", "SOMEONE-ELSE", "0123456789ABCDEF"}) {
    SCOPED_TRACE("serial \"" + serial + "\"");
    auto other = start("00000000000e1004", {"--serial", serial});
    ShellDeviceOperator op("10.77.0.2", FAST);
    EXPECT_EQ(op.setting(), std::nullopt);
    EXPECT_TRUE(PendingRestores().get("SIM000e1006")) << "still owed to its own";
    const auto flashed = op.flash_screen(SHORT);
    if (PendingRestores::identifies(serial)) {
      EXPECT_EQ(flashed, std::nullopt);
    } else {
      ASSERT_TRUE(flashed);
      EXPECT_THAT(*flashed, HasSubstr("无法确认设备身份"));
    }
    const auto state = stop_and_dump(*other);
    EXPECT_EQ(state["system_settings"], AS_BEFORE) << "its own brightness, as before";
    if (!PendingRestores::identifies(serial)) {
      EXPECT_TRUE(state["settings_put"].empty()) << "not flashed, not given another's";
    }
  }
  // the terminal itself, now at another address
  auto own = start("00000000000e1006", {"--first-address", "10.77.0.3"});
  ShellDeviceOperator op("10.77.0.3", FAST);
  EXPECT_EQ(op.setting(), std::nullopt);
  EXPECT_FALSE(PendingRestores().get("SIM000e1006"));
  EXPECT_EQ(stop_and_dump(*own)["system_settings"],
            (nlohmann::json{{"screen_brightness", "40"}, {"screen_brightness_mode", "0"}}));
}

}  // namespace
