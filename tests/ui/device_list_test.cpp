// The device list of the main window following a real discovery agent that watches
// terminal-sim terminals in the private network. (A binary of its own: the threads of
// the agent and Qt's own start fresh.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>
#include <thread>

#include "main_window_fixture.h"
#include "support/child_process.h"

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
}

}  // namespace
