// The five USB preparation actions of the main window with Debian's adb tool against
// terminal-sim terminals connected over the private network (the selector lists them as
// it lists terminals on USB), and the catalogue on a real HTTPS server. Fake adb scripts
// only where the real tool cannot give the case.
#include "ui/usb_preparation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "lib/adb/device_tracker.h"
#include "lib/logger.h"
#include "lib/scratch_folder.h"
#include "main_window_fixture.h"
#include "support/child_process.h"
#include "support/https_server.h"
#include "support/qt_events.h"
#include "support/terminal_sim.h"
#include "ui/log_window.h"
#include "ui/main_window.h"
#include "ui/preparation_window.h"
#include "ui/progress_dialog.h"

namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string NO_TARGET = "未连接至设备，请刷新并重新选择当前连接设备";
const std::string SERVICE = "net.kestrum.qvbs/.MDNSService";
const std::string FOREGROUND_START = "am start-foreground-service " + SERVICE;
const std::string PLAIN_START = "am startservice " + SERVICE;
const std::string ETHERNET =
    "am start -n com.android.settings/com.android.settings.SubSettings -e "
    ":settings:show_fragment com.android.settings.EthernetSettings";
const std::string PORT_LINE = "service.adb.tcp.port=5555";

std::string sim() {
  return terminal_sim_path();
}

std::vector<std::string> strings(const nlohmann::json& list) {
  return list.get<std::vector<std::string>>();
}

bool has(const nlohmann::json& list, const std::string& item) {
  const auto all = strings(list);
  return std::find(all.begin(), all.end(), item) != all.end();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

class UsbPreparationTest : public MainWindowFixture {
 protected:
  ~UsbPreparationTest() override {
    if (std::filesystem::is_symlink("tool/linux/adb"))
      adb({"kill-server"});
  }

  void real_adb() { std::filesystem::create_symlink("/usr/bin/adb", "tool/linux/adb"); }

  std::pair<int, std::string> adb(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"tool/linux/adb"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return _getstatusoutput(command);
  }

  // A terminal at 10.77.0.<host> with terminal-sim's `options`, connected to the adb tool
  // unless told otherwise.
  ChildProcess& terminal(int host, std::vector<std::string> options = {}, bool connect = true) {
    const std::string address = "10.77.0." + std::to_string(host);
    char id[17];
    std::snprintf(id, sizeof id, "00000000000f%04x", host);
    std::vector<std::string> argv{sim(), "--first-address", address,          "--id-base",
                                  id,    "--no-channel",    "--reboot-delay", "0.2"};
    argv.insert(argv.end(), options.begin(), options.end());
    terminals.push_back(std::make_unique<ChildProcess>(argv));
    EXPECT_TRUE(terminals.back()->read_until("announced", 5s));
    if (connect) {
      EXPECT_THAT(adb({"connect", address + ":5555"}).second, HasSubstr("connected to"));
    }
    return *terminals.back();
  }

  // Stops the terminal; its Android state.
  nlohmann::json state(ChildProcess& terminal) { return stop_and_dump(terminal); }

  // The window, with the terminals connected so far in its selector.
  std::unique_ptr<MainWindow> window() {
    auto main = open();
    main->cancel_after = 200ms;
    return main;
  }

  static QPushButton* button(const MainWindow& main, const char* text) {
    for (auto* found : main.window()->findChildren<QPushButton*>()) {
      if (found->text() == QString::fromUtf8(text))
        return found;
    }
    return nullptr;
  }

  std::string log_text() { return read_file(process_log_path()); }

  std::vector<std::unique_ptr<ChildProcess>> terminals;
};

struct Expected {
  MessagePresenter::Kind kind;
  std::string title;
  std::string text;  // the start of the box's text
};

void expect_box(const std::vector<Box>& boxes, const Expected& expected, const std::string& what) {
  ASSERT_EQ(boxes.size(), 1u) << what;
  EXPECT_EQ(boxes[0].kind, expected.kind) << what;
  EXPECT_EQ(boxes[0].title, expected.title) << what;
  EXPECT_THAT(boxes[0].text, StartsWith(expected.text)) << what;
}

// The release catalogue with the broadcast service's package, as the tool fetches it.
void serve_broadcast_package(HttpsServer& server) {
  server.put("packages/qvbs.apk", campus_apk("net.kestrum.qvbs", 3, 200 * 1024, 'q'));
  server.put("archive/assets.txt", "qvbs " + server.url("packages/qvbs.apk") + "\n");
  server.use_for_catalogue("archive/assets.txt");
}

constexpr auto ERROR = MessagePresenter::Kind::error;
constexpr auto INFO = MessagePresenter::Kind::information;

// The selector follows the adb server's list while the window is open, without "刷新":
// who is chosen when terminals come, go, are held unauthorized and are allowed, and what
// the line beside it says while the server is away.
TEST_F(UsbPreparationTest, TheSelectorFollowsPluggingLive) {
  real_adb();
  auto main = window();
  adb::TrackerSettings settings;
  settings.first_pause = 100ms;
  settings.longest_pause = 400ms;
  main->follow_usb(settings);
  // the server lists in an order of its own: compared as sets; the chosen one is shown
  auto shows = [&](std::vector<std::string> items, const std::string& chosen) {
    std::sort(items.begin(), items.end());
    return process_until([&] {
      auto shown = selector_items(*main);
      std::sort(shown.begin(), shown.end());
      return shown == items && main->target == chosen &&
             main->target_selector()->currentText().toStdString() == chosen;
    });
  };
  const std::string two = "10.77.0.2:5555", three = "10.77.0.3:5555", far = "10.77.0.4:5555";
  const std::string unauthorized = far + "（未授权：请在终端屏幕上允许USB调试）";

  // the first plugged while none is chosen becomes the choice; the next does not take it
  terminal(2);
  EXPECT_TRUE(shows({two}, two)) << testing::PrintToString(selector_items(*main));
  terminal(3);
  EXPECT_TRUE(shows({two, three}, two)) << testing::PrintToString(selector_items(*main));
  ChildProcess& locked = terminal(4, {"--unauthorized"}, false);
  adb({"connect", far});
  EXPECT_TRUE(shows({two, three, unauthorized}, two))
      << testing::PrintToString(selector_items(*main));
  EXPECT_THAT(log_text(), HasSubstr(far + "（unauthorized）"));
  EXPECT_THAT(log_text(), HasSubstr("；当前设备：" + two));

  // the chosen one unplugged: none is chosen, not the other one in its place
  adb({"disconnect", two});
  EXPECT_TRUE(shows({three, unauthorized}, "")) << testing::PrintToString(selector_items(*main));
  EXPECT_EQ(main->target_selector()->currentIndex(), -1);
  EXPECT_EQ(main->_has_target(), std::make_pair(-1, NO_TARGET));
  // the technician allows USB debugging on the third: it becomes usable, and is taken
  locked.write_line("authorize 00000000000f0004");
  adb({"connect", far});
  EXPECT_TRUE(shows({three, far}, far)) << testing::PrintToString(selector_items(*main));
  // one the technician picks stays picked while others come
  const int index_of_three = main->target_selector()->findText(QString::fromStdString(three));
  main->target_selector()->setCurrentIndex(index_of_three);
  main->target_selector()->activated(index_of_three);
  EXPECT_EQ(main->target, three);
  adb({"connect", two});
  EXPECT_TRUE(shows({three, far, two}, three)) << testing::PrintToString(selector_items(*main));
  EXPECT_TRUE(main->usb_status()->text().isEmpty());

  // the server goes away: the line says so, the server is started again, and its list
  // (empty: it knows no connection of the last one) is followed
  adb({"kill-server"});
  EXPECT_TRUE(process_until([&] {
    return main->usb_status()->text().startsWith(
        QStringLiteral("adb服务未连接，正在重试（第1次）"));
  }));
  EXPECT_THAT(log_text(), HasSubstr("WARNING - adb服务未连接：adb服务关闭了连接，第1次重试"));
  EXPECT_TRUE(shows({}, ""));
  EXPECT_TRUE(process_until([&] { return main->usb_status()->text().isEmpty(); }));
  adb({"connect", two});
  EXPECT_TRUE(shows({two}, two)) << testing::PrintToString(selector_items(*main));
}

TEST_F(UsbPreparationTest, EnableNetworkAdbStepByStep) {
  real_adb();
  struct Case {
    std::vector<std::string> terminal;  // options; empty name: no terminal at all
    Expected box;
    bool copy_left;  // the local copy of build.prop stays behind (in the terminal's folder)
    bool stored;     // the terminal's properties hold the port's line
    int reboots;
  };
  const std::string failed = "开启adb远程失败: ";
  const Case cases[] = {
      {{"none"}, {ERROR, "远程失败", failed + NO_TARGET}, false, false, 0},
      {{"--adb-refuse", "root"},
       {ERROR, "远程失败", failed + "adb root（ adb: unable to connect for root: closed"},
       false,
       false,
       0},
      {{"--adb-refuse", "remount"},
       {ERROR, "远程失败", failed + "adb remount（ error: closed"},
       false,
       false,
       0},
      // Debian's adb tells sync failures on its output, which the runner drops
      {{"--adb-refuse", "sync"}, {ERROR, "远程失败", failed + "adb pull（ ）"}, false, false, 0},
      {{"--remount-fails"}, {ERROR, "远程失败", failed + "adb push（ ）"}, true, false, 0},
      {{"--adb-refuse", "reboot"},
       {ERROR, "远程失败", failed + "adb reboot（ error: closed"},
       false,
       true,
       0},
      {{},
       {INFO, "远程成功",
        "远程配置已完成，请在配置好静态IP后，进行测试，若无法通过测试，请联系厂家索要远程开启方"
        "法"},
       false,
       true,
       1},
  };
  for (const auto& c : cases) {
    const std::string what = c.terminal.empty() ? "success" : c.terminal[0] + " " + c.box.text;
    ChildProcess* sim = nullptr;
    if (c.terminal != std::vector<std::string>{"none"})
      sim = &terminal(2, c.terminal);
    boxes.clear();
    auto main = window();
    main->_remote_adb();
    expect_box(boxes, c.box, what);
    if (c.box.kind == ERROR) {
      EXPECT_THAT(log_text(), HasSubstr("ERROR - " + boxes[0].text)) << what;
    }
    EXPECT_FALSE(std::filesystem::exists("build.prop")) << what;
    const auto copy = properties_copy(main->target);
    EXPECT_EQ(std::filesystem::exists(copy), c.copy_left && !main->target.empty()) << what;
    if (c.copy_left) {
      EXPECT_EQ(count_of(read_file(copy), "\n" + PORT_LINE + "\n"), 1u);
      std::filesystem::remove_all(copy.parent_path());
    }
    if (sim != nullptr) {
      const auto terminal_state = state(*sim);
      EXPECT_EQ(terminal_state["reboots"], c.reboots) << what;
      const std::string properties = terminal_state.value("build_prop", "");
      EXPECT_EQ(count_of(properties, PORT_LINE), c.stored ? 1u : 0u) << what;
    }
    main.reset();
    adb({"disconnect"});
    terminals.clear();
  }
}

TEST_F(UsbPreparationTest, EnablingTwiceAddsThePropertyOnce) {
  real_adb();
  ChildProcess& sim = terminal(2);
  auto main = window();
  main->_remote_adb();
  sim.read_until("returned", 5s);
  // the tool notices the reboot in its own time; a technician would plug in again
  adb({"disconnect"});
  adb({"connect", "10.77.0.2:5555"});
  main->_remote_adb();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].title, "远程成功");
  EXPECT_FALSE(std::filesystem::exists("build.prop"));
  EXPECT_FALSE(std::filesystem::exists(ScratchFolder::ROOT)) << "nothing of the copy is left";
  const auto terminal_state = state(sim);
  EXPECT_EQ(terminal_state["reboots"], 2);
  EXPECT_EQ(terminal_state["build_prop"], "ro.build.host=builder\n\n" + PORT_LINE + "\n");
}

TEST_F(UsbPreparationTest, InstallTheBroadcastService) {
  real_adb();
  HttpsServer server;
  server.put("packages/qvbs.apk", campus_apk("net.kestrum.qvbs", 3, 200 * 1024, 'q'));
  server.put("archive/assets.txt", "qvbs " + server.url("packages/qvbs.apk") + "\n");
  server.put("archive/missing.txt", "qvbs " + server.url("packages/gone.apk") + "\n");
  struct Case {
    std::string name;
    std::vector<std::string> terminal;  // "none": no terminal at all
    std::string catalogue;
    Expected box;
    bool installed;
    bool start_tried;
  };
  const Case cases[] = {
      {"no terminal", {"none"}, "archive/assets.txt", {ERROR, "安装失败", NO_TARGET}, false, false},
      {"download fails", {}, "archive/missing.txt", {ERROR, "下载失败", ""}, false, false},
      {"install fails",
       {"--adb-refuse", "sync"},
       "archive/assets.txt",
       {ERROR, "安装失败", "安装[qvbs.apk]失败：adb install "},
       false,
       true},
      {"pm refuses while adb exits 0",
       {"--fail-install"},
       "archive/assets.txt",
       {ERROR, "安装失败",
        "安装[qvbs.apk]失败：adb install Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]"},
       false,
       true},
      {"success",
       {"--unannounced"},
       "archive/assets.txt",
       {INFO, "安装成功", "已成功安装并启动服务广播程序"},
       true,
       true},
  };
  for (const auto& c : cases) {
    server.use_for_catalogue(c.catalogue);
    ChildProcess* sim = nullptr;
    if (c.terminal != std::vector<std::string>{"none"})
      sim = &terminal(2, c.terminal);
    server.requests();
    boxes.clear();
    auto main = window();
    main->_install_broadcast_apk();
    expect_box(boxes, c.box, c.name);
    if (c.name == "no terminal") {
      EXPECT_THAT(server.requests(), IsEmpty()) << "nothing downloaded";
    }
    if (c.box.title == "下载失败") {
      EXPECT_THAT(boxes[0].text, StartsWith("无法下载安装包["));
      EXPECT_THAT(log_text(), HasSubstr("ERROR - " + boxes[0].text));
    }
    EXPECT_FALSE(std::filesystem::exists("qvbs.apk")) << c.name << ": the download is deleted";
    if (sim != nullptr) {
      if (c.installed) {
        EXPECT_TRUE(sim->read_until("broadcasting", 5s)) << "the new terminal announces itself";
      }
      const auto terminal_state = state(*sim);
      EXPECT_EQ(has(terminal_state["packages"], "net.kestrum.qvbs"), c.installed) << c.name;
      const auto commands = strings(terminal_state["commands"]);
      if (c.start_tried) {
        EXPECT_THAT(commands, Contains(FOREGROUND_START)) << c.name;
      } else {
        EXPECT_THAT(commands, IsEmpty()) << c.name << ": no adb command";
      }
      EXPECT_EQ(terminal_state["started"].size(), c.installed ? 1u : 0u) << c.name;
    }
    main.reset();
    adb({"disconnect"});
    terminals.clear();
  }
}

TEST_F(UsbPreparationTest, LaunchTheBroadcastServiceAndOpenTheEthernetSettings) {
  real_adb();
  enum class Action { launch, ethernet };
  struct Case {
    Action action;
    std::vector<std::string> terminal;  // "none": no terminal at all
    std::vector<Expected> boxes;        // none or one
    std::vector<std::string> commands;  // what the terminal ran, in order
  };
  const std::string package = "--package";
  const Case cases[] = {
      {Action::launch, {"none"}, {}, {}},
      {Action::launch,
       {package, "net.kestrum.qvbs"},
       {{INFO, "启动成功", "服务广播程序启动成功，请检查[设备管理]列表"}},
       {FOREGROUND_START}},
      {Action::launch,
       {package, "net.kestrum.qvbs", "--no-foreground-start"},
       {{INFO, "启动成功", "服务广播程序启动成功"}},
       {FOREGROUND_START, PLAIN_START}},
      {Action::launch,
       {},
       {{ERROR, "启动失败", "服务广播程序启动失败: Error: Not found; no service started."}},
       {FOREGROUND_START, PLAIN_START}},
      {Action::ethernet, {"none"}, {}, {}},
      {Action::ethernet,
       {},
       {{INFO, "跳转成功", "请在设备端手动配置静态IP，然后输入配置好的IP进行远程访问验证"}},
       {ETHERNET}},
      {Action::ethernet,
       {"--without-package", "com.android.settings"},
       {{ERROR, "跳转失败", "进入IP配置页失败: adb shell（ Starting: Intent"}},
       {ETHERNET}},
  };
  for (const auto& c : cases) {
    const std::string what = (c.action == Action::launch ? "launch " : "ethernet ") +
                             (c.terminal.empty() ? "" : c.terminal.back());
    ChildProcess* sim = nullptr;
    if (c.terminal != std::vector<std::string>{"none"})
      sim = &terminal(2, c.terminal);
    boxes.clear();
    const auto log_before = log_text().size();
    auto main = window();
    if (c.action == Action::launch) {
      main->_launch_broadcast_service();
    } else {
      main->_set_ip();
    }
    if (c.boxes.empty()) {
      EXPECT_THAT(boxes, IsEmpty()) << what;
      EXPECT_THAT(log_text().substr(log_before), Not(HasSubstr("ERROR"))) << what;
    } else {
      expect_box(boxes, c.boxes[0], what);
      if (c.boxes[0].kind == ERROR) {
        EXPECT_THAT(log_text(), HasSubstr("ERROR - " + boxes[0].text)) << what;
      }
    }
    if (sim != nullptr) {
      const auto terminal_state = state(*sim);
      EXPECT_EQ(strings(terminal_state["commands"]), c.commands) << what;
      if (c.action == Action::ethernet) {
        EXPECT_EQ(terminal_state["root"], true) << what << ": root first";
      }
    }
    main.reset();
    adb({"disconnect"});
    terminals.clear();
  }
}

TEST_F(UsbPreparationTest, VerifyNetworkAdbAtTheTypedAddress) {
  real_adb();
  terminal(2);
  terminal(30);
  terminal(3, {}, false);
  auto main = window();
  struct Case {
    std::optional<std::string> typed;
    std::vector<std::string> boxes;         // titles after the question
    std::vector<std::string> still_listed;  // adb devices afterwards
  };
  const std::vector<std::string> both = {"10.77.0.2:5555", "10.77.0.30:5555"};
  const Case cases[] = {
      {std::nullopt, {}, both},
      {"", {}, both},
      // listed exactly: no connect, no disconnect
      {" 10.77.0.2 ", {"验证成功"}, both},
      // only a longer address is listed: it connects, then disconnects them all
      {"10.77.0.3", {"验证成功"}, {}},
      {"10.77.0.4", {"验证失败"}, {}},
  };
  for (const auto& c : cases) {
    const std::string what = c.typed.value_or("(cancelled)");
    boxes.clear();
    answers = {c.typed};
    main->_verify_adb();
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "?请输出已配置好的静态IP地址");
    EXPECT_EQ(boxes[0].text, "IP地址：");
    std::vector<std::string> titles;
    for (std::size_t i = 1; i < boxes.size(); ++i)
      titles.push_back(boxes[i].title);
    EXPECT_EQ(titles, c.boxes) << what;
    if (titles == std::vector<std::string>{"验证成功"}) {
      EXPECT_EQ(boxes[1].text, "恭喜！该设备远程adb处于可用状态，可通过设备管理进行进一步设置");
    } else if (!titles.empty()) {
      EXPECT_EQ(boxes[1].text, "该设备远程adb不可用，请检查IP有效性或联系厂家咨询开启远程adb方式");
    }
    std::vector<std::string> listed;
    std::istringstream lines(adb({"devices"}).second);
    for (std::string line; std::getline(lines, line);) {
      if (line.find('\t') != std::string::npos)
        listed.push_back(line.substr(0, line.find('\t')));
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.still_listed) << what;
  }
  EXPECT_THAT(
      log_text(),
      HasSubstr("ERROR - 该设备远程adb不可用，请检查IP有效性或联系厂家咨询开启远程adb方式"));
}

TEST_F(UsbPreparationTest, VerifyTakesOnlyAddressesAndAnyCaseOfConnected) {
  // a tool that says "connected" in capitals and lists the address afterwards in the
  // state given by the file "state"
  write_file("tool/linux/adb",
             "#!/bin/sh\necho \"$@\" >> calls.txt\ncase \"$1\" in\n"
             "connect) echo \"CONNECTED TO $2\"; touch connected;;\n"
             "devices) echo 'List of devices attached'; [ -f connected ] && "
             "printf '10.0.0.1:5555\\t%s\\n' \"$(cat state)\";;\nesac\nexit 0\n");
  chmod("tool/linux/adb", 0755);
  auto main = window();
  struct Case {
    std::string typed;
    std::string state;  // of the address once connected
    std::string title;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"10.0.0.1",
       "device",
       "验证成功",
       {"devices", "connect 10.0.0.1:5555", "devices", "disconnect"}},
      // "already connected" is said of an offline terminal too
      {"10.0.0.1", "offline", "验证失败", {"devices", "connect 10.0.0.1:5555", "devices"}},
      {"10.0.0.1", "unauthorized", "验证失败", {"devices", "connect 10.0.0.1:5555", "devices"}},
      {"-s x", "device", "验证失败", {}},
      {"10.0.0 .1", "device", "验证失败", {}},
      {"   ", "device", "验证失败", {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove("calls.txt");
    std::filesystem::remove("connected");
    write_file("state", c.state);
    boxes.clear();
    answers = {c.typed};
    main->_verify_adb();
    ASSERT_EQ(boxes.size(), 2u) << c.typed;
    EXPECT_EQ(boxes[1].title, c.title) << c.typed << " " << c.state;
    EXPECT_EQ(calls(), c.calls) << c.typed << " " << c.state;
  }
  // the tool on Windows ends its lines with CR LF: the address is listed all the same
  fake_adb("List of devices attached\r\n10.0.0.7:5555\tdevice\r\n\r\n");
  std::filesystem::remove("calls.txt");
  boxes.clear();
  answers = {"10.0.0.7"};
  main->_verify_adb();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].title, "验证成功");
  EXPECT_THAT(calls(), ElementsAre("devices"));
}

TEST_F(UsbPreparationTest, ACommandThatHangsCanBeCancelledFromTheDialog) {
  fake_adb("List of devices attached\nSER0001\tdevice\n");
  auto main = window();
  ASSERT_EQ(main->target, "SER0001");
  std::filesystem::remove("calls.txt");
  // from now on every command hangs
  write_file("tool/linux/adb", "#!/bin/sh\necho \"$@\" >> calls.txt\nexec sleep 60\n");
  bool cancel_shown_early = false;
  const auto started = std::chrono::steady_clock::now();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = main->window()->findChild<ProgressDialog*>();
    if (dialog == nullptr || dialog->cancel_button() == nullptr)
      return;
    if (!dialog->cancel_button()->isVisible()) {
      return;
    }
    if (std::chrono::steady_clock::now() - started < 150ms)
      cancel_shown_early = true;
    dialog->cancel_button()->click();
  });
  poll.start(20);
  main->_launch_broadcast_service();
  poll.stop();
  EXPECT_FALSE(cancel_shown_early);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "启动失败");
  EXPECT_EQ(boxes[0].text, "服务广播程序启动失败: 已取消");
  // the plain start after the cancelled foreground start did not run
  EXPECT_EQ(calls(), std::vector<std::string>{"-s SER0001 shell " + FOREGROUND_START});
}

TEST_F(UsbPreparationTest, ButtonsActOnAPressOfThePrimaryButtonOrOfSpace) {
  fake_adb("List of devices attached\n");
  auto main = window();
  QPushButton* verify = button(*main, "远程adb测试");
  ASSERT_NE(verify, nullptr);
  QTest::keyClick(verify, Qt::Key_Enter);
  QTest::mouseClick(verify, Qt::RightButton);
  process_until([] { return false; }, 1s);
  EXPECT_THAT(boxes, IsEmpty());
  QTest::mousePress(verify, Qt::LeftButton);
  process_until([&] { return !boxes.empty(); }, 2s);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "?请输出已配置好的静态IP地址");
  QTest::mouseRelease(verify, Qt::LeftButton);
  // the keyboard: Space on the focused button
  QTest::keyClick(verify, Qt::Key_Space);
  process_until([&] { return boxes.size() == 2; }, 2s);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].title, "?请输出已配置好的静态IP地址");
}

TEST_F(UsbPreparationTest, AnUnreadableCatalogueIsReportedOnTheErrorStream) {
  fake_adb("List of devices attached\nSER0001\tdevice\n");
  setenv("CAMPUS_CATALOGUE_URL", "https://10.77.0.1:9/archive/assets.txt", 1);
  auto main = window();
  std::filesystem::remove("calls.txt");
  QPushButton* install = button(*main, "安装服务广播程序");
  ASSERT_NE(install, nullptr);
  QTest::mousePress(install, Qt::LeftButton);
  const auto text = [&] { return main->log_window()->text_area()->toPlainText().toStdString(); };
  process_until([&] { return text().find("10.77.0.1") != std::string::npos; }, 10s);
  // written to the error stream, which the log window shows, not logged
  EXPECT_THAT(text(), StartsWith("获取发布目录[https://10.77.0.1:9/archive/assets.txt]失败："));
  EXPECT_THAT(text(), Not(HasSubstr(" - ERROR - ")));
  EXPECT_THAT(boxes, IsEmpty());
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_TRUE(main->window()->isEnabled());
  unsetenv("CAMPUS_CATALOGUE_URL");
}

}  // namespace

// The one-step preparation against three new terminals at once, one of which cannot
// remount its system: that row fails with the step's own text, the others are taken from
// the box to the table; a second run finds every step done and changes nothing.
TEST_F(UsbPreparationTest, OneStepPreparesEveryTerminalAndASecondRunChangesNothing) {
  real_adb();
  HttpsServer server;
  serve_broadcast_package(server);
  ChildProcess& two = terminal(2, {"--unannounced", "--cmdb-prefix", "A-"});
  ChildProcess& three =
      terminal(3, {"--unannounced", "--cmdb-prefix", "B-", "--adb-refuse", "remount"});
  ChildProcess& four = terminal(4, {"--unannounced", "--cmdb-prefix", "C-"});
  auto main = open(std::make_shared<DiscoveryUserAgent>());
  main->preparation.usb_return = 20s;
  main->preparation.table_arrival = 20s;
  main->preparation.poll = 100ms;
  // the returns after the reboots are heard from the live list
  main->follow_usb(adb::TrackerSettings{});
  const std::string two_serial = "10.77.0.2:5555", three_serial = "10.77.0.3:5555",
                    four_serial = "10.77.0.4:5555";
  ASSERT_TRUE(process_until([&] {
    return std::set<std::string>(main->target_list.begin(), main->target_list.end()) ==
           std::set<std::string>{two_serial, three_serial, four_serial};
  }));

  // each run's rows by serial number
  const auto run_all = [&] {
    main->prepare_all();
    PreparationWindow* job = main->preparation_window();
    EXPECT_NE(job, nullptr);
    EXPECT_TRUE(process_until([&] { return !job->running(); }, 60s));
    job->refresh_rows();
    std::map<std::string, PreparationRow> rows;
    for (auto& row : job->job().rows())
      rows[row.serial] = row;
    return rows;
  };
  auto first = run_all();
  ASSERT_EQ(first.size(), 3u);
  for (const auto& serial : {two_serial, four_serial}) {
    const auto& row = first[serial];
    EXPECT_EQ(row.step, PreparationStep::done) << row.serial << ": " << row.message;
    EXPECT_THAT(row.skipped, IsEmpty()) << row.serial;
    EXPECT_EQ(row.message, "") << row.serial;
  }
  EXPECT_EQ(first[two_serial].cmdb_id, "A-1");
  EXPECT_EQ(first[two_serial].ip, "10.77.0.2");
  EXPECT_EQ(first[four_serial].cmdb_id, "C-1");
  EXPECT_EQ(first[four_serial].ip, "10.77.0.4");
  EXPECT_EQ(first[three_serial].step, PreparationStep::failed);
  EXPECT_THAT(first[three_serial].message,
              StartsWith("开启adb远程失败: adb remount（ error: closed"));
  EXPECT_EQ(first[three_serial].cmdb_id, "");
  // what the rows say is what the window shows and what the export holds
  PreparationWindow* job = main->preparation_window();
  for (int row = 0; row < 3; ++row) {
    const auto& expected = first[job->table()->item(row, 0)->text().toStdString()];
    EXPECT_EQ(job->table()->item(row, 1)->text().toStdString(),
              preparation_step_text(expected.step));
    EXPECT_EQ(job->table()->item(row, 2)->text().toStdString(), expected.cmdb_id);
    EXPECT_EQ(job->table()->item(row, 3)->text().toStdString(), expected.ip);
  }
  EXPECT_THAT(job->summary()->text().toStdString(), HasSubstr("完成 2，失败 1"));
  ASSERT_TRUE(job->export_csv("prepared.csv"));
  const std::string csv = read_file("prepared.csv");
  EXPECT_THAT(csv, HasSubstr("10.77.0.4:5555,C-1,10.77.0.4,完成,"));
  EXPECT_THAT(csv,
              HasSubstr("10.77.0.3:5555,,,失败,\"开启adb远程失败: adb remount（ error: closed"));
  EXPECT_THAT(log_text(), HasSubstr("ERROR - 开启adb远程失败: adb remount（ "));
  EXPECT_THAT(log_text(), HasSubstr("USB设备[10.77.0.2:5555]：一键准备完成：A-1（10.77.0.2）"));

  auto second = run_all();
  ASSERT_EQ(second.size(), 3u);
  for (const auto& serial : {two_serial, four_serial}) {
    const auto& row = second[serial];
    EXPECT_EQ(row.step, PreparationStep::done) << row.serial << ": " << row.message;
    EXPECT_THAT(row.skipped, ElementsAre(PreparationStep::enabling, PreparationStep::installing,
                                         PreparationStep::starting))
        << row.serial;
    EXPECT_EQ(row.message, "已完成的步骤已跳过：开启远程adb、安装服务广播程序、启动服务广播程序");
  }
  EXPECT_EQ(second[three_serial].step, PreparationStep::failed);
  EXPECT_EQ(second[three_serial].message, first[three_serial].message);

  const auto entries = main->journal()->journal()->entries();
  ASSERT_EQ(entries.size(), 6u);
  std::map<std::string, int> outcomes;
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.operation, "一键准备");
    ++outcomes[entry.outcome];
  }
  EXPECT_EQ(outcomes["成功"], 4);
  EXPECT_EQ(outcomes["失败"], 2);
  main.reset();

  // the terminals: one reboot, one installation and one start each, all in the first run
  for (ChildProcess* sim : {&two, &four}) {
    const auto dump = state(*sim);
    EXPECT_EQ(dump["reboots"], 1);
    EXPECT_TRUE(has(dump["packages"], "net.kestrum.qvbs"));
    EXPECT_EQ(dump["started"].size(), 1u);
    std::size_t installs = 0;
    for (const auto& command : strings(dump["commands"]))
      installs += command.find("install") != std::string::npos;
    EXPECT_EQ(installs, 1u) << dump["commands"].dump();
  }
  const auto failed = state(three);
  EXPECT_EQ(failed["reboots"], 0);
  EXPECT_FALSE(has(failed["packages"], "net.kestrum.qvbs"));
}

// A row another terminal left at this terminal's address (the terminal it replaced) is not
// this one's arrival: the job waits for its own announcement and ends under its CMDB ID.
TEST_F(UsbPreparationTest, OneStepWaitsForThisTerminalsOwnArrival) {
  real_adb();
  HttpsServer server;
  serve_broadcast_package(server);
  terminal(2, {"--unannounced", "--cmdb-prefix", "A1-NEW-", "--id-base", "00000000000e0002"});
  const auto agent = std::make_shared<DiscoveryUserAgent>();
  agent->scan_found(
      DiscoveryServiceInfo(DiscoveryServiceInfo::Fields{"10.77.0.2", 8800, "S1", "A1-OLD", "3.2.1",
                                                        "hik", "00000000000e0999"})
          .found(DiscoveryServiceInfo::FOUND_BY_SCAN));
  auto main = open(agent);
  main->preparation.usb_return = 20s;
  main->preparation.table_arrival = 20s;
  main->preparation.poll = 100ms;
  main->follow_usb(adb::TrackerSettings{});
  ASSERT_TRUE(process_until([&] { return main->target_list.size() == 1; }));
  main->prepare_all();
  PreparationWindow* job = main->preparation_window();
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(process_until([&] { return !job->running(); }, 60s));
  const auto row = job->job().rows().at(0);
  EXPECT_EQ(row.step, PreparationStep::done) << row.message;
  EXPECT_EQ(row.cmdb_id, "A1-NEW-1");
  EXPECT_EQ(row.uuid, "00000000000e0002");
  const auto entries = main->journal()->journal()->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].cmdb_id, "A1-NEW-1") << "journalled under this terminal";
}

// "停止" while terminals wait for their reboot ends them at once ("已停止", journalled);
// closing the program in the middle of a job (what an interrupt does) ends it in order.
TEST_F(UsbPreparationTest, AOneStepJobStopsAtOnce) {
  real_adb();
  for (const bool closing : {false, true}) {
    adb({"disconnect"});
    terminals.clear();
    terminal(2, {"--unannounced", "--reboot-delay", "60"});
    terminal(3, {"--unannounced", "--reboot-delay", "60"});
    auto main = open(std::make_shared<DiscoveryUserAgent>());
    main->preparation.bound = 1;
    main->prepare_all();
    PreparationWindow* job = main->preparation_window();
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(process_until(
        [&] { return job->job().rows()[0].step == PreparationStep::awaiting_usb; }, 20s));
    const auto asked = std::chrono::steady_clock::now();
    if (closing) {
      main.reset();
    } else {
      job->stop();
      ASSERT_TRUE(process_until([&] { return !job->running(); }, 5s));
      job->refresh_rows();
      const auto rows = job->job().rows();
      EXPECT_EQ(rows[0].step, PreparationStep::stopped);
      EXPECT_EQ(rows[0].message, "已停止于：等待USB重新连接");
      EXPECT_EQ(rows[1].step, PreparationStep::cancelled);
      EXPECT_EQ(job->table()->item(0, 1)->text().toStdString(), "已停止");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s) << "closing: " << closing;
    const auto entries = JournalRecorder(ServiceJournal::FILE_NAME).journal()->entries();
    ASSERT_EQ(entries.size(), closing ? 2u : 1u);
    EXPECT_EQ(entries.back().outcome, "已停止");
    main.reset();
  }
}
