// The device list of the main window following a real discovery agent that watches
// terminal-sim terminals in the private network. (A binary of its own: the threads of
// the agent and Qt's own start fresh.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <thread>

#include "main_window_fixture.h"
#include "support/child_process.h"
#include "support/messaging_stack.h"
#include "ui/device_window.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using DeviceListTest = MainWindowFixture;

std::string sim() {
  return (env_path("CAMPUS_BUILD_DIR") / "terminal-sim").string();
}

std::vector<std::string> list_items(const MainWindow& window) {
  std::vector<std::string> items;
  for (int i = 0; i < window.listbox()->count(); ++i)
    items.push_back(window.listbox()->item(i)->text().toStdString());
  return items;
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

  // nothing to open: an empty list, an entry the agent does not know
  QTest::mouseDClick(main->listbox()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
  main->listbox()->addItem(
      "version=1 school=S/cmdb=C ip=10.77.0.9/port=8800 device=x "
      "uuid=00000000000000ff");
  main->listbox()->setCurrentRow(0);
  main->_service_selected();
  EXPECT_THAT(calls(), ElementsAre("devices"));
  EXPECT_EQ(main->device_window, nullptr);

  ChildProcess mine({sim(), "--id-base", "0000000000b00001", "--status", "2=1:RabbitMQ未连接"});
  ChildProcess other({sim(), "--id-base", "0000000000b00002", "--first-address", "10.77.0.3",
                      "--no-adb", "--no-channel"});
  ASSERT_TRUE(mine.read_until("announced"));
  ASSERT_TRUE(other.read_until("announced"));
  ASSERT_TRUE(process_until([&] { return main->listbox()->count() == 2; }));
  int row = 0;
  while (!main->listbox()->item(row)->text().endsWith("uuid=0000000000b00001"))
    ++row;
  main->listbox()->setCurrentRow(row);
  const QRect place = main->listbox()->visualItemRect(main->listbox()->item(row));
  QTest::mouseDClick(main->listbox()->viewport(), Qt::LeftButton, {}, place.center());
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
  ASSERT_TRUE(process_until([&] { return main->listbox()->count() == 1; }));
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
  ASSERT_TRUE(process_until([&] { return main->listbox()->count() == 1; }));
  mine.write_line("leave 0000000000b00001");
  ASSERT_TRUE(process_until([&] { return main->listbox()->count() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes.size(), 1u);
}

}  // namespace
