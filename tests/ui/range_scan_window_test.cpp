// The scan as the technician uses it from the main window: the ranges kept and refused,
// terminals one router away listed with how they were found, "添加地址", and a scanned
// terminal opened like any other and taking part in a batch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableWidget>

#include "main_window_fixture.h"
#include "support/child_process.h"
#include "support/messaging_stack.h"
#include "support/process_log.h"
#include "support/temp_dir.h"
#include "support/terminal_sim.h"
#include "ui/batch_window.h"
#include "ui/device_window.h"
#include "ui/range_scan.h"
#include "ui/terminal_table.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class RangeScanWindowTest : public MainWindowFixture {
 protected:
  RangeScanWindowTest() {
    // rounds on request only, and short waits for the silent addresses
    setenv("CAMPUS_SCAN_INTERVAL", "0", 1);
    agent = std::make_shared<DiscoveryUserAgent>();
    fake_adb("List of devices attached\n\n");  // no terminal on the USB cable
  }
  ~RangeScanWindowTest() override { unsetenv("CAMPUS_SCAN_INTERVAL"); }

  std::string cell(const MainWindow& main, const std::string& uuid, int column) {
    const int row = main.terminal_model()->row_of(uuid);
    if (row < 0)
      return "";
    return main.terminal_model()->index(row, column).data().toString().toStdString();
  }
  bool listed(const MainWindow& main, const std::string& uuid) {
    return main.terminal_model()->row_of(uuid) >= 0;
  }

  std::shared_ptr<DiscoveryUserAgent> agent;
};

TEST_F(RangeScanWindowTest, RangesAreRefusedByLineKeptAndScannedAgainAtStart) {
  ChildProcess far(far_terminal_sim({"--count", "2", "--first-address", "10.78.0.2", "--id-base",
                                     "00000000000e0001", "--no-adb"}));
  ASSERT_TRUE(far.read_until("announced"));
  {
    const auto main = open(agent);
    RangeScan& scan = *main->range_scan();
    EXPECT_THAT(scan.progress_label()->text().toStdString(), HasSubstr("未设置网段"));
    scan.scan_now();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "扫描网段");

    std::vector<std::size_t> kept;  // what is handed on (to the shared record)
    scan.on_kept = [&](const AddressRanges& ranges) { kept.push_back(ranges.ranges.size()); };
    EXPECT_FALSE(scan.save_ranges("10.78.0.0/29 二中\n10.78.0.300\n"));
    EXPECT_FALSE(scan.save_ranges("10.0.0.0/8 全市\n"));
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].title, "网段有误");
    EXPECT_EQ(boxes[1].text, "第2行：无法识别的地址“10.78.0.300”");
    EXPECT_EQ(boxes[2].title, "网段过大");
    EXPECT_THAT(boxes[2].text, HasSubstr("第1行"));
    EXPECT_FALSE(std::filesystem::exists(RangeScan::RANGES_FILE)) << "nothing kept";

    ASSERT_TRUE(scan.save_ranges("10.78.0.0/29 二中\n"));
    EXPECT_EQ(read_file(RangeScan::RANGES_FILE), "10.78.0.0/29 二中\n");
    EXPECT_THAT(kept, ::testing::ElementsAre(1u)) << "the refused texts above handed nothing on";
    ASSERT_TRUE(process_until(
        [&] { return listed(*main, "00000000000e0001") && listed(*main, "00000000000e0002"); }));
    EXPECT_EQ(cell(*main, "00000000000e0001", TerminalTableModel::found), "扫描");
    EXPECT_EQ(cell(*main, "00000000000e0002", TerminalTableModel::address), "10.78.0.3");
    ASSERT_TRUE(process_until([&] { return !scan.scanner().progress().running; }));
    scan.show_progress();
    EXPECT_THAT(scan.progress_label()->text().toStdString(), HasSubstr("发现2台设备"));
  }
  // the next start scans the kept ranges at once
  agent = std::make_shared<DiscoveryUserAgent>();
  const auto again = open(agent);
  ASSERT_TRUE(process_until([&] { return listed(*again, "00000000000e0002"); }));
  EXPECT_EQ(boxes.size(), 3u) << "no more boxes";
}

// Ranges saved while a round of the old ones runs are scanned at once: the old round ends
// promptly and the new one follows it, not the next interval.
TEST_F(RangeScanWindowTest, SavedRangesAreScannedAtOnceWhileARoundRuns) {
  ChildProcess far(far_terminal_sim(
      {"--first-address", "10.78.0.3", "--id-base", "00000000000e0301", "--no-adb"}));
  ASSERT_TRUE(far.read_until("announced"));
  setenv("CAMPUS_SCAN_INTERVAL", "5", 1);
  const auto main = open(agent);
  RangeScan& scan = *main->range_scan();
  // a /22 where nobody lives: its round runs for seconds
  ASSERT_TRUE(scan.save_ranges("10.79.0.0/22 空网段\n"));
  ASSERT_TRUE(process_until([&] { return scan.scanner().progress().probed > 50; }, 10s));
  ASSERT_TRUE(scan.scanner().progress().running);
  const auto saved = std::chrono::steady_clock::now();
  ASSERT_TRUE(scan.save_ranges("10.78.0.3 二中\n"));
  ASSERT_TRUE(process_until([&] { return listed(*main, "00000000000e0301"); }, 10s))
      << "the new ranges waited for the next interval";
  EXPECT_LT(std::chrono::steady_clock::now() - saved, 5s);
  ASSERT_TRUE(process_until([&] { return !scan.scanner().progress().running; }, 10s));
  EXPECT_EQ(scan.scanner().progress().total, 1u) << "the last round was the new ranges'";
}

TEST_F(RangeScanWindowTest, AnAddressAddedByHandIsProbedListedAndOpenedLikeAnyTerminal) {
  ChildProcess far(far_terminal_sim({"--first-address", "10.78.0.4", "--id-base",
                                     "00000000000e0101", "--ignore-off-link-queries"}));
  ASSERT_TRUE(far.read_until("announced"));
  const auto main = open(agent);
  RangeScan& scan = *main->range_scan();
  // nobody there: a box, and the ranges stay as they are
  answers.push_back("10.78.0.200");
  scan.add_address();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "?添加地址");
  EXPECT_EQ(boxes[1].kind, MessagePresenter::Kind::warning);
  EXPECT_THAT(boxes[1].text, HasSubstr("10.78.0.200没有应答"));
  EXPECT_FALSE(std::filesystem::exists(RangeScan::RANGES_FILE));
  EXPECT_FALSE(scan.add_address("10.78.0"));
  EXPECT_EQ(boxes.back().kind, MessagePresenter::Kind::error);

  // the terminal by the technician: only ADB answers across the router
  boxes.clear();
  ASSERT_TRUE(scan.add_address(" 10.78.0.4 "));
  ASSERT_EQ(boxes.size(), 1u) << "it says what it listed";
  EXPECT_EQ(boxes[0].kind, MessagePresenter::Kind::information);
  EXPECT_EQ(boxes[0].text, "已列出10.78.0.4的设备，地址已加入网段，以后每轮扫描都会探测");
  const std::string key = "adb:10.78.0.4";
  ASSERT_TRUE(process_until([&] { return listed(*main, key); }));
  EXPECT_EQ(cell(*main, key, TerminalTableModel::found), "扫描");
  EXPECT_EQ(cell(*main, key, TerminalTableModel::hardware), "hikvision campus-terminal");
  EXPECT_EQ(cell(*main, key, TerminalTableModel::identifier), "序列号 SIM000e0101");
  EXPECT_EQ(cell(*main, key, TerminalTableModel::cmdb_id), "");
  EXPECT_EQ(read_file(RangeScan::RANGES_FILE), "10.78.0.4\n");

  // opened like any terminal: the operations need only the address, no status without
  // a CMDB ID
  const int row = main->terminal_model()->row_of(key);
  const auto* shown = static_cast<QSortFilterProxyModel*>(main->table()->model());
  main->table()->setCurrentIndex(shown->mapFromSource(main->terminal_model()->index(row, 0)));
  main->_service_selected();
  ASSERT_NE(main->device_window, nullptr);
  EXPECT_EQ(main->device_window->service.ip(), "10.78.0.4");
  EXPECT_TRUE(main->device_window->status_frame->isHidden());
}

// A batch over what the scan found: the terminal with its full record and the one only
// ADB answered for are worked on alike, logged and kept in the journal by address.
TEST_F(RangeScanWindowTest, ScannedTerminalsTakePartInABatchAndTheJournal) {
  const std::string app = "zor.azevi.classboard";
  ChildProcess full(far_terminal_sim({"--first-address", "10.78.0.2", "--id-base",
                                      "00000000000e0201", "--no-goodbye", "--package", app}));
  ChildProcess adb_only(
      far_terminal_sim({"--first-address", "10.78.0.4", "--id-base", "00000000000e0202",
                        "--ignore-off-link-queries", "--no-goodbye", "--package", app}));
  ASSERT_TRUE(full.read_until("announced"));
  ASSERT_TRUE(adb_only.read_until("announced"));
  const LogMark mark;
  const auto main = open(agent);
  ASSERT_TRUE(main->range_scan()->save_ranges("10.78.0.0/29 二中\n"));
  ASSERT_TRUE(process_until(
      [&] { return listed(*main, "00000000000e0201") && listed(*main, "adb:10.78.0.4"); }));
  EXPECT_EQ(cell(*main, "adb:10.78.0.4", TerminalTableModel::school), "二中");

  main->open_batch();  // nothing selected: every listed terminal
  BatchWindow* batch = main->batch_window();
  ASSERT_NE(batch, nullptr);
  batch->operation_box()->setCurrentText("清除APP数据");
  ASSERT_TRUE(batch->start());
  ASSERT_TRUE(process_until([&] { return !batch->running(); }, std::chrono::seconds(30)));
  batch->refresh_rows();
  std::vector<std::string> steps;
  for (int row = 0; row < batch->table()->rowCount(); ++row)
    steps.push_back(batch->table()->item(row, 5)->text().toStdString());
  EXPECT_THAT(steps, ::testing::ElementsAre("完成", "完成"));

  std::vector<std::string> addresses;
  for (const auto& entry : main->journal()->journal()->entries()) {
    addresses.push_back(entry.ip);
    EXPECT_EQ(entry.operation, "清除APP数据");
  }
  std::sort(addresses.begin(), addresses.end());
  EXPECT_THAT(addresses, ::testing::ElementsAre("10.78.0.2", "10.78.0.4"));
  EXPECT_THAT(mark.lines(), ::testing::Contains(HasSubstr("设备[/10.78.0.4]：")));
  batch->window()->close();
  for (ChildProcess* terminal : {&full, &adb_only})
    EXPECT_THAT(stop_and_dump(*terminal)["cleared"].get<std::vector<std::string>>(),
                ::testing::Contains(app));
}

// A terminal first known by ADB alone and then by its full record (its responder began
// to answer) is the same terminal: its open device window stays; a real departure
// closes it.
TEST_F(RangeScanWindowTest, AFullRecordTakingAnAdbOnlyRowsPlaceIsNoDeparture) {
  ChildProcess far(far_terminal_sim({"--first-address", "10.78.0.4", "--id-base",
                                     "00000000000e0401", "--ignore-off-link-queries"}));
  ASSERT_TRUE(far.read_until("announced"));
  MessagingStack stack;
  stack.start_server_thread();
  const auto main = open(agent, stack.server);
  DiscoveryServiceInfo::Fields adb_fields;
  adb_fields.ip = "10.78.0.4";
  adb_fields.port = 8800;
  adb_fields.uuid = DiscoveryUserAgent::adb_key("10.78.0.4");
  agent->scan_found(DiscoveryServiceInfo(adb_fields).found(DiscoveryServiceInfo::FOUND_BY_SCAN));
  ASSERT_TRUE(process_until([&] { return listed(*main, "adb:10.78.0.4"); }));
  const auto* shown = static_cast<QSortFilterProxyModel*>(main->table()->model());
  main->table()->setCurrentIndex(shown->mapFromSource(
      main->terminal_model()->index(main->terminal_model()->row_of("adb:10.78.0.4"), 0)));
  main->_service_selected();
  ASSERT_NE(main->device_window, nullptr);
  ASSERT_TRUE(main->device_window->is_open());
  ASSERT_FALSE(main->window()->isVisible()) << "the main window steps back";
  // the maker probe at the start has ended: a departure would close the window at once
  ASSERT_TRUE(process_until([&] { return !main->device_window->busy(); }));

  agent->scan_found(
      DiscoveryServiceInfo(DiscoveryServiceInfo::Fields{"10.78.0.4", 8800, "S1", "C-4", "3.2.1",
                                                        "hik", "00000000000e0401"})
          .found(DiscoveryServiceInfo::FOUND_BY_SCAN));
  ASSERT_TRUE(process_until([&] { return listed(*main, "00000000000e0401"); }));
  // the replacement has been handled by now
  const auto later = std::chrono::steady_clock::now() + 300ms;
  process_until([&] { return std::chrono::steady_clock::now() > later; });
  EXPECT_TRUE(main->device_window->is_open()) << "the same terminal has not left";
  EXPECT_THAT(boxes, ::testing::IsEmpty());

  agent->scan_round_ended({});
  agent->scan_round_ended({});
  EXPECT_TRUE(process_until([&] { return !main->device_window->is_open(); }))
      << "gone after two silent rounds";
  EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(),
                          [](const Box& box) { return box.text == "远程服务已断开"; }));
}

TEST_F(RangeScanWindowTest, EveryScanControlIsNamedForAScreenReader) {
  const auto main = open(agent);
  std::vector<std::string> names;
  for (auto* button : main->window()->findChildren<QPushButton*>())
    names.push_back(button->text().toStdString());
  for (const char* name : {"网段", "扫描网段", "添加地址", "取消扫描"})
    EXPECT_THAT(names, ::testing::Contains(std::string(name)));
  EXPECT_EQ(main->range_scan()->progress_label()->accessibleName().toStdString(), "扫描进度");
  EXPECT_EQ(main->range_scan()->progress_label()->accessibleDescription(),
            main->range_scan()->progress_label()->text())
      << "a screen reader reads the line itself";
  main->range_scan()->edit_ranges();
  ASSERT_NE(main->range_scan()->ranges_dialog(), nullptr);
  EXPECT_TRUE(main->range_scan()->ranges_dialog()->isVisible());
  EXPECT_EQ(main->range_scan()->ranges_editor()->accessibleName().toStdString(), "网段列表");
  main->range_scan()->ranges_editor()->setPlainText("10.78.0.5\n");
  for (auto* button : main->range_scan()->ranges_dialog()->findChildren<QPushButton*>()) {
    if (button->text() == "保存")
      button->click();
  }
  EXPECT_FALSE(main->range_scan()->ranges_dialog()->isVisible());
  EXPECT_EQ(read_file(RangeScan::RANGES_FILE), "10.78.0.5\n");
}

}  // namespace
