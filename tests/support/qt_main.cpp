// The main of the interface tests: a QApplication on the offscreen platform, so widgets
// are built, shown and painted without a display, on one screen of a desktop's size
// (1920 × 1080), or of CAMPUS_TEST_SCREEN's ("1366x768": a laptop's).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::string width = "1920", height = "1080";
  if (const char* screen = std::getenv("CAMPUS_TEST_SCREEN")) {
    const std::string size = screen;
    width = size.substr(0, size.find('x'));
    height = size.substr(size.find('x') + 1);
  }
  const auto config = std::filesystem::temp_directory_path() /
                      ("campus-test-screen-" + std::to_string(::getpid()) + ".json");
  std::ofstream(config) << R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": )" << width
                        << R"(, "height": )" << height
                        << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int status = 0;
  {
    QApplication application(argc, argv);
    status = RUN_ALL_TESTS();
  }
  std::filesystem::remove(config);
  return status;
}
