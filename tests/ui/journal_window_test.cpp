// The journal window over a large journal: a page at a time as the technician scrolls,
// the filter in SQL, the total, and the export of everything the filter keeps.
#include "ui/journal_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>

#include "main_window_fixture.h"

namespace {

using ::testing::HasSubstr;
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
  EXPECT_THAT(csv, HasSubstr(",'=cmd|x\r\n")) << "no formula reaches a spreadsheet";
}

}  // namespace
