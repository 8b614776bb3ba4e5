// The fleet view "设备总览" beside the main window: the same rows from the one model, the
// counts that filter at a click, the same actions on its own selection, its double click,
// and its size and columns kept across a restart.
#include "ui/fleet/fleet_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "main_window_fixture.h"
#include "ui/batch_window.h"
#include "ui/device_window.h"

namespace {

using ::testing::UnorderedElementsAre;
using Mark = TerminalTableModel::Mark;

// Gives each test a main window setup with no adb device and three scanned terminals, C-1 to C-3,
// beside a roster file naming C-1, C-2 and C-9. The two sets differ on purpose: C-9 is only on the
// roster and C-3 only in the scan, so the missing and not-on-roster marks each have exactly one
// row.
class FleetViewTest : public MainWindowFixture {
 protected:
  FleetViewTest() {
    fake_adb("List of devices attached\n\n");
    for (int i = 1; i <= 3; ++i) {
      DiscoveryServiceInfo::Fields fields{"10.77.0." + std::to_string(i + 1),
                                          8800,
                                          "S1",
                                          "C-" + std::to_string(i),
                                          "3.2.1",
                                          "hik",
                                          "00000000000f000" + std::to_string(i)};
      agent->scan_found(DiscoveryServiceInfo(fields).found(DiscoveryServiceInfo::FOUND_BY_SCAN));
    }
    // The temporary stream is flushed and closed at the end of this statement, so the roster is
    // complete on disk before a test imports it.
    std::ofstream("expected.csv")
        << "CMDB ID,学校,教室\nC-1,一中,101\nC-2,一中,102\nC-9,一中,109\n";
  }

  // Reads the display text in the model's current row order. Given a view's filter model, it
  // returns only the rows that pass the filter.
  static std::vector<std::string> column(const QAbstractItemModel& rows, int column) {
    std::vector<std::string> cells;
    for (int row = 0; row < rows.rowCount(); ++row)
      cells.push_back(rows.index(row, column).data().toString().toStdString());
    return cells;
  }
  static QPushButton* button(QWidget* window, const QString& text) {
    for (auto* b : window->findChildren<QPushButton*>()) {
      if (b->text() == text)
        return b;
    }
    return nullptr;
  }
  // Replaces the old selection. An ID hidden by the filter or absent from the table is skipped
  // silently, so any filter must be released first.
  static void select(TerminalView* table, const std::set<std::string>& cmdb_ids) {
    table->clearSelection();
    for (int row = 0; row < table->model()->rowCount(); ++row) {
      const QModelIndex index = table->model()->index(row, TerminalTableModel::cmdb_id);
      if (cmdb_ids.count(index.data().toString().toStdString()))
        table->selectionModel()->select(index,
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  // Initialised before the constructor body runs, which is why the body can already report scanned
  // terminals to it.
  std::shared_ptr<DiscoveryUserAgent> agent =
      std::make_shared<DiscoveryUserAgent>(DiscoveryUserAgent::WithoutBrowser{});
};

TEST_F(FleetViewTest, TheSameRowsCountsThatFilterAndTheSameActions) {
  const auto main = open(agent);
  ASSERT_TRUE(main->import_roster("expected.csv"));
  boxes.clear();
  main->open_fleet_view();
  FleetView* view = main->fleet_view();
  ASSERT_NE(view, nullptr);
  QWidget* window = view->window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle().toStdString(), "设备总览");
  EXPECT_NE(window->minimumSize(), window->maximumSize()) << "resizable";
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(main->window()->size(), QSize(960, 640)) << "the main window keeps its size";

  // one model, two views of it
  EXPECT_EQ(view->filter()->sourceModel(), main->terminal_model());
  // A live reference to the view's filtered model, so later reads through it show the effect of
  // each click.
  const auto& rows = *view->table()->model();
  EXPECT_THAT(column(rows, TerminalTableModel::cmdb_id),
              UnorderedElementsAre("C-1", "C-2", "C-9", "C-3"));
  EXPECT_EQ(rows.rowCount(), main->table()->model()->rowCount());

  // the counts, each a filter at one click; pressed again, every row
  view->show_counts();
  // Reads the label afresh on each call, which lets the wait further down poll it.
  const auto count = [&](Mark mark) { return view->count_button(mark)->text().toStdString(); };
  EXPECT_EQ(count(Mark::found), "已发现 3");
  EXPECT_EQ(count(Mark::missing), "名单中未发现 1");
  EXPECT_EQ(count(Mark::not_on_roster), "不在名单 1");
  EXPECT_EQ(count(Mark::outdated), "需更新 0");
  EXPECT_EQ(count(Mark::failing), "状态异常 0");
  QTest::mouseClick(view->count_button(Mark::missing), Qt::LeftButton);
  EXPECT_THAT(column(rows, TerminalTableModel::cmdb_id), UnorderedElementsAre("C-9"));
  EXPECT_EQ(main->table()->model()->rowCount(), 4) << "the main window's list is its own";
  // Clicked while the missing filter is still on. C-9 and C-3 share no mark here, so seeing C-3
  // alone proves the filter was replaced, not combined.
  QTest::mouseClick(view->count_button(Mark::not_on_roster), Qt::LeftButton);
  EXPECT_THAT(column(rows, TerminalTableModel::cmdb_id), UnorderedElementsAre("C-3"));
  EXPECT_FALSE(view->count_button(Mark::missing)->isChecked()) << "one filter at a time";
  QTest::mouseClick(view->count_button(Mark::not_on_roster), Qt::LeftButton);
  EXPECT_EQ(rows.rowCount(), 4);
  // a failing status counts once the table hears it
  TerminalStatus failed;
  // The terminal did answer, but with HTTP 503: an answered state can still count as failing.
  failed.http = {StatusCell::State::answered, "1", "HTTP 503"};
  main->terminal_model()->set_status("00000000000f0002", failed);
  ASSERT_TRUE(process_until([&] { return count(Mark::failing) == "状态异常 1"; }));
  QTest::mouseClick(view->count_button(Mark::failing), Qt::LeftButton);
  EXPECT_THAT(column(rows, TerminalTableModel::cmdb_id), UnorderedElementsAre("C-2"));
  // Releases the filter; otherwise only C-2 would be listed and C-1 and C-3 could not be selected
  // below.
  QTest::mouseClick(view->count_button(Mark::failing), Qt::LeftButton);

  // "批量操作" on the fleet view's own selection
  select(view->table(), {"C-1", "C-3"});
  QTest::mouseClick(button(window, "批量操作"), Qt::LeftButton);
  ASSERT_NE(main->batch_window(), nullptr);
  EXPECT_THAT(column(*main->batch_window()->table()->model(), 1),
              ::testing::ElementsAre("C-1", "C-3"));
  main->batch_window()->window()->close();
  // Runs the event loop until the main window has let go of the closed batch window.
  process_until([&] { return main->batch_window() == nullptr; });

  // a double click opens the terminal's device window, as in the main window
  for (int row = 0; row < rows.rowCount(); ++row) {
    const QModelIndex index = rows.index(row, TerminalTableModel::cmdb_id);
    if (index.data().toString() != "C-2")
      continue;
    // Item views take mouse events on their viewport, and visualRect is in viewport coordinates.
    QTest::mouseDClick(view->table()->viewport(), Qt::LeftButton, {},
                       view->table()->visualRect(index).center());
  }
  ASSERT_NE(main->device_window, nullptr);
  EXPECT_EQ(main->device_window->service.uuid(), "00000000000f0002");
}

TEST_F(FleetViewTest, ItsSizeColumnsAndOpeningAtStartAreKept) {
  {
    // This window is destroyed at the end of the block, so the second one can get size, column
    // width and choice only from what was stored.
    const auto main = open(agent);
    EXPECT_EQ(main->fleet_view(), nullptr) << "not at start unless chosen";
    main->open_fleet_view();
    FleetView* view = main->fleet_view();
    view->window()->resize(1100, 600);
    view->table()->setColumnWidth(TerminalTableModel::school, 222);
    view->at_start_box()->setChecked(true);
    // Closed before the restart, so its reappearance comes from the ticked box and not from having
    // been left open.
    view->window()->close();
  }
  const auto main = open(agent);
  ASSERT_NE(main->fleet_view(), nullptr) << "opened at start, as chosen";
  FleetView* view = main->fleet_view();
  EXPECT_TRUE(view->window()->isVisible());
  EXPECT_EQ(view->window()->size(), QSize(1100, 600));
  EXPECT_EQ(view->table()->columnWidth(TerminalTableModel::school), 222);
  EXPECT_TRUE(view->at_start_box()->isChecked());
}

}  // namespace
