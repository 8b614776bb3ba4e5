// The batch window against three terminal-sim terminals and a real HTTPS release server:
// the makers detected and the device types suggested, a deploy with per-terminal rows, a
// failing install, one download per package, the CSV export, the journal window; and
// cancelling the terminals still waiting.
#include "ui/batch_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "lib/fleet/service_journal.h"
#include "lib/scratch_folder.h"
#include "main_window_fixture.h"
#include "support/https_server.h"
#include "support/terminal_sim.h"
#include "ui/journal_window.h"
#include "ui/progress_dialog.h"
#include "ui/screenshot_window.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The package that tests install beforehand with --package, and look for in a terminal's state
// after a deploy.
const std::string CAMPUS_APP = "zor.azevi.classboard";

// Builds what discovery would report for the terminal at 10.77.0.`number`. The id depends on the
// number alone: 12 fixed characters and four hex digits, so 2 gives an id ending in f0002, and the
// 17 bytes of `id` leave room for the closing zero.
std::shared_ptr<const DiscoveryServiceInfo> record(int number, const std::string& device) {
  char id[17];
  std::snprintf(id, sizeof id, "00000000000f%04x", number);
  return std::make_shared<const DiscoveryServiceInfo>(
      DiscoveryServiceInfo::Fields{"10.77.0." + std::to_string(number), 8800, "S1",
                                   "C-" + std::to_string(number), "3.2.1", device, id});
}

// Starts a simulated terminal whose id and address match record(number, ...), so a row in the
// window and the process behind it are the same terminal. It returns once the simulator has
// printed "announced"; `options` come after the common arguments.
std::unique_ptr<ChildProcess> start_terminal(int number, const std::string& family,
                                             std::vector<std::string> options = {}) {
  std::vector<std::string> argv = {terminal_sim_path(),
                                   "--id-base",
                                   record(number, "")->uuid(),
                                   "--first-address",
                                   "10.77.0." + std::to_string(number),
                                   "--family",
                                   family,
                                   "--no-channel",
                                   "--no-goodbye"};
  argv.insert(argv.end(), options.begin(), options.end());
  auto process = std::make_unique<ChildProcess>(argv);
  if (!process->read_until("announced"))
    throw std::runtime_error("terminal-sim did not start");
  return process;
}

// The texts of one column from top to bottom. A cell without an item counts as "", so the result
// has one entry per row and can be compared by position.
std::vector<std::string> column(const QTableWidget& table, int number) {
  std::vector<std::string> cells;
  for (int row = 0; row < table.rowCount(); ++row) {
    const QTableWidgetItem* item = table.item(row, number);
    cells.push_back(item ? item->text().toStdString() : "");
  }
  return cells;
}

// Column numbers of the batch table. Column 6, between STEP and MESSAGE, is where a test reads the
// waiting time, as STEP + 1.
enum { MAKER = 3, PLATFORM = 4, STEP = 5, MESSAGE = 7 };

// Googletest builds a new fixture for each test, so the release server, the journal and the parent
// widget start fresh every time. Being members, they also outlive the batch windows, which are
// locals of the test bodies.
class BatchWindowTest : public MainWindowFixture {
 protected:
  BatchWindowTest() { server.serve_campus_apps(300000, 2 << 20); }

  HttpsServer server;
  // Shared with the batch windows and the journal window, so a test can read here what a batch has
  // recorded.
  std::shared_ptr<JournalRecorder> journal =
      std::make_shared<JournalRecorder>(work.path() / "journal.sqlite3");
  QWidget parent;
};

// The three terminals take different ways through one deploy: the first succeeds with its
// suggested type, the second fails at an install, and the third succeeds with a type chosen by
// hand. The server's requests, the CSV file, the terminals' own state and the journal are then
// each checked against those outcomes.
TEST_F(BatchWindowTest, DeploysWithSuggestedTypesAndShowsEveryTerminalsOutcome) {
  auto hik = start_terminal(2, "hik");
  auto dahua = start_terminal(3, "dahua", {"--fail-install"});
  auto ys = start_terminal(4, "ys");
  BatchWindow batch(&parent, {record(2, "hik"), record(3, "dahua"), record(4, "ys")}, journal,
                    [](const std::string&) { return true; });
  batch.open();
  // nothing is chosen at first: "开始" cannot deploy to every row by mistake
  EXPECT_EQ(batch.operation_box()->currentIndex(), -1);
  EXPECT_EQ(batch.operation_box()->placeholderText().toStdString(), "请选择操作");
  EXPECT_FALSE(batch.start_button()->isEnabled());
  // The call itself is refused too, so the rule does not hang on the disabled button alone.
  EXPECT_FALSE(batch.start());
  EXPECT_THAT(column(*batch.table(), MAKER), ElementsAre("未检测", "未检测", "未检测"));
  // The makers are read straight after this returns, with no process_until in between, so the
  // probe has to be finished by then.
  ASSERT_TRUE(batch.select_operation(BatchOperation::deploy));
  EXPECT_TRUE(batch.start_button()->isEnabled());
  EXPECT_THAT(column(*batch.table(), MAKER), ElementsAre("海康威视", "大华", "触沃"))
      << "probed once a deploy is chosen";
  // the cells read the suggested types
  EXPECT_THAT(column(*batch.table(), PLATFORM), ElementsAre("海康威视", "通用RK", "通用RK"));
  EXPECT_THAT(column(*batch.table(), STEP), ElementsAre("等待", "等待", "等待"));
  // the technician changes the ys terminal's type before the start: selects its row and
  // chooses the type in the drop-down for the selected rows
  batch.table()->selectRow(2);
  EXPECT_EQ(batch.type_box()->currentText(), "通用RK");
  batch.type_box()->setCurrentIndex(1);
  // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the test emits
  // it in place of the technician's click. Index 1 is 海康威视.
  Q_EMIT batch.type_box()->activated(1);
  EXPECT_EQ(batch.platform_text(2), "海康威视");
  EXPECT_EQ(batch.bound_box()->value(), static_cast<int>(default_bound(BatchOperation::deploy)))
      << "a deploy's default, per classroom network";
  // Two at a time for three terminals, so one of them has to wait for a free place and the batch
  // passes through its queue.
  batch.bound_box()->setValue(2);

  ASSERT_TRUE(batch.start());
  EXPECT_FALSE(batch.start()) << "one batch per window";
  EXPECT_FALSE(batch.window()->close()) << "stays open while the batch runs";
  EXPECT_FALSE(batch.type_box()->isEnabled());
  EXPECT_EQ(batch.table()->editTriggers(), QAbstractItemView::NoEditTriggers);
  ASSERT_TRUE(process_until([&] { return !batch.running(); }, std::chrono::seconds(30)));
  // The cells are read after an explicit refresh, so the expectations do not depend on when the
  // window last filled them.
  batch.refresh_rows();
  // The failure in the middle row stays there: the third terminal still runs to its end.
  EXPECT_THAT(column(*batch.table(), STEP), ElementsAre("完成", "失败", "完成"));
  const auto messages = column(*batch.table(), MESSAGE);
  EXPECT_EQ(messages[0], "");
  EXPECT_THAT(messages[1], StartsWith("操作失败: 软件包launcher-rk.apk安装失败:"));
  EXPECT_EQ(batch.table()->item(1, MESSAGE)->toolTip().toStdString(), messages[1])
      << "the whole message, wherever the column cuts it";
  EXPECT_THAT(batch.summary()->text().toStdString(),
              HasSubstr("已完成：已结束 3/3 台（成功 2，失败 1，已取消 0）"));
  // The type chosen by hand is kept as "hik", the key behind the label 海康威视. It is also why the
  // third terminal needs the hik packages below.
  EXPECT_EQ(batch.terminals()[2].platform, "hik");

  // one download per package for the whole batch (the dahua terminal stopped at its
  // launcher, so the rk campus app was never wanted), none left behind
  auto requests = server.requests();
  // The terminals work side by side, so the order of their requests can change from run to run;
  // sorting makes the list comparable.
  std::sort(requests.begin(), requests.end());
  // Six requests for three terminals: the list three times, then three packages once each,
  // although the first and third terminals both install the two hik packages.
  EXPECT_THAT(requests, ElementsAre("/archive/assets.txt", "/archive/assets.txt",
                                    "/archive/assets.txt", "/pkg/launcher-hik.apk",
                                    "/pkg/launcher-rk.apk", "/pkg/plavet-kestrum-hik.apk"));
  EXPECT_FALSE(std::filesystem::exists(batch.package_directory));
  EXPECT_FALSE(std::filesystem::exists(ScratchFolder::ROOT)) << "nor its empty parent";

  ASSERT_TRUE(batch.export_csv("batch.csv"));
  const std::string csv = read_file("batch.csv");
  // The file begins with the UTF-8 byte order mark (EF BB BF), by which spreadsheet programs
  // recognise the encoding of the Chinese headings, and its header line ends in CR LF.
  EXPECT_THAT(csv, StartsWith("\xEF\xBB\xBF标识,CMDB ID,地址,操作,状态,消息\r\n"));
  // The text begins at the comma after the first column, which leaves the id out of the
  // comparison.
  EXPECT_THAT(csv, HasSubstr(",C-3,10.77.0.3,部署,失败,操作失败: 软件包launcher-rk.apk"));
  EXPECT_TRUE(batch.window()->close());
  // The dahua terminal is left out because its deploy failed before the campus app.
  for (auto* terminal : {hik.get(), ys.get()}) {
    // This ends the simulator, so it has to come after everything that still needs the terminal.
    const auto state = stop_and_dump(*terminal);
    const auto packages = state["packages"].get<std::vector<std::string>>();
    EXPECT_THAT(packages, ::testing::Contains(CAMPUS_APP));
  }

  // the journal window lists the three outcomes, newest first, filtered by terminal
  JournalWindow journal_window(&parent, journal);
  journal_window.open();
  // The view's own model is used, so its row count follows the filter: three entries at first,
  // then one for 10.77.0.3.
  const QAbstractItemModel& entries = *journal_window.table()->model();
  EXPECT_EQ(entries.rowCount(), 3);
  journal_window.filter_box()->setText("10.77.0.3");
  ASSERT_EQ(entries.rowCount(), 1);
  // Columns 4, 5 and 6 are the operation, its parameters and the outcome.
  EXPECT_EQ(entries.index(0, 4).data().toString(), "部署");
  EXPECT_EQ(entries.index(0, 6).data().toString(), "失败");
  EXPECT_EQ(entries.index(0, 5).data().toString(), "项目：plavet，渠道：kestrum，设备类型：rk")
      << "the parameters in words";
  ASSERT_TRUE(journal_window.export_csv("journal.csv"));
  // The export was made with the filter still set, so it must hold the filtered terminal and not
  // the others.
  const std::string exported = read_file("journal.csv");
  EXPECT_THAT(exported, HasSubstr("10.77.0.3"));
  EXPECT_THAT(exported, ::testing::Not(HasSubstr("10.77.0.2")));
  // The folder does not exist, so the file cannot be opened; the export returns false and tells
  // the user in a message box, found in `boxes`.
  EXPECT_FALSE(journal_window.export_csv(work.path() / "no-such-folder" / "x.csv"));
  EXPECT_EQ(boxes.back().title, "导出失败");
}

// With one place in the batch, the silent first terminal keeps it until its time limit, so the
// other two are still queued when they are cancelled. The running one is not cut short: it ends by
// its own timeout.
TEST_F(BatchWindowTest, CancelledTerminalsNeverStart) {
  auto silent = start_terminal(2, "hik", {"--adb-fault", "silent"});
  auto hik = start_terminal(3, "hik", {"--package", CAMPUS_APP});
  // No simulator runs at 10.77.0.4. Its row is cancelled while queued, so nothing has to answer
  // there.
  BatchWindow batch(&parent, {record(2, "hik"), record(3, "hik"), record(4, "hik")}, journal,
                    [](const std::string&) { return true; });
  // 1.5 s is long enough to cancel while the first row is still trying, and short enough for it to
  // fail well inside the 10 s wait below.
  batch.timeouts.operation = 1500ms;
  batch.timeouts.probe = 500ms;
  batch.open();
  batch.operation_box()->setCurrentText("清除APP数据");
  EXPECT_FALSE(batch.type_box()->isEnabled()) << "no device type without a deploy";
  batch.bound_box()->setValue(1);
  ASSERT_TRUE(batch.start());
  // The first row must have left the queue before the cancel, or it would be cancelled along with
  // the others.
  ASSERT_TRUE(
      process_until([&] { return batch.batch()->run().rows()[0].step != BatchStep::queued; }));
  batch.cancel_pending();
  ASSERT_TRUE(process_until([&] { return !batch.running(); }, std::chrono::seconds(10)));
  batch.refresh_rows();
  EXPECT_THAT(column(*batch.table(), STEP), ElementsAre("失败", "已取消", "已取消"));
  EXPECT_EQ(column(*batch.table(), MESSAGE)[0], "连接超时，请检查设备远程adb是否可用");
  EXPECT_EQ(column(*batch.table(), MESSAGE)[1], "已取消，未执行");
  EXPECT_THAT(server.requests(), ::testing::IsEmpty());
  // only what ran is in the journal
  ASSERT_EQ(journal->journal()->entries().size(), 1u);
  EXPECT_EQ(journal->journal()->entries()[0].operation, "清除APP数据");
  // This terminal had the app from the start, so an empty list means that the clear did not reach
  // it, not that there was nothing to clear.
  EXPECT_TRUE(stop_and_dump(*hik)["cleared"].empty());
}

// "健康检查" hands each terminal's facts on as its row ends; "重启并验证" runs with the wait
// and the number of repairs chosen in the window (and only then are they offered).
TEST_F(BatchWindowTest, HealthCheckHandsTheFactsOnAndRebootAndVerifyTakesItsSettings) {
  // The number after the colon is the installed version code, which the health facts must report
  // as 300.
  auto hik = start_terminal(2, "hik", {"--campus-home", "--package", CAMPUS_APP + ":300"});
  auto lost =
      start_terminal(3, "hik", {"--campus-home", "--home-lost-on-boot", "--reboot-delay", "3"});
  {
    BatchWindow batch(&parent, {record(2, "hik"), record(3, "hik")}, journal,
                      [](const std::string&) { return true; });
    std::map<std::string, HealthFacts> handed;
    // Set before start(), so no row can end unheard. The facts are kept by id, and a size of 2
    // shows that both terminals were handed on.
    batch.on_health = [&](const std::string& uuid, const HealthFacts& facts,
                          const PackageVersions&) { handed[uuid] = facts; };
    batch.open();
    EXPECT_FALSE(batch.wait_box()->isEnabled());
    ASSERT_TRUE(batch.select_operation(BatchOperation::health_check));
    EXPECT_FALSE(batch.wait_box()->isEnabled()) << "only for 重启并验证";
    ASSERT_TRUE(batch.start());
    ASSERT_TRUE(process_until([&] { return !batch.running(); }, std::chrono::seconds(20)));
    batch.refresh_rows();
    EXPECT_THAT(column(*batch.table(), STEP), ElementsAre("完成", "完成"));
    EXPECT_THAT(column(*batch.table(), MESSAGE)[0], ::testing::StartsWith("桌面：QovanLauncher；"));
    ASSERT_EQ(handed.size(), 2u);
    // The id comes from the number alone, so a record with an empty device type finds the same
    // key.
    EXPECT_EQ(handed[record(2, "")->uuid()].apps.at(CAMPUS_APP).version_code, 300);
    EXPECT_FALSE(batch.select_operation(BatchOperation::deploy)) << "started: no change";
  }
  // A new window is needed, as one whose batch has started accepts no other operation.
  BatchWindow batch(&parent, {record(3, "hik")}, journal, [](const std::string&) { return true; });
  batch.open();
  ASSERT_TRUE(batch.select_operation(BatchOperation::reboot_verify));
  ASSERT_TRUE(batch.wait_box()->isEnabled());
  batch.wait_box()->setValue(45);
  // With no repairs allowed, the home screen lost on boot must end the row as failed instead of
  // being put back.
  batch.repairs_box()->setValue(0);
  ASSERT_TRUE(batch.settle_box()->isEnabled());
  batch.settle_box()->setValue(2);
  ASSERT_TRUE(batch.start());
  EXPECT_EQ(batch.batch()->settings().reboot_check.wait, std::chrono::seconds(45));
  EXPECT_EQ(batch.batch()->settings().reboot_check.repairs, 0);
  EXPECT_EQ(batch.batch()->settings().reboot_check.settle, std::chrono::seconds(2));
  // while it waits for the terminal to come back (off the network for 3 s): how long,
  // against the limit
  QString waited;
  ASSERT_TRUE(process_until(
      [&] {
        // Refreshing inside the condition brings the cell up to date at each look, so the waiting
        // text is caught while the terminal is still away.
        batch.refresh_rows();
        waited = batch.table()->item(0, STEP + 1)->text();
        return waited.startsWith(QStringLiteral("已等待"));
      },
      std::chrono::seconds(20)));
  // The limit in the text is the 45 set in the window, so the technician's own value is what the
  // row shows.
  EXPECT_TRUE(waited.endsWith(QStringLiteral("秒 / 最长45秒"))) << waited.toStdString();
  ASSERT_TRUE(process_until([&] { return !batch.running(); }, std::chrono::seconds(40)));
  batch.refresh_rows();
  EXPECT_THAT(column(*batch.table(), STEP), ElementsAre("失败"));
  // The message names the launcher that holds the home screen after the reboot, which tells this
  // failure from a terminal that did not come back.
  EXPECT_EQ(column(*batch.table(), MESSAGE)[0], "重启后桌面被com.android.launcher3/.Launcher占用");
}

// "健康检查" from the main window checks the listed terminals at once; once it has ended
// its window offers "部署并重启验证" for the terminals it reached (not the one without
// ADB), which opens set for it with their makers probed: one press deploys, and each
// terminal ends rebooted with the campus launcher holding HOME, both acts journalled.
TEST_F(BatchWindowTest, AHealthCheckOffersToDeployAndVerifyTheTerminalsItReached) {
  auto old = start_terminal(2, "hik", {"--package", CAMPUS_APP + ":300", "--reboot-delay", "1"});
  auto mute = start_terminal(3, "hik", {"--no-adb"});
  const auto main = open(std::make_shared<DiscoveryUserAgent>());
  // The health check takes the terminals listed at that moment, so both must have been discovered
  // first.
  ASSERT_TRUE(process_until([&] { return main->table()->model()->rowCount() == 2; }));
  main->health_check();
  BatchWindow* check = main->batch_window();
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->running()) << "started at once";
  EXPECT_EQ(check->operation_box()->currentText(), "健康检查");
  ASSERT_TRUE(process_until([&] { return !check->running(); }, std::chrono::seconds(30)));
  check->refresh_rows();
  ASSERT_TRUE(check->continue_button()->isVisible());
  // One of the two: the terminal without ADB failed its check and is not counted.
  EXPECT_EQ(check->continue_button()->text(), "部署并重启验证（1台）");
  QTest::mouseClick(check->continue_button(), Qt::LeftButton);
  // For a while after the click there may be no batch window, or still the one of the check, so
  // the condition tests both the pointer and the operation. `check` is not used again from here
  // on.
  ASSERT_TRUE(process_until([&] {
    return main->batch_window() != nullptr &&
           main->batch_window()->operation_box()->currentText() == "部署并重启验证";
  }));
  BatchWindow& deploy = *main->batch_window();
  ASSERT_EQ(deploy.terminals().size(), 1u);
  EXPECT_EQ(deploy.terminals()[0].ip, "10.77.0.2");
  EXPECT_EQ(deploy.table()->item(0, MAKER)->text(), "海康威视") << "probed on opening";
  EXPECT_TRUE(deploy.wait_box()->isEnabled());
  EXPECT_TRUE(deploy.project_box()->isEnabled());
  EXPECT_FALSE(deploy.running()) << "a deploy waits for its own press";
  deploy.reboot_hold = std::chrono::milliseconds(300);
  QTest::mouseClick(deploy.start_button(), Qt::LeftButton);
  ASSERT_TRUE(process_until([&] { return !deploy.running(); }, std::chrono::seconds(90)));
  deploy.refresh_rows();
  EXPECT_THAT(column(*deploy.table(), STEP), ElementsAre("完成"));
  EXPECT_THAT(column(*deploy.table(), MESSAGE), ElementsAre("桌面保持"));
  std::vector<std::string> acts;
  for (const auto& entry : main->journal()->journal()->entries())
    acts.push_back(entry.ip + " " + entry.operation + " " + entry.outcome);
  // The two health checks may end in either order, so the lines are sorted. They compare by bytes:
  // address first, then 健, 部 and 重 in the order of their UTF-8 codes.
  std::sort(acts.begin(), acts.end());
  EXPECT_THAT(acts, ElementsAre("10.77.0.2 健康检查 成功", "10.77.0.2 部署 成功",
                                "10.77.0.2 重启并验证 成功", "10.77.0.3 健康检查 失败"));
  const auto state = stop_and_dump(*old);
  // Exactly one reboot, the one that belongs to the verification; the deploy adds none of its own.
  EXPECT_EQ(state["reboots"], 1);
  EXPECT_THAT(state["home"].get<std::string>(), StartsWith("ved.adado.diravidi/"));
}

// Four terminals give the four cases: a normal picture, a black one of another size, a refused
// exec service and a picture that breaks off. A black picture is still a whole one, so it counts
// as a success and is saved.
TEST_F(BatchWindowTest, ScreenshotsAreSavedPerTerminalWithThumbnailsThatOpenLarge) {
  auto lit = start_terminal(2, "hik");
  auto black = start_terminal(3, "hik", {"--black-screen", "--screen", "800x1280"});
  auto without = start_terminal(4, "hik", {"--adb-refuse", "exec"});
  auto cut = start_terminal(5, "hik", {"--cut-screencap"});
  BatchWindow batch(&parent,
                    {record(2, "hik"), record(3, "hik"), record(4, "hik"), record(5, "hik")},
                    journal, [](const std::string&) { return true; });
  batch.open();
  ASSERT_TRUE(batch.select_operation(BatchOperation::screenshot));
  ASSERT_TRUE(batch.start());
  ASSERT_TRUE(process_until([&] { return !batch.running(); }, std::chrono::seconds(20)));
  batch.refresh_rows();
  EXPECT_THAT(column(*batch.table(), STEP), ElementsAre("完成", "完成", "失败", "失败"));
  const auto messages = column(*batch.table(), MESSAGE);
  EXPECT_THAT(messages[0], StartsWith("1920×1080，已保存到screenshots/C-2_"));
  EXPECT_THAT(messages[1], StartsWith("800×1280，已保存到screenshots/C-3_"));
  EXPECT_THAT(messages[2], HasSubstr("exec"));
  EXPECT_THAT(messages[3], HasSubstr("截屏图像不完整")) << "a picture cut off half-way";
  EXPECT_EQ(files_in(work / SCREENSHOT_FOLDER).size(), 2u) << "nothing saved of it";
  // the thumbnails come once decoded, in proportion
  ASSERT_TRUE(process_until([&] {
    return !batch.table()->item(0, MESSAGE)->icon().isNull() &&
           !batch.table()->item(1, MESSAGE)->icon().isNull();
  }));
  EXPECT_TRUE(batch.table()->item(2, MESSAGE)->icon().isNull());
  const QSize thumbnail = batch.table()->item(0, MESSAGE)->icon().availableSizes().value(0);
  // 1920 / 96 = 20 and 1080 / 20 = 54, so the thumbnail keeps the proportions of the screen.
  EXPECT_EQ(thumbnail, QSize(96, 54));
  EXPECT_GE(batch.table()->rowHeight(0), 54);

  // a click on the row opens the picture large, from its file
  const QRect cell = batch.table()->visualItemRect(batch.table()->item(0, MESSAGE));
  // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to the
  // table widget around it.
  QTest::mouseClick(batch.table()->viewport(), Qt::LeftButton, {}, cell.center());
  ScreenshotWindow* view = nullptr;
  // The click hands nothing back, so the window it opened is looked for among the application's
  // top-level widgets.
  ASSERT_TRUE(process_until([&] {
    for (auto* window : QApplication::topLevelWidgets()) {
      if (auto* shown = dynamic_cast<ScreenshotWindow*>(window))
        view = shown;
    }
    return view != nullptr && view->isVisible();
  }));
  // decoded off the interface thread, shown when ready
  ASSERT_TRUE(process_until([&] { return !view->image().isNull(); }));
  // The full size shows that the saved picture was loaded and not the 96 × 54 thumbnail enlarged.
  EXPECT_EQ(view->image().size(), QSize(1920, 1080));
  EXPECT_EQ(view->windowTitle().toStdString(), "截屏 - C-2（10.77.0.2）");
  EXPECT_THAT(view->info_label()->text().toStdString(), HasSubstr("已保存到screenshots/C-2_"));
  EXPECT_EQ(view->refresh_button(), nullptr);
  EXPECT_EQ(batch.open_screenshot(2), nullptr) << "no picture, nothing to open";

  const auto entries = journal->journal()->entries();
  std::vector<std::string> files;
  for (const auto& entry : entries) {
    // A successful entry keeps the name of its picture under "file" in its JSON parameters; failed
    // ones are passed over.
    if (entry.operation == "截屏" && entry.outcome == "成功")
      files.push_back(nlohmann::json::parse(entry.parameters)["file"]);
  }
  EXPECT_EQ(files.size(), 2u);
}

// The makers are probed only for a deploy, and the probe can be cancelled: the rows not
// probed keep "未检测" and the type the technician gives them.
TEST_F(BatchWindowTest, MakersAreProbedForADeployOnlyAndTheProbeCanBeCancelled) {
  auto hik = start_terminal(2, "hik");
  auto silent = start_terminal(3, "hik", {"--adb-fault", "silent"});
  {
    BatchWindow batch(&parent, {record(2, "hik"), record(3, "hik")}, journal,
                      [](const std::string&) { return true; });
    // Chosen before open(), so the window opens with an operation that needs no maker.
    batch.operation_box()->setCurrentText("重启设备");
    batch.open();
    EXPECT_THAT(column(*batch.table(), MAKER), ElementsAre("未检测", "未检测"))
        << "a reboot needs no maker";
  }
  BatchWindow batch(&parent, {record(2, "hik"), record(3, "hik")}, journal,
                    [](const std::string&) { return true; });
  // Twice the 10 s checked below, so returning in time can only come from the cancel and not from
  // the silent terminal's limit running out.
  batch.timeouts.probe = 20s;
  // the technician cancels once the responsive terminal has been probed
  QString counted;
  // select_operation does not return until the probe is over, but it runs events meanwhile, so a
  // timer can play the technician who presses cancel.
  QTimer cancel;
  cancel.setInterval(20);
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = dynamic_cast<ProgressDialog*>(widget);
      if (dialog == nullptr || !dialog->isVisible())
        continue;
      // what the dialog said when the technician cancelled (it says "正在取消…" after)
      const QString text = dialog->text_label()->text();
      // "（1/2）" means that one terminal has answered while the silent one is still awaited. The
      // check for an empty `counted` limits this to a single click.
      if (counted.isEmpty() && text.contains(QStringLiteral("（1/2）")) &&
          dialog->cancel_button()->isVisible()) {
        counted = text;
        dialog->cancel_button()->click();
      }
    }
  });
  cancel.start();
  const auto started = std::chrono::steady_clock::now();
  batch.open();
  ASSERT_TRUE(batch.select_operation(BatchOperation::deploy));
  cancel.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "not the probe's 20 s";
  EXPECT_EQ(counted, "正在检测设备厂家（1/2）…");
  // Cancelling keeps what was already found: the first row has its maker, the second stays
  // undetected with the general type.
  EXPECT_THAT(column(*batch.table(), MAKER), ElementsAre("海康威视", "未检测"));
  EXPECT_THAT(column(*batch.table(), PLATFORM), ElementsAre("海康威视", "通用RK"));
  // Row 1, type 1: a row whose maker is unknown can still be given a type by hand.
  batch.set_platform(1, 1);
  EXPECT_EQ(batch.platform_text(1), "海康威视");
}

// "停止" ends the running terminals of a batch whose download trickles, at once.
TEST_F(BatchWindowTest, StopEndsTheRunningTerminals) {
  server.put("pkg/huge.apk", std::string(8 << 20, 'x'));
  // Replaces the package list with one whose launcher comes through the server's trickle address,
  // so the download is still under way when the batch is stopped. The dahua terminals get the rk
  // type, hence launcher-rk.
  server.put("archive/assets.txt", "launcher-rk " + server.url("trickle/pkg/huge.apk") + "\n");
  auto first = start_terminal(2, "dahua");
  auto second = start_terminal(3, "dahua");
  BatchWindow batch(&parent, {record(2, "dahua"), record(3, "dahua")}, journal,
                    [](const std::string&) { return true; });
  batch.operation_box()->setCurrentText("重启设备");
  batch.open();
  batch.operation_box()->setCurrentText("部署");
  ASSERT_TRUE(batch.start());
  // Both rows must be downloading, so that stop() meets running terminals and not queued ones.
  ASSERT_TRUE(process_until([&] {
    const auto rows = batch.batch()->run().rows();
    return rows[0].step == BatchStep::downloading && rows[1].step == BatchStep::downloading;
  }));
  batch.stop();
  ASSERT_TRUE(process_until([&] { return !batch.running(); }, 5s));
  batch.refresh_rows();
  EXPECT_THAT(column(*batch.table(), STEP), ElementsAre("已停止", "已停止"));
  EXPECT_THAT(batch.summary()->text().toStdString(), HasSubstr("已停止 2"));
  EXPECT_FALSE(std::filesystem::exists(ScratchFolder::ROOT)) << "a stopped batch leaves no folder";
  EXPECT_TRUE(batch.window()->close());
  // Stopped terminals had begun their work, so both are in the journal, unlike those cancelled
  // while waiting.
  ASSERT_EQ(journal->journal()->entries().size(), 2u);
  EXPECT_EQ(journal->journal()->entries()[0].outcome, "已停止");
}

// What a screen reader finds: each drop-down labelled by its caption, and every row's
// device type as its cell's text.
TEST_F(BatchWindowTest, EveryControlIsNamedForAScreenReader) {
  // No simulator is started: the records alone fill the rows, and the names can be read without
  // any terminal answering.
  BatchWindow batch(&parent, {record(2, "hik"), record(3, "dahua")}, journal,
                    [](const std::string&) { return true; });
  batch.operation_box()->setCurrentText("重启设备");  // no probe
  batch.open();
  // Collects the names of all widgets that label the given one, as a label does for its buddy. A
  // control without a caption gives an empty list and one with two captions a longer list, so
  // ElementsAre catches both.
  const auto caption = [](QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    std::vector<std::string> labels;
    for (const auto& [other, relation] : accessible->relations(QAccessible::Label))
      labels.push_back(other->text(QAccessible::Name).toStdString());
    return labels;
  };
  EXPECT_THAT(caption(batch.operation_box()), ElementsAre("操作"));
  EXPECT_THAT(caption(batch.project_box()), ElementsAre("项目"));
  EXPECT_THAT(caption(batch.channel_box()), ElementsAre("渠道"));
  EXPECT_THAT(caption(batch.type_box()), ElementsAre("所选设备的设备类型"));
  EXPECT_THAT(caption(batch.bound_box()), ElementsAre("同时操作设备数"));
  EXPECT_THAT(caption(batch.settle_box()), ElementsAre("桌面接管最长等待（秒）"));
  QAccessibleTableInterface* table =
      QAccessible::queryAccessibleInterface(batch.table())->tableInterface();
  ASSERT_NE(table, nullptr);
  for (int row = 0; row < 2; ++row) {
    // Both rows read 通用RK although the first record says "hik": the suggestion comes from the
    // probed maker, not from the record.
    EXPECT_EQ(table->cellAt(row, PLATFORM)->text(QAccessible::Name), "通用RK");
    EXPECT_EQ(table->cellAt(row, MAKER)->text(QAccessible::Name), "未检测");
  }
  batch.operation_box()->setCurrentText("部署");
  batch.set_platform(1, 1);
  // The cell is asked for again after the change, so a screen reader must get the new type and not
  // the text from before.
  EXPECT_EQ(table->cellAt(1, PLATFORM)->text(QAccessible::Name), "海康威视");
}

}  // namespace
