// The journal window over a large journal: a page at a time as the technician scrolls,
// the filter in SQL, the total, and the export of everything the filter keeps.
#include "ui/journal_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <set>

#include "main_window_fixture.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using JournalWindowTest = MainWindowFixture;

TEST_F(JournalWindowTest, ShowsAPageAtATimeAndFiltersInTheJournal) {
  auto journal = std::make_shared<JournalRecorder>(work.path() / "journal.sqlite3");
  for (int i = 0; i < 1000; ++i) {
    JournalEntry entry;
    entry.uuid = "0000000000000" + std::to_string(100 + i % 7);
    entry.cmdb_id = "C-" + std::to_string(i);
    entry.ip = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    entry.operation = "重启设备";
    entry.outcome = i % 3 == 0 ? "失败" : "成功";
    entry.message = "=cmd|x";
    journal->record(entry);
  }
  QWidget parent;
  JournalWindow window(&parent, journal);
  window.open();
  const QAbstractItemModel& shown = *window.table()->model();
  EXPECT_EQ(shown.rowCount(), static_cast<int>(JournalModel::PAGE));
  EXPECT_EQ(shown.index(0, 2).data().toString(), "C-999") << "newest first";
  const auto summary = [&] { return window.window()->findChild<QLabel*>()->text().toStdString(); };
  EXPECT_EQ(summary(), "共1000条记录");
  // scrolling to the end brings the next page
  window.table()->scrollToBottom();
  QCoreApplication::processEvents();
  ASSERT_TRUE(
      process_until([&] { return shown.rowCount() > static_cast<int>(JournalModel::PAGE); }));
  EXPECT_EQ(shown.index(JournalModel::PAGE, 2).data().toString(),
            QStringLiteral("C-%1").arg(999 - JournalModel::PAGE));
  // the filter: the journal is asked, not the rows shown
  window.filter_box()->setText("C-12");
  EXPECT_EQ(summary(), "共11条记录");  // C-12, C-120 to C-129
  EXPECT_EQ(shown.rowCount(), 11);
  EXPECT_EQ(shown.index(10, 2).data().toString(), "C-12");
  window.filter_box()->setText("0000000000000103");
  EXPECT_EQ(summary(), "共143条记录");
  ASSERT_TRUE(window.export_csv("some.csv"));
  const std::string csv = read_file("some.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 144) << "every kept entry and the header";
  EXPECT_THAT(csv, HasSubstr(",'=cmd|x,,,\r\n")) << "no formula reaches a spreadsheet";
}

// An entry's parameters in words, its message and parameters whole in their tooltips and,
// for the selected entry, in the details pane.
TEST_F(JournalWindowTest, AnEntryIsReadWholeInWords) {
  auto journal = std::make_shared<JournalRecorder>(work.path() / "journal.sqlite3");
  JournalEntry entry;
  entry.uuid = "0000000000000101";
  entry.cmdb_id = "C-1";
  entry.ip = "10.77.0.2";
  entry.operation = "初始化";
  entry.outcome = "失败";
  entry.message =
      "操作失败: APP初始化失败[C-1;S1;]：" + std::string(300, 'x') + "，请尝试手动初始化";
  entry.parameters =
      journal_parameters({{"cmdb_id", "C-1"}, {"school_id", "S1"}, {"pass_code", "Geheim-8842"}});
  journal->record(entry);
  QWidget parent;
  JournalWindow window(&parent, journal);
  window.open();
  const QAbstractItemModel& shown = *window.table()->model();
  ASSERT_EQ(shown.rowCount(), 1);
  EXPECT_EQ(shown.index(0, 5).data().toString().toStdString(),
            "CMDB ID：C-1，学校ID：S1，密码：******");
  EXPECT_EQ(shown.index(0, 5).data(Qt::ToolTipRole).toString().toStdString(),
            "CMDB ID：C-1，学校ID：S1，密码：******");
  EXPECT_EQ(shown.index(0, 8).data(Qt::ToolTipRole).toString().toStdString(), entry.message)
      << "the whole message";
  EXPECT_TRUE(window.details()->toPlainText().isEmpty());
  window.table()->setCurrentIndex(shown.index(0, 0));
  const std::string details = window.details()->toPlainText().toStdString();
  EXPECT_THAT(details, HasSubstr("信息：" + entry.message));
  EXPECT_THAT(details, HasSubstr("参数：CMDB ID：C-1，学校ID：S1，密码：******"));
  EXPECT_THAT(details, HasSubstr("CMDB ID C-1，地址 10.77.0.2"));
  EXPECT_THAT(details, Not(HasSubstr("Geheim")));
  EXPECT_EQ(window.details()->accessibleName().toStdString(), "记录详情");
}

// A terminal's journal shows its own entries only; what the technician then types is a
// text search again.
TEST_F(JournalWindowTest, ATerminalsJournalIsItsOwnAndTypingSearchesAgain) {
  auto journal = std::make_shared<JournalRecorder>(work.path() / "journal.sqlite3");
  for (const char* ip : {"10.77.0.13", "10.77.0.130", "10.77.0.13"}) {
    JournalEntry entry;
    entry.uuid = std::string("adb:") + ip;
    entry.ip = ip;
    entry.operation = "健康检查";
    entry.outcome = "成功";
    journal->record(entry);
  }
  QWidget parent;
  JournalWindow window(&parent, journal);
  window.show_terminal("adb:10.77.0.13");
  const QAbstractItemModel& shown = *window.table()->model();
  EXPECT_EQ(shown.rowCount(), 2);
  for (int row = 0; row < shown.rowCount(); ++row)
    EXPECT_EQ(shown.index(row, 3).data().toString(), "10.77.0.13");
  ASSERT_TRUE(window.export_csv("own.csv"));
  EXPECT_THAT(read_file("own.csv"), Not(HasSubstr("10.77.0.130")));
  window.filter_box()->setText("10.77.0.13");
  EXPECT_EQ(shown.rowCount(), 3) << "typed: held anywhere";
}

// With a shared store: this workstation's entries by default, "全部技术员" the district's
// (those the sync fetched too), with who did each; the filter, the total and the export
// follow the choice. Without one the box is not offered and everything is shown.
TEST_F(JournalWindowTest, AllTechniciansShowsTheSharedRecord) {
  auto journal = std::make_shared<JournalRecorder>(work.path() / "journal.sqlite3");
  journal->set_author("本机老师", "ws-here");
  for (int i = 0; i < 3; ++i) {
    JournalEntry entry;
    entry.uuid = "t-mine";
    entry.cmdb_id = "MINE-" + std::to_string(i);
    entry.operation = "部署";
    entry.outcome = "成功";
    journal->record(entry);
  }
  std::vector<JournalEntry> fetched;
  for (int i = 0; i < 5; ++i) {
    JournalEntry entry;
    entry.uid = "0123456789abcdef0123456789abcd0" + std::to_string(i);
    entry.time = "2026-12-10 09:00:0" + std::to_string(i);
    entry.uuid = i < 2 ? "t-mine" : "t-theirs";
    entry.cmdb_id = "THEIRS-" + std::to_string(i);
    entry.operation = "重启设备";
    entry.outcome = "成功";
    entry.technician = i % 2 == 0 ? "李老师" : "赵老师";
    entry.workstation = "ws-" + entry.technician;
    // the server's word on who wrote it; the last borrowed 李老师's name
    entry.written_by = i % 2 == 0 && i < 4 ? "li" : "zhao";
    fetched.push_back(entry);
  }
  journal->journal()->add_shared(fetched);

  QWidget parent;
  JournalWindow window(&parent, journal, true);
  window.open();
  const QAbstractItemModel& shown = *window.table()->model();
  const auto summary = [&] { return window.window()->findChild<QLabel*>()->text().toStdString(); };
  ASSERT_TRUE(window.everyone_box()->isVisible());
  EXPECT_EQ(window.everyone_box()->text().toStdString(), "全部技术员");
  EXPECT_EQ(summary(), "共3条记录") << "this workstation's own";
  EXPECT_EQ(shown.headerData(7, Qt::Horizontal).toString(), "技术员");
  EXPECT_EQ(shown.index(0, 7).data().toString(), "本机老师");
  window.everyone_box()->setChecked(true);
  EXPECT_EQ(summary(), "共8条记录");
  std::set<QString> who;
  for (int row = 0; row < shown.rowCount(); ++row)
    who.insert(shown.index(row, 7).data().toString());
  EXPECT_EQ(who, (std::set<QString>{"本机老师", "李老师（账号li）", "赵老师（账号zhao）",
                                    "李老师（账号zhao）"}));
  EXPECT_THAT(shown.index(0, 7).data(Qt::ToolTipRole).toString().toStdString(),
              HasSubstr("服务器记录的写入账号："));
  window.filter_box()->setText("t-mine");
  EXPECT_EQ(summary(), "共5条记录");
  ASSERT_TRUE(window.export_csv("everyone.csv"));
  EXPECT_THAT(read_file("everyone.csv"),
              AllOf(HasSubstr(",赵老师,ws-赵老师,zhao\r\n"), HasSubstr(",本机老师,ws-here,\r\n")));
  window.everyone_box()->setChecked(false);
  EXPECT_EQ(summary(), "共3条记录");
  ASSERT_TRUE(window.export_csv("mine.csv"));
  EXPECT_THAT(read_file("mine.csv"), Not(HasSubstr("赵老师")));

  JournalWindow local(&parent, journal);
  local.open();
  EXPECT_FALSE(local.everyone_box()->isVisible());
  EXPECT_EQ(local.window()->findChild<QLabel*>()->text().toStdString(), "共8条记录");
}

}  // namespace
