// The main window: its texts and layout, the USB target selector against fake adb tools
// and Debian's real one, and the device list following a real discovery agent that
// watches terminal-sim terminals in the private network.
#include "ui/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lib/logger.h"
#include "lib/shared/shared_settings.h"
#include "main_window_fixture.h"
#include "support/child_process.h"
#include "support/process_log.h"
#include "ui/log_window.h"
#include "ui/message_box.h"
#include "ui/terminal_table.h"
#include "ui/translations.h"
#include "version.h"

namespace {

using MainWindowTest = MainWindowFixture;

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string TWO = "List of devices attached\nSER0001\tdevice\nSER0002\tunauthorized\n\n";
const std::string SER0002 = "SER0002（未授权：请在终端屏幕上允许USB调试）";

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
      {"[一键准备]", "以下操作均需设备已通过[adb-usb]方式连接", "[全部准备]"},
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
  // the five actions: the mouse, or the keyboard with Tab and Space
  for (int row = 2; row < 7; ++row) {
    auto* button = qobject_cast<QPushButton*>(grid->itemAtPosition(row, 0)->widget());
    EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
    EXPECT_LE(button->geometry().right(), frames[0]->width()) << "not clipped";
  }
  // every label fits the frame
  for (auto* label : frames[0]->findChildren<QLabel*>()) {
    EXPECT_LE(label->geometry().left() + label->sizeHint().width(), frames[0]->width())
        << label->text().toStdString();
  }
  // the list fills the lower frame; the footer shows the version line
  EXPECT_GT(main->table()->height(), 150);
  // (the shared record's line beside it stays hidden without a shared store)
  QList<QLabel*> labels;
  for (auto* label : window->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (label->isVisible())
      labels.push_back(label);
  }
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text().toStdString(), VersionInfo::instance().text());
  EXPECT_FALSE(main->shared_status()->isVisible());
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

  // two terminals, whatever their state (shown with what it asks of the technician); the
  // second chosen stays chosen
  fake_adb(TWO);
  main->_refresh_target(main->target_selector());
  EXPECT_THAT(selector_items(*main), ElementsAre("SER0001", SER0002));
  EXPECT_EQ(main->target, "SER0001");
  main->target_selector()->activated(1);
  EXPECT_EQ(main->target, "SER0002");
  main->_refresh_target(main->target_selector());
  EXPECT_EQ(main->target, "SER0002");
  EXPECT_EQ(main->target_selector()->currentText().toStdString(), SER0002);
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
  EXPECT_THAT(selector_items(*main), ElementsAre("SER0001", SER0002));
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

TEST_F(MainWindowTest, TheServiceJournalIsInTheWorkingDirectoryOrReportedOnce) {
  fake_adb("");
  {
    const auto main = open();
    ASSERT_NE(main->journal()->journal(), nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(ServiceJournal::FILE_NAME));
  }
  std::filesystem::remove(ServiceJournal::FILE_NAME);
  std::filesystem::create_directory(ServiceJournal::FILE_NAME);
  const LogMark mark;
  const auto main = open();
  EXPECT_EQ(main->journal()->journal(), nullptr);
  main->journal()->record({});
  main->journal()->record({});
  std::vector<std::string> reports;
  for (const auto& line : mark.lines()) {
    if (line.find("服务记录") != std::string::npos)
      reports.push_back(line);
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_THAT(reports[0], StartsWith("ERROR - 无法打开服务记录[journal.sqlite3]："));
  EXPECT_THAT(reports[0], ::testing::EndsWith("，操作不会被记录"));
  EXPECT_THAT(main->log_window()->text_area()->toPlainText().toStdString(),
              HasSubstr("无法打开服务记录"));
}

// With a shared store set, the line at the window's foot says where the sharing stands
// and entries are recorded under the technician's name; a setting that cannot be used
// is said there and in the log, and the journal goes on locally.
TEST_F(MainWindowTest, TheSharedRecordsLineSaysWhereItStands) {
  fake_adb("");
  struct Case {
    std::string conf;
    std::string status;  // how the line starts once the first round is over
    std::string reason;  // part of the reason given
    std::string log;     // a line the log holds
  };
  const std::vector<Case> cases = {
      // nothing listens there: refused at once
      {"store = host=10.77.0.2 port=9 dbname=campus sslmode=disable\ntechnician = 王工\n",
       "共享记录：无法连接（", "port 9", "WARNING - 共享记录无法同步："},
      {"store = host=10.77.0.2 dbname=campus password=secret\n", "共享记录：无法连接（",
       "~/.pgpass", "ERROR - 共享记录的设置无法使用："},
  };
  for (const auto& c : cases) {
    std::ofstream(SharedSettings::FILE_NAME) << c.conf;
    const LogMark mark;
    const auto main = open();
    QLabel* line = main->shared_status();
    process_until([&] { return line->text().startsWith(QString::fromStdString(c.status)); });
    EXPECT_TRUE(line->isVisible()) << c.conf;
    EXPECT_THAT(line->text().toStdString(), StartsWith(c.status)) << c.conf;
    // the whole reason, however long, in the tooltip
    EXPECT_THAT(line->toolTip().toStdString(), AllOf(StartsWith(c.status), HasSubstr(c.reason)));
    std::string log;
    for (const auto& text : mark.lines())
      log += text + "\n";
    EXPECT_THAT(log, HasSubstr(c.log)) << c.conf;
    EXPECT_THAT(log + line->text().toStdString(), Not(HasSubstr("secret")));
    main->journal()->record({});
    const auto entries = main->journal()->journal()->entries();
    ASSERT_FALSE(entries.empty());
    if (c.conf.find("王工") != std::string::npos) {
      EXPECT_EQ(entries.back().technician, "王工");
      EXPECT_FALSE(entries.back().workstation.empty());
    }
  }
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

// Qt's own dialogs speak the tool's language once its translations are installed.
TEST_F(MainWindowTest, QtsOwnDialogsSpeakChinese) {
  ASSERT_TRUE(install_qt_translations()) << "Debian's qt6-translations-l10n";
  QDialogButtonBox buttons(QDialogButtonBox::Open | QDialogButtonBox::Cancel |
                           QDialogButtonBox::Ok);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().toStdString(), "取消");
  EXPECT_EQ(buttons.button(QDialogButtonBox::Open)->text().toStdString(), "打开");
  EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text().toStdString(), "确定");
  QFileDialog chooser(nullptr, "导入名单");
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  bool translated = false;
  for (auto* label : chooser.findChildren<QLabel*>())
    translated = translated || label->text().contains(QStringLiteral("文件名"));
  EXPECT_TRUE(translated) << "the file chooser's own labels";
}

}  // namespace
