// The main window: its texts and layout, the USB target selector against fake adb tools
// and Debian's real one, and the device list following a real discovery agent that
// watches terminal-sim terminals in the private network.
#include "ui/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <iostream>
#include <sstream>

#include "lib/logger.h"
#include "support/child_process.h"
#include "support/process_log.h"
#include "ui/log_window.h"
#include "ui/message_box.h"
#include "version.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

struct Box {
  MessagePresenter::Kind kind;
  std::string title;
  std::string text;
};

class RecordingPresenter : public MessagePresenter {
 public:
  explicit RecordingPresenter(std::vector<Box>* boxes) : _boxes(boxes) {}
  void show(Kind kind, const std::string& title, const std::string& text, QWidget*) override {
    _boxes->push_back({kind, title, text});
  }

 private:
  std::vector<Box>* _boxes;
};

template <class Done>
bool process_until(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Every test runs in a working directory of its own with tool/linux/adb in it, and sees
// the boxes a user would get.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    process_log_path();
    std::filesystem::current_path(work.path());
    std::filesystem::create_directories("tool/linux");
    set_message_presenter(std::make_unique<RecordingPresenter>(&boxes));
    setenv("HOME", work.path().c_str(), 1);
  }
  ~MainWindowTest() override {
    set_message_presenter(nullptr);
    std::filesystem::current_path(process_log_path().parent_path());
  }

  // tool/linux/adb as a shell script that records its arguments, prints `out` on its
  // output and `err` on its error stream and exits with `status`.
  void fake_adb(const std::string& out, const std::string& err = "", int status = 0) {
    write_file("out.txt", out);
    write_file("err.txt", err);
    write_file("tool/linux/adb",
               "#!/bin/sh\necho \"$@\" >> calls.txt\ncat out.txt\ncat err.txt >&2\nexit " +
                   std::to_string(status) + "\n");
    chmod("tool/linux/adb", 0755);
  }
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::istringstream in(std::filesystem::exists("calls.txt") ? read_file("calls.txt") : "");
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  std::unique_ptr<MainWindow> open(std::shared_ptr<DiscoveryUserAgent> agent = nullptr) {
    if (!agent)
      agent = std::make_shared<DiscoveryUserAgent>(DiscoveryUserAgent::WithoutBrowser{});
    return std::make_unique<MainWindow>(agent, nullptr, MainWindow::Loop::none);
  }

  std::vector<std::string> selector_items(const MainWindow& window) {
    std::vector<std::string> items;
    for (int i = 0; i < window.target_selector()->count(); ++i)
      items.push_back(window.target_selector()->itemText(i).toStdString());
    return items;
  }

  TempDir work;
  std::vector<Box> boxes;
};

const std::string TWO = "List of devices attached\nSER0001\tdevice\nSER0002\tunauthorized\n\n";

TEST_F(MainWindowTest, WindowTextsSizesAndRows) {
  fake_adb("List of devices attached\n\n");
  const auto main = open();
  QWidget* window = main->window();
  QCoreApplication::processEvents();  // lays the window out
  EXPECT_EQ(window->windowTitle().toStdString(), "校园设备管理");
  EXPECT_EQ(window->size(), QSize(960, 640));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  const auto frames = window->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(frames.size(), 2);
  EXPECT_EQ(frames[0]->title().toStdString(), "设备配置");
  EXPECT_EQ(frames[1]->title().toStdString(), "设备管理");
  EXPECT_LT(frames[0]->geometry().bottom(), frames[1]->geometry().top());

  auto* grid = qobject_cast<QGridLayout*>(frames[0]->layout());
  ASSERT_NE(grid, nullptr);
  auto cell = [&](int row, int column) -> std::string {
    QLayoutItem* item = grid->itemAtPosition(row, column);
    if (!item || !item->widget())
      return "";
    if (auto* label = qobject_cast<QLabel*>(item->widget()))
      return label->text().toStdString();
    if (auto* button = qobject_cast<QPushButton*>(item->widget()))
      return "[" + button->text().toStdString() + "]";
    if (qobject_cast<QComboBox*>(item->widget()))
      return "<selector>";
    return "?";
  };
  const std::vector<std::vector<std::string>> expected = {
      {"", "以下操作均需设备已通过[adb-usb]方式连接", ""},
      {"当前连接设备", "<selector>", "[刷新]"},
      {"[开启远程adb]", "Android通用设置方式，该操作会重启设备", ""},
      {"[安装服务广播程序]", "部署服务广播程序，已成功部署的设备会出现在[设备管理]列表中", ""},
      {"[启动服务广播程序]",
       "若已成功部署服务广播程序，但设备未出现在[设备管理]列表中，可尝试手动启动设备的服务广播",
       ""},
      {"[配置以太网静态IP]", "手动配置以太网静态IP后，请验证远程adb有效性", ""},
      {"[远程adb测试]", "验证配置静态IP后的远程adb是否可用", ""},
  };
  for (int row = 0; row < 7; ++row) {
    for (int column = 0; column < 3; ++column) {
      EXPECT_EQ(cell(row, column), expected[row][column]) << row << "," << column;
    }
  }
  // the five actions: the mouse only, never the keyboard
  for (int row = 2; row < 7; ++row) {
    auto* button = qobject_cast<QPushButton*>(grid->itemAtPosition(row, 0)->widget());
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    EXPECT_LE(button->geometry().right(), frames[0]->width()) << "not clipped";
  }
  // every label fits the frame
  for (auto* label : frames[0]->findChildren<QLabel*>()) {
    EXPECT_LE(label->geometry().left() + label->sizeHint().width(), frames[0]->width())
        << label->text().toStdString();
  }
  // the list fills the lower frame; the footer shows the version line
  EXPECT_GT(main->listbox()->height(), 200);
  const auto labels = window->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text().toStdString(), VersionInfo::instance().text());
  EXPECT_GT(labels[0]->geometry().top(), frames[1]->geometry().bottom());
  EXPECT_LE(labels[0]->geometry().bottom(), 640);
}

TEST_F(MainWindowTest, RefreshOfTheTargetSelector) {
  // no terminal: enabled, empty, nothing chosen
  fake_adb("List of devices attached\n\n");
  const auto main = open();
  EXPECT_TRUE(main->target_selector()->isEnabled());
  EXPECT_THAT(selector_items(*main), IsEmpty());
  EXPECT_EQ(main->target, "");
  EXPECT_EQ(main->_has_target(),
            std::make_pair(-1, std::string("未连接至设备，请刷新并重新选择当前连接设备")));
  EXPECT_THAT(calls(), ElementsAre("devices"));

  // two terminals, whatever their state; the second chosen stays chosen
  fake_adb(TWO);
  main->_refresh_target(main->target_selector());
  EXPECT_THAT(selector_items(*main), ElementsAre("SER0001", "SER0002"));
  EXPECT_EQ(main->target, "SER0001");
  main->target_selector()->activated(1);
  EXPECT_EQ(main->target, "SER0002");
  main->_refresh_target(main->target_selector());
  EXPECT_EQ(main->target, "SER0002");
  EXPECT_EQ(main->target_selector()->currentText().toStdString(), "SER0002");
  EXPECT_EQ(main->_has_target(), std::make_pair(0, std::string()));

  // the second unplugged: the first is taken
  fake_adb("List of devices attached\nSER0001\tdevice\nnot\ta\tdevice\n\n");
  main->_refresh_target(main->target_selector());
  EXPECT_THAT(selector_items(*main), ElementsAre("SER0001"));
  EXPECT_EQ(main->target, "SER0001");
  EXPECT_THAT(boxes, IsEmpty());

  // failures keep what was there and say why
  struct Case {
    const char* what;
    std::string out, err;
    int status;
    std::string text;
  };
  const Case failures[] = {
      {"a warning with status 0", TWO, "adb: warning: something odd\n", 0,
       "adb为非可执行命令：adb: warning: something odd\n"},
      {"a status with nothing on the error stream", TWO, "", 1, "adb为非可执行命令："},
      {"an error", "", "error: no devices\n", 1, "adb为非可执行命令：error: no devices\n"},
  };
  for (const auto& c : failures) {
    boxes.clear();
    fake_adb(c.out, c.err, c.status);
    main->_refresh_target(main->target_selector());
    ASSERT_EQ(boxes.size(), 1u) << c.what;
    EXPECT_EQ(boxes[0].kind, MessagePresenter::Kind::error);
    EXPECT_EQ(boxes[0].title, "环境错误");
    EXPECT_EQ(boxes[0].text, c.text) << c.what;
    EXPECT_THAT(selector_items(*main), ElementsAre("SER0001")) << c.what;
    EXPECT_EQ(main->target, "SER0001");
  }

  // the adb server's own notices when it starts are no failure
  boxes.clear();
  fake_adb(TWO, "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n");
  main->_refresh_target(main->target_selector());
  EXPECT_THAT(boxes, IsEmpty());
  EXPECT_THAT(selector_items(*main), ElementsAre("SER0001", "SER0002"));
}

TEST_F(MainWindowTest, AMissingToolLeavesTheSelectorDisabled) {
  const auto main = open();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "环境错误");
  EXPECT_THAT(boxes[0].text, StartsWith("adb为非可执行命令：找不到程序：tool/linux/adb"));
  EXPECT_FALSE(main->target_selector()->isEnabled());
  EXPECT_EQ(main->target, "");

  const auto [status, text] = _getstatusoutput({"/bin/sh", "-c", "echo out; echo err >&2"});
  EXPECT_EQ(status, -1);
  EXPECT_EQ(text, "err\n");
  EXPECT_EQ(_getstatusoutput({"/bin/sh", "-c", "read x || echo input closed"}),
            std::make_pair(0, std::string("input closed\n")));
}

TEST_F(MainWindowTest, DebiansAdbOnItsFirstStart) {
  std::filesystem::create_symlink("/usr/bin/adb", "tool/linux/adb");
  const auto main = open();
  EXPECT_THAT(boxes, IsEmpty());
  EXPECT_TRUE(main->target_selector()->isEnabled());
  EXPECT_THAT(selector_items(*main), IsEmpty());
  std::system("HOME=. tool/linux/adb kill-server >/dev/null 2>&1");
}

TEST_F(MainWindowTest, LogLinesAfterTheWindowOpensShowInIt) {
  fake_adb("");
  logger.info("before the window");
  const auto main = open();
  logger.info("after the window");
  std::cout << "printed\n";
  const std::string text = main->log_window()->text_area()->toPlainText().toStdString();
  EXPECT_THAT(text, ::testing::Not(HasSubstr("before the window")));
  EXPECT_THAT(text, HasSubstr(" - INFO - after the window\nprinted\n"));
}

std::string sim() {
  return (env_path("CAMPUS_BUILD_DIR") / "terminal-sim").string();
}

std::vector<std::string> list_items(const MainWindow& window) {
  std::vector<std::string> items;
  for (int i = 0; i < window.listbox()->count(); ++i)
    items.push_back(window.listbox()->item(i)->text().toStdString());
  return items;
}

TEST_F(MainWindowTest, DeviceListFollowsDiscovery) {
  fake_adb("");
  auto agent = std::make_shared<DiscoveryUserAgent>();
  // terminals found before the window opens are listed at once
  ChildProcess first({sim(), "--id-base", "0000000000a00001", "--no-adb", "--no-channel"});
  ASSERT_TRUE(first.read_until("announced"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (agent->get_services()->size() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto main = open(agent);
  EXPECT_THAT(list_items(*main),
              ElementsAre("version=3.2.1 school=S0001/cmdb=CMDB-1 ip=10.77.0.2/port=8800 "
                          "device=hik uuid=0000000000a00001"));

  // arrivals and departures on the browser's thread reach the list
  ChildProcess second({sim(), "--id-base", "0000000000a00002", "--first-address", "10.77.0.3",
                       "--no-adb", "--no-channel"});
  ASSERT_TRUE(second.read_until("announced"));
  ASSERT_TRUE(process_until([&] { return main->listbox()->count() == 2; }));
  EXPECT_THAT(list_items(*main)[1], HasSubstr("uuid=0000000000a00002"));
  first.signal(SIGTERM);
  ASSERT_TRUE(process_until([&] { return main->listbox()->count() == 1; }));
  EXPECT_THAT(list_items(*main)[0], HasSubstr("uuid=0000000000a00002"));

  // a double click on a listed terminal disconnects the adb tool first
  main->listbox()->setCurrentRow(0);
  const QRect row = main->listbox()->visualItemRect(main->listbox()->item(0));
  QTest::mouseDClick(main->listbox()->viewport(), Qt::RightButton, {}, row.center());
  EXPECT_THAT(calls(), ElementsAre("devices")) << "only the primary button opens";
  QTest::mouseDClick(main->listbox()->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_THAT(calls(), ElementsAre("devices", "disconnect"));
}

}  // namespace
