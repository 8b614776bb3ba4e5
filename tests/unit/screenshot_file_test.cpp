// What the tool makes of a screenshot's bytes, and where it keeps them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/local_time.h"
#include "lib/screen/png_check.h"
#include "lib/screen/screenshot.h"
#include "screen_image.h"
#include "support/temp_dir.h"

namespace {

// A real encoded picture, so the tests below can damage single bytes of a file that is otherwise
// whole.
std::string small_png() {
  ScreenContent content;
  content.width = 320;
  content.height = 240;
  content.black = true;
  return encode_png(render_screen(content), content.width, content.height);
}

TEST(ScreenshotFileTest, ThePngHeaderGivesTheSizeAndAnythingElseIsNoPicture) {
  const std::string png = small_png();
  EXPECT_EQ(png_size(png), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string zero_width = png;
  // The width is the four bytes at offset 16: 8 of signature, 4 of chunk length and 4 for the type
  // "IHDR" come before it.
  zero_width[16] = zero_width[17] = zero_width[18] = zero_width[19] = 0;
  std::string crlf = png;  // what a shell's terminal makes of the signature's "\r\n"
  // Two bytes become three, so the signature is broken and everything after it moves by one.
  crlf.replace(4, 2, "\r\r\n");
  // Signature and IHDR chunk take 8 + 25 = 33 bytes, so 30 bytes still hold both dimensions but
  // end inside the chunk's checksum; that is already no picture.
  for (const auto& c : {Case{"empty", ""}, Case{"cut in the header", png.substr(0, 30)},
                        Case{"an error message", "screencap: Unable to open display\n"},
                        Case{"zero width", zero_width}, Case{"through a terminal", crlf}}) {
    EXPECT_FALSE(png_size(c.bytes)) << c.name;
  }
}

// A screenshot is a whole picture: every chunk and its checksum, the image data to its
// last row, and the file's end.
TEST(ScreenshotFileTest, OnlyAWholePngIsAPicture) {
  ScreenContent content;
  content.width = 640;
  content.height = 360;
  const std::string png = encode_png(render_screen(content), content.width, content.height);
  EXPECT_EQ(png_problem(png), "");
  const auto iend = png.rfind("IEND");
  ASSERT_NE(iend, std::string::npos);
  const auto idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  std::string flipped = png;
  // The offset counts from the chunk's type, so this is byte 36 of the image data. XOR with a
  // value other than zero is sure to change it, while the file's length stays the same.
  flipped[idat + 40] = static_cast<char>(flipped[idat + 40] ^ 0x5a);
  std::string trailing_garbage_only = png + "junk";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // A chunk starts with its length, four bytes before its type. Cutting at iend - 4 therefore
  // leaves the earlier chunks whole, and only the missing end can give the file away.
  for (const auto& c : {
           Case{"cut half-way", png.substr(0, png.size() / 2)},
           Case{"cut inside the image data", png.substr(0, idat + 100)},
           Case{"cut before IEND", png.substr(0, iend - 4)},
           Case{"IEND's checksum missing", png.substr(0, png.size() - 2)},
           Case{"a byte of the image data changed", flipped},
           Case{"the header only", png.substr(0, 33)},
           Case{"no PNG", "screencap: Unable to open display\n"},
       }) {
    EXPECT_NE(png_problem(c.bytes), "") << c.name;
  }
  EXPECT_EQ(png_problem(trailing_garbage_only), "") << "what follows IEND is not read";
  // a header that claims a screen larger than any is refused before its rows
  std::string huge = png;
  // The two low bytes still hold 640 (0x0280), so the width now reads 0x00010280, which is 66176.
  huge[16] = 0x00;
  huge[17] = 0x01;  // 65 536 pixels wide
  EXPECT_NE(png_problem(huge), "");
}

TEST(ScreenshotFileTest, FilesAreNamedByTerminalAndTimeAndNeverReplaced) {
  const std::time_t when = 1800000000;
  // The expected stamp is made from local calendar time here too, so the test holds in any time
  // zone.
  const std::tm local = local_calendar(when);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  EXPECT_EQ(screenshot_file_name("CMDB-203", when), std::string("CMDB-203_") + stamp + ".png");
  // The leading dot gets an underscore in front, the slashes and the colon become one each, and
  // "*?\n" becomes three. The Chinese characters stay, and the last underscore separates name and
  // time.
  EXPECT_EQ(screenshot_file_name("../a/b:c*?\n教室", when),
            std::string("_.._a_b_c___教室_") + stamp + ".png");
  EXPECT_EQ(screenshot_file_name("", when), std::string("__") + stamp + ".png");

  TempDir dir;
  const auto folder = dir / "screenshots";
  const auto first = save_screenshot(folder, "CMDB-1", "one", when);
  // Same terminal and same second: the second file gets "-2" instead of overwriting the first.
  const auto second = save_screenshot(folder, "CMDB-1", "two", when);
  EXPECT_EQ(first.filename(), std::string("CMDB-1_") + stamp + ".png");
  EXPECT_EQ(second.filename(), std::string("CMDB-1_") + stamp + "-2.png");
  EXPECT_EQ(read_file(first), "one");
  EXPECT_EQ(read_file(second), "two");
  EXPECT_THAT(files_in(folder), ::testing::SizeIs(2)) << "nothing left aside";

  // A regular file under the folder's name makes it impossible to create the folder, and the
  // caller learns of it by an exception.
  write_file(dir / "blocked", "a file where the folder should be");
  EXPECT_THROW(save_screenshot(dir / "blocked", "CMDB-1", "x", when), std::runtime_error);
}

}  // namespace
