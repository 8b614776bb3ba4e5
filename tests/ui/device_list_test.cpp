// The device list of the main window following a real discovery agent that watches
// terminal-sim terminals in the private network. (A binary of its own: the threads of
// the agent and Qt's own start fresh.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QTableWidget>
#include <QTest>
#include <fstream>
#include <thread>

#include "lib/frame.h"
#include "main_window_fixture.h"
#include "support/child_process.h"
#include "support/messaging_stack.h"
#include "support/terminal_sim.h"
#include "ui/batch_window.h"
#include "ui/device_window.h"
#include "ui/terminal_table.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using DeviceListTest = MainWindowFixture;

std::string sim() {
  return (env_path("CAMPUS_BUILD_DIR") / "terminal-sim").string();
}

int row_count(const MainWindow& window) {
  return window.table()->model()->rowCount();
}

// The shown rows, each as its cells, in the view's order.
std::vector<std::vector<std::string>> shown_rows(const MainWindow& window) {
  const QAbstractItemModel* model = window.table()->model();
  std::vector<std::vector<std::string>> rows;
  for (int row = 0; row < model->rowCount(); ++row) {
    std::vector<std::string> cells;
    for (int column = 0; column < model->columnCount(); ++column)
      cells.push_back(model->index(row, column).data().toString().toStdString());
    rows.push_back(cells);
  }
  return rows;
}

// A double click with `button` on the row whose cell in `column` reads `text`.
void double_click(MainWindow& window, int column, const std::string& text,
                  Qt::MouseButton button = Qt::LeftButton) {
  const QAbstractItemModel* model = window.table()->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex index = model->index(row, column);
    if (index.data().toString().toStdString() != text)
      continue;
    window.table()->scrollTo(index);
    const QRect place = window.table()->visualRect(index);
    QTest::mouseDClick(window.table()->viewport(), button, {}, place.center());
    return;
  }
  ADD_FAILURE() << "no row with " << text;
}

TEST_F(DeviceListTest, DeviceListFollowsDiscovery) {
  fake_adb("");
  auto agent = std::make_shared<DiscoveryUserAgent>();
  // terminals found before the window opens are listed at once
  ChildProcess first({sim(), "--id-base", "0000000000a00001", "--no-adb", "--no-channel"});
  ASSERT_TRUE(first.read_until("announced"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (agent->get_services()->size() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto main = open(agent);
  ASSERT_EQ(row_count(*main), 1);
  auto first_row = shown_rows(*main)[0];
  EXPECT_FALSE(first_row[TerminalTableModel::last_seen].empty());
  first_row[TerminalTableModel::last_seen] = "";
  EXPECT_THAT(first_row, ElementsAre("S0001", "CMDB-1", "10.77.0.2", "hik", "3.2.1", "",
                                     "0000000000a00001", "", "", "", "组播", "", "", "", ""))
      << "no health check yet: its columns are empty";

  // arrivals and departures on the browser's thread reach the list
  ChildProcess second({sim(), "--id-base", "0000000000a00002", "--first-address", "10.77.0.3",
                       "--no-adb", "--no-channel"});
  ASSERT_TRUE(second.read_until("announced"));
  ASSERT_TRUE(process_until([&] { return row_count(*main) == 2; }));
  EXPECT_EQ(shown_rows(*main)[1][TerminalTableModel::identifier], "0000000000a00002");
  first.signal(SIGTERM);
  ASSERT_TRUE(process_until([&] { return row_count(*main) == 1; }));
  EXPECT_EQ(shown_rows(*main)[0][TerminalTableModel::identifier], "0000000000a00002");

  // a double click on a listed terminal disconnects the adb tool first
  double_click(*main, TerminalTableModel::address, "10.77.0.3", Qt::RightButton);
  EXPECT_THAT(calls(), ElementsAre("devices")) << "only the primary button opens";
  double_click(*main, TerminalTableModel::address, "10.77.0.3");
  EXPECT_THAT(calls(), ElementsAre("devices", "disconnect"));
  ASSERT_NE(main->device_window, nullptr);
  EXPECT_EQ(main->device_window->service.uuid(), "0000000000a00002");
}

// A double click opens the terminal's window against the simulated terminal (its maker
// probed over network ADB, its status over the command channel); the window closes with
// the notice when that terminal leaves the network, and for no other departure.
TEST_F(DeviceListTest, DeviceWindowOpensAndClosesWithItsTerminal) {
  fake_adb("");
  MessagingStack stack;
  stack.start_server_thread();
  auto agent = std::make_shared<DiscoveryUserAgent>();
  const auto main = open(agent, stack.server);

  // nothing to open: an empty table, an expected terminal that is not announced
  QTest::mouseDClick(main->table()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
  {
    std::ofstream roster("expected.csv");
    roster << "CMDB ID,学校,教室\nCMDB-1,一中,101\nCMDB-9,一中,109\n";
  }
  ASSERT_TRUE(main->import_roster("expected.csv"));
  boxes.clear();
  ASSERT_EQ(row_count(*main), 2);
  double_click(*main, TerminalTableModel::cmdb_id, "CMDB-9");
  EXPECT_THAT(calls(), ElementsAre("devices"));
  EXPECT_EQ(main->device_window, nullptr);

  ChildProcess mine({sim(), "--id-base", "0000000000b00001", "--status", "2=1:RabbitMQ未连接"});
  ChildProcess other({sim(), "--id-base", "0000000000b00002", "--first-address", "10.77.0.3",
                      "--cmdb-prefix", "OTHER-", "--no-adb", "--no-channel"});
  ASSERT_TRUE(mine.read_until("announced"));
  ASSERT_TRUE(other.read_until("announced"));
  // the announced terminal of the roster takes the place of its "未发现" row (the two
  // announcements come in either order)
  const auto marks = [&] {
    std::map<std::string, std::string> by_terminal;
    for (const auto& cells : shown_rows(*main))
      by_terminal[cells[TerminalTableModel::cmdb_id] + "@" + cells[TerminalTableModel::address]] =
          cells[TerminalTableModel::roster];
    return by_terminal;
  };
  const std::map<std::string, std::string> expected{
      {"CMDB-1@10.77.0.2", "101"}, {"OTHER-1@10.77.0.3", "不在名单"}, {"CMDB-9@", "未发现"}};
  ASSERT_TRUE(process_until([&] { return marks() == expected; }))
      << ::testing::PrintToString(marks());
  EXPECT_EQ(row_count(*main), 3);
  double_click(*main, TerminalTableModel::identifier, "0000000000b00001");
  EXPECT_THAT(calls(), ElementsAre("devices", "disconnect"));
  ASSERT_NE(main->device_window, nullptr);
  DeviceWindow& window = *main->device_window;
  EXPECT_TRUE(window.is_open());
  EXPECT_FALSE(main->window()->isVisible());
  EXPECT_EQ(window.platform, "海康威视") << "the simulated terminal is a Hik one";
  ASSERT_TRUE(process_until([&] { return window.device_status_labels.size() == 2; }));
  EXPECT_EQ(window.device_status_labels[0]->text().toStdString(), "HTTP OK");
  EXPECT_EQ(window.device_status_labels[1]->text().toStdString(), "RabbitMQ未连接");

  // another terminal leaves: nothing closes
  other.write_line("leave 0000000000b00002");
  ASSERT_TRUE(other.read_until("left"));
  ASSERT_TRUE(process_until([&] { return row_count(*main) == 2; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.is_open());
  EXPECT_THAT(boxes, ::testing::IsEmpty());

  // this one leaves: the notice, the window goes, the main window is back
  mine.write_line("leave 0000000000b00001");
  ASSERT_TRUE(mine.read_until("left"));
  ASSERT_TRUE(settle_until([&] { return window.window == nullptr; }));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "提醒");
  EXPECT_EQ(boxes[0].text, "远程服务已断开");
  EXPECT_TRUE(main->window()->isVisible());

  // it comes back and leaves again after its window went: nothing more
  mine.write_line("return 0000000000b00001");
  const auto announced = [&] {
    int count = 0;
    for (const auto& cells : shown_rows(*main))
      count += cells[TerminalTableModel::address].empty() ? 0 : 1;
    return count;
  };
  ASSERT_TRUE(process_until([&] { return announced() == 1; }));
  mine.write_line("leave 0000000000b00001");
  ASSERT_TRUE(process_until([&] { return announced() == 0; }));
  EXPECT_EQ(row_count(*main), 2) << "both roster terminals, neither announced";
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes.size(), 1u);
}

// Each shown terminal's status cells, "HTTP/MQ", by its address.
std::map<std::string, std::string> status_cells(const MainWindow& window) {
  std::map<std::string, std::string> by_address;
  for (const auto& row : shown_rows(window))
    by_address[row[TerminalTableModel::address]] =
        row[TerminalTableModel::http] + "/" + row[TerminalTableModel::mq];
  return by_address;
}

// "全部刷新状态": both answers of every terminal reach its row through the dispatcher,
// a silent terminal ends as "无应答", and a device window that is open still hears its
// own terminal.
TEST_F(DeviceListTest, StatusOfEveryTerminalFillsItsRow) {
  fake_adb("");
  MessagingStack stack;
  stack.start_server_thread();
  auto agent = std::make_shared<DiscoveryUserAgent>();
  ChildProcess good({sim(), "--id-base", "0000000000c00001"});
  ChildProcess bad({sim(), "--id-base", "0000000000c00002", "--first-address", "10.77.0.3",
                    "--cmdb-prefix", "BAD-", "--no-adb", "--status", "2=7:RabbitMQ未连接"});
  ChildProcess silent({sim(), "--id-base", "0000000000c00003", "--first-address", "10.77.0.4",
                       "--cmdb-prefix", "MUTE-", "--no-adb", "--fault", "silent"});
  for (auto* process : {&good, &bad, &silent})
    ASSERT_TRUE(process->read_until("announced"));
  const auto main = open(agent, stack.server);
  ASSERT_TRUE(process_until([&] { return row_count(*main) == 3; }));
  main->status_in_flight = 2;  // the third waits for a place
  main->status_timeout = std::chrono::milliseconds(1500);

  const auto cells = [&] { return status_cells(*main); };
  main->refresh_all_status();
  EXPECT_EQ(cells()["10.77.0.4"], "等待中/等待中");
  using Cells = std::map<std::string, std::string>;
  ASSERT_TRUE(process_until(
      [&] {
        return cells() ==
               Cells{{"10.77.0.2", "0/0"}, {"10.77.0.3", "0/7"}, {"10.77.0.4", "无应答/无应答"}};
      },
      std::chrono::seconds(10)))
      << cells()["10.77.0.2"] << " " << cells()["10.77.0.3"] << " " << cells()["10.77.0.4"];
  EXPECT_TRUE(main->status_sweep().idle());
  EXPECT_THAT(boxes, ::testing::IsEmpty());

  // "刷新状态" as a batch operation on the selected rows: each row says how it answered
  main->table()->selectAll();
  main->open_batch();
  BatchWindow& batch = *main->batch_window();
  ASSERT_EQ(batch.terminals().size(), 3u);
  batch.operation_box()->setCurrentText("刷新状态");
  ASSERT_TRUE(batch.start());
  ASSERT_TRUE(process_until([&] { return !batch.running(); }, std::chrono::seconds(10)));
  std::map<std::string, std::string> outcomes;
  for (int row = 0; row < batch.table()->rowCount(); ++row)
    outcomes[batch.table()->item(row, 2)->text().toStdString()] =
        batch.table()->item(row, 5)->text().toStdString() + " " +
        batch.table()->item(row, 7)->text().toStdString();
  EXPECT_EQ(outcomes, (std::map<std::string, std::string>{
                          {"10.77.0.2", "完成 HTTP：0（HTTP OK）；MQ：0（RabbitMQ OK）"},
                          {"10.77.0.3", "失败 HTTP：0（HTTP OK）；MQ：7（RabbitMQ未连接）"},
                          {"10.77.0.4", "失败 HTTP：无应答；MQ：无应答"}}));
  ASSERT_TRUE(batch.export_csv("status.csv"));
  EXPECT_THAT(read_file("status.csv"),
              HasSubstr(",10.77.0.4,刷新状态,失败,HTTP：无应答；MQ：无应答\r\n"));
  batch.window()->close();
  QCoreApplication::processEvents();

  // the device window of the first terminal hears the answers to its own queries and to
  // the next refresh of all
  double_click(*main, TerminalTableModel::address, "10.77.0.2");
  ASSERT_NE(main->device_window, nullptr);
  DeviceWindow& window = *main->device_window;
  ASSERT_TRUE(process_until([&] { return window.device_status_labels.size() == 2; }));
  main->refresh_all_status();
  ASSERT_TRUE(process_until([&] { return window.device_status_labels.size() == 4; }));
  ASSERT_TRUE(process_until([&] { return main->status_sweep().idle(); }, std::chrono::seconds(10)));
  EXPECT_EQ(cells()["10.77.0.2"], "0/0");
}

// "闪烁屏幕" flashes the selected terminals at once in a batch window; stopped half-way,
// each screen gets its brightness back.
TEST_F(DeviceListTest, FlashingTheSelectedTerminalsStartsAtOnceAndAStopPutsTheScreensBack) {
  fake_adb("");
  MessagingStack stack;
  stack.start_server_thread();
  auto agent = std::make_shared<DiscoveryUserAgent>();
  ChildProcess terminal({sim(), "--id-base", "0000000000c00011", "--no-channel"});
  ASSERT_TRUE(terminal.read_until("announced"));
  const auto main = open(agent, stack.server);
  ASSERT_TRUE(process_until([&] { return row_count(*main) == 1; }));
  main->flash_selected();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "闪烁屏幕") << "nothing selected: nothing flashes";
  EXPECT_EQ(main->batch_window(), nullptr);

  main->table()->selectAll();
  main->flash_selected();
  ASSERT_NE(main->batch_window(), nullptr);
  BatchWindow& batch = *main->batch_window();
  EXPECT_TRUE(batch.running()) << "started at once";
  EXPECT_EQ(batch.operation_box()->currentText(), "闪烁屏幕");
  ASSERT_TRUE(
      process_until([&] { return batch.table()->item(0, 5)->text() == QStringLiteral("连接中"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  batch.stop();
  ASSERT_TRUE(process_until([&] { return !batch.running(); }, std::chrono::seconds(10)));
  batch.refresh_rows();
  EXPECT_EQ(batch.table()->item(0, 7)->text().toStdString(),
            "操作已停止（屏幕亮度已恢复：亮度102，自动调节开）");
  const auto state = stop_and_dump(terminal);
  EXPECT_EQ(state["system_settings"]["screen_brightness"], "102");
  EXPECT_EQ(state["system_settings"]["screen_brightness_mode"], "1");
  EXPECT_THAT(state["settings_put"].get<std::vector<std::string>>(),
              ::testing::Contains("screen_brightness=255"));
}

// Each status cell tells its own query's answer: a terminal that answers its HTTP query
// twice and loses its MQ answer, one that answers only the MQ query, and a silent one
// in whose name another host answers everything (its identifier is public).
TEST_F(DeviceListTest, StatusCellsTellEachQuerysOwnAnswer) {
  fake_adb("");
  MessagingStack stack;
  stack.start_server_thread();
  auto agent = std::make_shared<DiscoveryUserAgent>();
  ChildProcess twice(
      {sim(), "--id-base", "0000000000d00001", "--no-adb", "--burst", "2", "--ignore-query", "2"});
  ChildProcess mq_only({sim(), "--id-base", "0000000000d00002", "--first-address", "10.77.0.3",
                        "--no-adb", "--ignore-query", "1", "--status", "2=3:RabbitMQ慢"});
  ChildProcess silent({sim(), "--id-base", "0000000000d00003", "--first-address", "10.77.0.4",
                       "--no-adb", "--fault", "silent"});
  for (auto* process : {&twice, &mq_only, &silent})
    ASSERT_TRUE(process->read_until("announced"));
  const auto main = open(agent, stack.server);
  ASSERT_TRUE(process_until([&] { return row_count(*main) == 3; }));
  // generous for a loaded machine: the duplicate must pass before the MQ query goes
  main->status_timeout = std::chrono::milliseconds(2000);
  main->status_settle = std::chrono::milliseconds(300);
  const auto cells = [&] { return status_cells(*main); };
  // the forger on the workstation's own network, answering "0" for the silent terminal
  asio::io_context io;
  asio::ip::udp::socket forger(io, asio::ip::udp::endpoint(asio::ip::make_address("10.77.0.1"), 0));
  const std::string good =
      R"({"cmd": "result", "cmd_version": 201708, "cmdbid": "", "args": {"response": "", "code": "0", "reason": "forged"}})";
  const auto forged =
      pack_frame(1, stack.local_service.uuid(), "0000000000d00003",
                 std::span(reinterpret_cast<const std::uint8_t*>(good.data()), good.size()));
  const LogMark mark;
  main->refresh_all_status();
  using Cells = std::map<std::string, std::string>;
  const Cells expected{
      {"10.77.0.2", "0/无应答"}, {"10.77.0.3", "无应答/3"}, {"10.77.0.4", "无应答/无应答"}};
  // the forgery goes every 50 ms while the queries are open: sent at every turn of the
  // loop, it would flood the receive queue and hold the real answers back past their
  // time-out on a loaded machine
  auto next_forgery = std::chrono::steady_clock::now();
  ASSERT_TRUE(process_until(
      [&] {
        if (std::chrono::steady_clock::now() >= next_forgery) {
          forger.send_to(asio::buffer(forged), {asio::ip::make_address("10.77.0.1"), 8800});
          next_forgery = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        }
        return cells() == expected;
      },
      std::chrono::seconds(15)))
      << cells()["10.77.0.2"] << " " << cells()["10.77.0.3"] << " " << cells()["10.77.0.4"];
  ASSERT_TRUE(process_until([&] { return main->status_sweep().idle(); }, std::chrono::seconds(10)));
  EXPECT_EQ(cells(), expected);
  EXPECT_THAT(mark.lines(), Contains(HasSubstr("from another address (last: 10.77.0.1 for "
                                               "10.77.0.4)")));
  EXPECT_THAT(mark.lines(), Contains(HasSubstr("条没有对应查询的状态应答")))
      << "the duplicate is counted";
}

}  // namespace
