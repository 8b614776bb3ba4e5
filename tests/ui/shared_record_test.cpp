// The tool with a district's shared record on a real PostgreSQL server (Debian's,
// started for the test): an imported roster and saved ranges go to the store by school,
// a school's roster and ranges come back from it, chosen from those it has, and a
// colleague's last reading of a terminal shows in its row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <fstream>

#include "lib/fleet/roster.h"
#include "lib/scan/address_ranges.h"
#include "lib/shared/pg_connection.h"
#include "lib/shared/school_lists.h"
#include "lib/shared/shared_schema.h"
#include "lib/shared/shared_settings.h"
#include "lib/shared/terminal_facts_store.h"
#include "main_window_fixture.h"
#include "support/postgres_server.h"
#include "ui/progress_dialog.h"
#include "ui/range_scan.h"
#include "ui/terminal_table.h"

namespace {

using ::testing::HasSubstr;

class SharedRecordTest : public MainWindowFixture {
 protected:
  PostgresServer server;
};

SchoolList list_of(const std::string& school, const std::string& content,
                   const std::string& technician) {
  SchoolList list;
  list.school = school;
  list.content = content;
  list.technician = technician;
  list.workstation = "ws-" + technician;
  return list;
}

TEST_F(SharedRecordTest, RostersAndRangesGoToTheStoreBySchoolAndComeBack) {
  fake_adb("");
  PgConnection admin(server.conninfo());
  migrate_shared_store(admin, true);
  std::ofstream(SharedSettings::FILE_NAME)
      << "store = " << server.conninfo() << "\ntechnician = 许老师\n";
  // a colleague's health check of C3-2 last week
  SharedTerminalFacts checked;
  checked.uuid = "uuid-c3-2";
  checked.cmdb_id = "C3-2";
  checked.school = "第二中学";
  checked.apps = "zor.azevi.cls 2.90(90)";
  checked.home = "com.android.launcher3/.Launcher";
  checked.read_at = "2026-12-11 14:05:00";
  checked.technician = "严老师";
  checked.workstation = "ws-yan";
  put_terminal_facts(admin, {checked});
  const auto main = open();
  ASSERT_FALSE(main->shared_roster_button()->isHidden());

  // an import of two schools: each school's part in the store, under the technician
  std::ofstream("two.csv") << "CMDB ID,学校,教室\nA1-1,第一中学,A101\nA1-2,第一中学,A102\n"
                              "C3-1,第二中学,C301\n";
  ASSERT_TRUE(main->import_roster("two.csv"));
  ASSERT_TRUE(process_until([&] { return school_lists(admin, SchoolListKind::roster).size() == 2; },
                            std::chrono::seconds(20)));
  const auto first = get_school_list(admin, SchoolListKind::roster, "第一中学");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->technician, "许老师");
  EXPECT_EQ(parse_roster(first->content).entries.size(), 2u);

  // saved ranges, as "网段" → "保存" hands them on once kept (range_scan_window_test
  // saves them; here the scan they would start is left out): the school's lines
  ASSERT_TRUE(main->range_scan()->on_kept);
  main->range_scan()->on_kept(parse_address_ranges("10.78.0.0/24 第一中学\n10.79.0.9\n"));
  ASSERT_TRUE(process_until(
      [&] { return get_school_list(admin, SchoolListKind::ranges, "第一中学").has_value(); },
      std::chrono::seconds(20)));
  EXPECT_EQ(get_school_list(admin, SchoolListKind::ranges, "第一中学")->content,
            "10.78.0.0/24 第一中学\n");

  // "共享名单": a colleague's newer roster of the second school replaces the local one,
  // and is not sent back under this technician's name
  put_school_list(
      admin, SchoolListKind::roster,
      list_of("第二中学", "CMDB ID,学校,教室\nC3-1,第二中学,C301\nC3-2,第二中学,C302\n", "严老师"));
  boxes.clear();
  answers.push_back("第二中学");
  main->load_shared_roster();
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "?共享名单");
  EXPECT_THAT(boxes[0].text, HasSubstr("第一中学（许老师，"));
  EXPECT_THAT(boxes[0].text, HasSubstr("第二中学（严老师，"));
  EXPECT_EQ(boxes.back().text, "已导入名单：2台设备，其中2台未在网络上发现");
  ASSERT_TRUE(main->roster());
  EXPECT_EQ(main->roster()->entries.size(), 2u);
  EXPECT_EQ(main->roster()->entries[1].cmdb_id, "C3-2");
  EXPECT_EQ(parse_roster(read_file(MainWindow::ROSTER_FILE)).entries.size(), 2u) << "kept";
  EXPECT_EQ(main->journal()->journal()->outgoing_count(), 0u);
  EXPECT_EQ(get_school_list(admin, SchoolListKind::roster, "第二中学")->technician, "严老师");
  // C3-2, not seen today, shows what the colleague's check read there
  const TerminalTableModel* table = main->terminal_model();
  const auto cell = [&](int column) {
    for (int row = 0; row < table->rowCount(); ++row) {
      if (table->index(row, TerminalTableModel::cmdb_id).data().toString() == "C3-2")
        return table->index(row, column).data().toString().toStdString();
    }
    return std::string("(no row)");
  };
  ASSERT_TRUE(process_until([&] { return cell(TerminalTableModel::version) != ""; },
                            std::chrono::seconds(20)));
  EXPECT_EQ(cell(TerminalTableModel::version), "zor.azevi.cls 2.90(90)");
  EXPECT_EQ(cell(TerminalTableModel::home), "com.android.launcher3/.Launcher");
  EXPECT_EQ(cell(TerminalTableModel::checked), "2026-12-11 14:05:00（严老师）");

  // "网段" → "载入共享网段": the school's ranges below the text being edited
  main->range_scan()->edit_ranges();
  main->range_scan()->ranges_editor()->setPlainText("10.78.0.0/24 第一中学\n10.79.0.9\n");
  QDialog* dialog = main->range_scan()->ranges_dialog();
  QPushButton* load = nullptr;
  for (auto* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("载入共享网段"))
      load = button;
  }
  ASSERT_NE(load, nullptr);
  EXPECT_TRUE(load->isVisible());
  // a colleague's lines for the school come below; those already there are not repeated
  put_school_list(admin, SchoolListKind::ranges,
                  list_of("第一中学", "10.78.0.0/24 第一中学\n10.78.1.0/24 第一中学\n", "严老师"));
  answers.push_back("第一中学");
  load->click();
  EXPECT_EQ(main->range_scan()->ranges_editor()->toPlainText().toStdString(),
            "10.78.0.0/24 第一中学\n10.79.0.9\n10.78.1.0/24 第一中学\n");
  dialog->reject();
}

// A table locked elsewhere holds the reading: "取消" ends the wait at once, without a box,
// and nothing changes.
TEST_F(SharedRecordTest, AReadingThatWaitsOnTheServerCanBeCancelled) {
  fake_adb("");
  PgConnection admin(server.conninfo());
  migrate_shared_store(admin, true);
  PgConnection locker(server.conninfo());
  locker.exec("BEGIN");
  locker.exec("LOCK TABLE school_lists IN ACCESS EXCLUSIVE MODE");
  std::ofstream(SharedSettings::FILE_NAME) << "store = " << server.conninfo() << "\n";
  const auto main = open();
  const auto started = std::chrono::steady_clock::now();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = main->window()->findChild<ProgressDialog*>();
    if (dialog != nullptr && dialog->cancel_button() != nullptr &&
        dialog->cancel_button()->isVisible() && dialog->cancel_button()->isEnabled() &&
        std::chrono::steady_clock::now() - started > std::chrono::milliseconds(800))
      dialog->cancel_button()->click();
  });
  poll.start(20);
  main->load_shared_roster();
  poll.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "not the statement's bound";
  EXPECT_TRUE(boxes.empty()) << boxes[0].text;
  EXPECT_FALSE(main->roster());
  locker.exec("ROLLBACK");
}

// A store that cannot be read: the choice is not offered, a box says why, nothing changes.
TEST_F(SharedRecordTest, AStoreThatCannotBeReadSaysWhy) {
  fake_adb("");
  std::ofstream(SharedSettings::FILE_NAME)
      << "store = host=10.77.0.1 port=9 dbname=campus sslmode=disable\n";
  const auto main = open();
  main->load_shared_roster();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "共享名单");
  EXPECT_THAT(boxes[0].text, HasSubstr("无法读取共享记录："));
  EXPECT_FALSE(main->roster());
}

}  // namespace
