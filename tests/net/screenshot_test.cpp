// Screenshots through the operator's ADB client from terminal-sim, compared with what
// Debian's adb tool takes from the same terminal, and the bounds on a screencap.
#include "lib/screen/screenshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>

#include "lib/shell_device_operator.h"
#include "screen_image.h"
#include "support/child_process.h"
#include "support/png_image.h"
#include "support/process_log.h"
#include "support/temp_dir.h"
#include "support/terminal_sim.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const OperatorTimeouts FAST{3000ms, 500ms, 500ms, 100ms};

class ScreenshotTest : public ::testing::Test {
 protected:
  ScreenshotTest() { process_log_path(); }
};

std::optional<std::string> code_of(const DecodedPng& image) {
  return read_code_strip(image, CODE_X, image.height - CODE_Y_FROM_BOTTOM + CODE_HEIGHT / 2,
                         CODE_BAR);
}

TEST_F(ScreenshotTest, EachTerminalsScreenComesThroughByteForByte) {
  ChildProcess terminals({terminal_sim_path(), "--count", "2", "--id-base", "00000000000f0001",
                          "--no-channel", "--no-goodbye"});
  ASSERT_TRUE(terminals.read_until("announced"));
  for (const auto& [ip, identifier] :
       {std::pair{"10.77.0.2", "00000000000f0001"}, std::pair{"10.77.0.3", "00000000000f0002"}}) {
    ShellDeviceOperator op(ip, FAST);
    ASSERT_EQ(op.screenshot(), std::nullopt) << ip;
    const auto shot = op.screen();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 1920u);
    EXPECT_EQ(shot->height, 1080u);
    // a photo-like wallpaper: as large as a real launcher's screencap, every byte of it
    // (a "\n" turned into "\r\n" or a lost byte would break the PNG's checksums)
    EXPECT_GT(shot->png.size(), 1000000u);
    const auto image = decode_png(shot->png);
    ASSERT_TRUE(image) << ip;
    EXPECT_EQ(image->width, 1920u);
    EXPECT_EQ(code_of(*image), identifier);

    // the same terminal through Debian's adb: the very same file
    TempDir home;
    const std::string adb = "HOME='" + home.path().string() + "' timeout 20 adb ";
    const std::string file = (home / "adb.png").string();
    ASSERT_EQ(std::system((adb + "connect " + ip + ":5555 >/dev/null").c_str()), 0);
    ASSERT_EQ(
        std::system((adb + "-s " + ip + ":5555 exec-out screencap -p >'" + file + "'").c_str()), 0);
    std::system((adb + "kill-server").c_str());
    EXPECT_TRUE(read_file(home / "adb.png") == shot->png) << ip;
    // any other operation forgets the picture
    EXPECT_EQ(op.setting(), std::nullopt);
    EXPECT_FALSE(op.screen());
  }
}

TEST_F(ScreenshotTest, ABlackScreenIsBlackAndOtherSizesKeepTheirs) {
  ChildProcess terminal({terminal_sim_path(), "--id-base", "00000000000f0011", "--no-channel",
                         "--no-goodbye", "--black-screen", "--screen", "800x1280"});
  ASSERT_TRUE(terminal.read_until("announced"));
  ShellDeviceOperator op("10.77.0.2", FAST);
  ASSERT_EQ(op.screenshot(), std::nullopt);
  const auto image = decode_png(op.screen()->png);
  ASSERT_TRUE(image);
  EXPECT_EQ(op.screen()->width, 800u);
  EXPECT_EQ(op.screen()->height, 1280u);
  std::size_t lit = 0;
  for (std::size_t i = 0; i < image->rgba.size(); i += 4)
    lit += image->rgba[i] + image->rgba[i + 1] + image->rgba[i + 2] > 0;
  EXPECT_EQ(lit, 0u);
}

TEST_F(ScreenshotTest, AScreencapWithoutEndOrWithoutAPictureFailsInBounds) {
  {
    ChildProcess terminal({terminal_sim_path(), "--id-base", "00000000000f0021", "--no-channel",
                           "--no-goodbye", "--endless-screencap"});
    ASSERT_TRUE(terminal.read_until("announced"));
    ShellDeviceOperator op("10.77.0.2", OperatorTimeouts{20000ms, 500ms, 500ms, 100ms});
    const auto started = std::chrono::steady_clock::now();
    const auto result = op.screenshot();
    ASSERT_TRUE(result);
    EXPECT_THAT(*result, HasSubstr("终端命令的输出超过48 MiB，已中止"));
    EXPECT_FALSE(op.screen());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "cut off by size, not time";
  }
  {
    // a screencap cut off half-way that exits as if all were well: no picture, nothing kept
    ChildProcess terminal({terminal_sim_path(), "--id-base", "00000000000f0022", "--no-channel",
                           "--no-goodbye", "--cut-screencap"});
    ASSERT_TRUE(terminal.read_until("announced"));
    ShellDeviceOperator op("10.77.0.2", FAST);
    const auto result = op.screenshot();
    ASSERT_TRUE(result);
    EXPECT_THAT(*result, HasSubstr("截屏图像不完整"));
    EXPECT_FALSE(op.screen());
  }
  {
    // a terminal without screencap (a refused exec service answers nothing at all)
    ChildProcess terminal({terminal_sim_path(), "--id-base", "00000000000f0023", "--no-channel",
                           "--no-goodbye", "--adb-refuse", "exec"});
    ASSERT_TRUE(terminal.read_until("announced"));
    ShellDeviceOperator op("10.77.0.2", FAST);
    const auto result = op.screenshot();
    ASSERT_TRUE(result);
    EXPECT_THAT(*result, HasSubstr("exec"));
    EXPECT_FALSE(op.screen());
  }
}

}  // namespace
