// The device window with a scripted operator and the real messaging stack in the
// private network: its layout, its status lines, the maker's suggestion, the seven
// operations with their boxes and log lines, and how it closes.
#include "ui/device_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <asio/ip/udp.hpp>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "lib/frame.h"
#include "lib/sha256.h"
#include "main_window_fixture.h"
#include "support/messaging_stack.h"
#include "ui/journal_window.h"
#include "ui/progress_dialog.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// What the scripted operator was asked, what it answers, and a gate that holds a call
// until the test lets it go.
struct Script {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> calls;
  OperationResult result;
  Manufacturer maker = Manufacturer::Unknown;
  bool hold = false;
  bool held = false;                     // a call is waiting at the gate
  std::vector<OperationProgress> steps;  // what deploy reports, one at a time
  std::size_t acknowledged = 0;          // steps the test has seen shown
  std::thread::id thread;
  std::optional<HealthFacts> facts;          // what a health check reads
  std::optional<Screenshot> screen;          // what a screenshot takes
  std::optional<DiagnosticSummary> bundle;   // what a diagnostic bundle holds
  std::optional<DiagnosticContext> context;  // what the window handed to the bundle

  OperationResult answer(const std::string& call) {
    std::unique_lock guard(lock);
    calls.push_back(call);
    thread = std::this_thread::get_id();
    held = true;
    changed.notify_all();
    changed.wait(guard, [&] { return !hold; });
    held = false;
    return result;
  }
};

class ScriptedOperator : public DeviceOperatorAbstract {
 public:
  explicit ScriptedOperator(std::shared_ptr<Script> script) : _script(std::move(script)) {}

  OperationResult deploy(const std::string& project, const std::string& channel,
                         const std::string& platform) override {
    std::vector<OperationProgress> steps;
    {
      std::lock_guard guard(_script->lock);
      steps = _script->steps;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (progress_handler())
        progress_handler()(steps[i]);
      // the next step only once the dialog has shown this one
      std::unique_lock guard(_script->lock);
      _script->changed.wait(guard, [&] { return _script->acknowledged > i; });
    }
    return _script->answer("deploy " + project + " " + channel + " " + platform);
  }
  OperationResult init(const std::string& cmdb_id, const std::string& school_id,
                       const std::string& pass_code) override {
    return _script->answer("init " + cmdb_id + ";" + school_id + ";" + pass_code);
  }
  OperationResult set_launcher(bool use_system) override {
    return _script->answer(use_system ? "set_launcher system" : "set_launcher campus");
  }
  OperationResult clear_data() override { return _script->answer("clear_data"); }
  OperationResult reboot() override { return _script->answer("reboot"); }
  OperationResult setting() override { return _script->answer("setting"); }
  OperationResult health_check() override {
    _health.reset();
    auto result = _script->answer("health_check");
    if (!result)
      _health = _script->facts;
    return result;
  }
  std::optional<HealthFacts> health() const override { return _health; }
  OperationResult screenshot() override {
    _screen.reset();
    auto result = _script->answer("screenshot");
    std::lock_guard guard(_script->lock);
    if (!result)
      _screen = _script->screen;
    return result;
  }
  std::optional<Screenshot> screen() const override { return _screen; }
  OperationResult export_diagnostics(const DiagnosticContext& context) override {
    _bundle.reset();
    auto result = _script->answer("export_diagnostics");
    std::lock_guard guard(_script->lock);
    _script->context = context;
    if (!result)
      _bundle = _script->bundle;
    return result;
  }
  std::optional<DiagnosticSummary> diagnostics() const override { return _bundle; }
  Manufacturer get_device_manufacturer() override {
    _script->answer("probe");
    std::lock_guard guard(_script->lock);
    return _script->maker;
  }

 private:
  std::shared_ptr<Script> _script;
  std::optional<HealthFacts> _health;
  std::optional<Screenshot> _screen;
  std::optional<DiagnosticSummary> _bundle;
};

// A screen of one colour as a PNG file, as screencap gives it.
Screenshot plain_screen(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGBA8888);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {bytes.toStdString(), static_cast<std::uint32_t>(width),
          static_cast<std::uint32_t>(height)};
}

DiscoveryServiceInfo record(const std::string& cmdb_id = "CMDB-7", int port = 8800) {
  return DiscoveryServiceInfo(DiscoveryServiceInfo::Fields{"10.77.0.2", port, "S0001", cmdb_id,
                                                           "3.2.1", "hik", "00000000000000a7"});
}

class DeviceWindowTest : public MainWindowFixture {
 protected:
  DeviceWindowTest() {
    parent.setWindowTitle("校园设备管理");
    parent.show();
    stack.start_server_thread();
  }

  std::unique_ptr<DeviceWindow> open_window(DiscoveryServiceInfo info = record()) {
    auto window = std::make_unique<DeviceWindow>(&parent, std::move(info), stack.server,
                                                 std::make_unique<ScriptedOperator>(script));
    window->open();
    QCoreApplication::processEvents();
    return window;
  }

  QPushButton* button(const DeviceWindow& window, const QString& text) {
    for (auto* b : window.window->findChildren<QPushButton*>()) {
      if (b->text() == text)
        return b;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
  }

  std::vector<std::pair<std::string, std::string>> status_lines(const DeviceWindow& window) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (QLabel* label : window.device_status_labels) {
      lines.emplace_back(label->text().toStdString(),
                         label->palette().color(QPalette::WindowText).name().toStdString());
    }
    return lines;
  }

  MessagingStack stack;
  QWidget parent;
  std::shared_ptr<Script> script = std::make_shared<Script>();
};

TEST_F(DeviceWindowTest, LayoutTextsAndOrder) {
  script->maker = Manufacturer::Hik;
  const LogMark mark;
  const auto w = open_window();
  QWidget* window = w->window;
  EXPECT_EQ(window->windowTitle().toStdString(), "设备管理");
  EXPECT_EQ(window->size(), QSize(1000, 800));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_TRUE(window->isWindow());
  EXPECT_EQ(window->parentWidget(), &parent);
  EXPECT_FALSE(parent.isVisible()) << "the main window steps back";
  EXPECT_THAT(mark.lines(), Contains("INFO - 进入设备[" + record().text() + "]的管理页"));

  std::vector<std::string> titles;
  int last_top = -1;
  for (auto* frame : window->findChildren<QGroupBox*>()) {
    titles.push_back(frame->title().toStdString());
    EXPECT_GT(frame->geometry().top(), last_top) << frame->title().toStdString();
    last_top = frame->geometry().top();
  }
  EXPECT_THAT(titles,
              ElementsAre("设备信息", "状态信息", "部署", "初始化", "Launcher设置", "设备操作"));
  std::vector<std::string> labels;
  for (auto* label : window->findChildren<QLabel*>())
    labels.push_back(label->text().toStdString());
  EXPECT_THAT(labels,
              Contains("校园软件版本：3.2.1   已配置学校ID：S0001     已配置CMDB ID：CMDB-7"));
  EXPECT_THAT(labels,
              Contains("设备IP：10.77.0.2:8800    设备硬件：hik    UUID：00000000000000a7"));
  EXPECT_THAT(labels, Contains("若学校存在CDN服务器，则仅填写CMDB ID；否则均需填写"));
  EXPECT_THAT(labels, Contains("清除已部署的Qovan相关校园软件数据，清除后需重新初始化"));

  auto items = [](QComboBox* box) {
    std::vector<std::string> texts;
    for (int i = 0; i < box->count(); ++i)
      texts.push_back(box->itemText(i).toStdString());
    return texts;
  };
  EXPECT_THAT(items(w->project_box()), ElementsAre("Plavet", "Gorrin", "Tessil-A", "Tessil-B"));
  EXPECT_THAT(items(w->channel_box()),
              ElementsAre("Aurelan", "Belvo", "Corvane", "Dalmet", "Belvo-West", "Eskrel"));
  EXPECT_THAT(items(w->platform_box()), ElementsAre("通用RK", "海康威视", "誉鼎"));
  for (const char* text : {"刷新", "部署", "初始化", "设置QovanLauncher", "恢复系统Launcher",
                           "清除APP数据", "重启设备", "进入系统设置"}) {
    QPushButton* b = button(*w, QString::fromUtf8(text));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->focusPolicy(), Qt::StrongFocus) << text << ": reached with Tab too";
  }
  // every input has a name a screen reader reads
  EXPECT_EQ(w->cmdb_id_input->accessibleName().toStdString(), "CMDB ID");
  EXPECT_EQ(w->pass_code_input->echoMode(), QLineEdit::Password);
  for (auto* box : window->findChildren<QComboBox*>())
    EXPECT_FALSE(box->accessibleName().isEmpty());
}

// Every frame is on the screen, painted with its contents, as soon as the window is built:
// none waits for a deferred show of its own.
TEST_F(DeviceWindowTest, EveryFrameIsPaintedWithItsContentsOnceBuilt) {
  const auto w = std::make_unique<DeviceWindow>(&parent, record(), stack.server,
                                                std::make_unique<ScriptedOperator>(script));
  QGroupBox* info = nullptr;
  for (auto* frame : w->window->findChildren<QGroupBox*>()) {
    EXPECT_TRUE(frame->isVisible()) << frame->title().toStdString();
    if (frame->title() == "设备信息")
      info = frame;
  }
  ASSERT_NE(info, nullptr);
  const auto labels = info->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  for (auto* label : labels)
    EXPECT_TRUE(label->isVisible()) << label->text().toStdString();
  // what it draws: its texts' dark pixels on the frame's light ground
  const QImage drawn =
      w->window
          ->grab(info->geometry().translated(info->parentWidget()->mapTo(w->window, QPoint(0, 0))))
          .toImage();
  int dark = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x)
      dark += qGray(drawn.pixel(x, y)) < 96;
  }
  EXPECT_GT(dark, 200) << "the section's texts are painted";
}

// On a laptop's 1366 × 768 screen (the test's own run with CAMPUS_TEST_SCREEN) the window
// fits the screen and its content scrolls: every control is reached, with Tab too, and
// the one that takes the focus comes into sight.
TEST_F(DeviceWindowTest, OnALaptopScreenItFitsAndEveryControlIsReached) {
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  if (room.height() >= 900)
    GTEST_SKIP() << "a desktop's screen: the laptop's run is device_window_laptop_test";
  const auto w = open_window();
  QWidget* window = w->window;
  EXPECT_LE(window->height() + 48, room.height()) << "the window fits the screen";
  EXPECT_GE(window->frameGeometry().top(), room.top());
  auto* scroll = window->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the content scrolls";
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0)
      << "its width where there is room, with the scroll bar beside the page";
  for (const char* text : {"进入系统设置", "健康检查", "导出诊断包", "服务记录", "部署"}) {
    QPushButton* b = button(*w, QString::fromUtf8(text));
    ASSERT_NE(b, nullptr) << text;
    // in the focus chain: Tab gets there
    bool chained = false;
    for (QWidget* next = window->nextInFocusChain(); next != window && !chained;
         next = next->nextInFocusChain())
      chained = next == b;
    EXPECT_TRUE(chained) << text;
    b->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const QRect shown(b->mapTo(scroll->viewport(), QPoint(0, 0)), b->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << text << " in sight when focused";
  }
}

TEST_F(DeviceWindowTest, StatusFrameOnlyForAUsableCmdbId) {
  for (const std::string cmdb : {"NA", ""}) {
    SCOPED_TRACE("cmdb_id '" + cmdb + "'");
    const auto w = open_window(record(cmdb));
    EXPECT_FALSE(w->status_frame->isVisible());
    QGroupBox* info = nullptr;
    QGroupBox* deploy = nullptr;
    for (auto* frame : w->window->findChildren<QGroupBox*>()) {
      if (frame->title() == "设备信息")
        info = frame;
      if (frame->title() == "部署")
        deploy = frame;
    }
    ASSERT_TRUE(info && deploy);
    EXPECT_LT(deploy->geometry().top() - info->geometry().bottom(), 40)
        << "the deploy frame moves up under the info frame";
    // no queries; the refresh guards itself
    w->_update_device_status();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "无效设备");
    EXPECT_EQ(boxes[0].text, "当前设备未正确配置，无法获取设备的CMDB ID，请正确配置后重新刷新");
    boxes.clear();
  }
}

TEST_F(DeviceWindowTest, CredentialInputsFollowTheProjectAndKeepTheirTexts) {
  const auto w = open_window();
  auto shown = [&] {
    return std::vector<bool>{w->school_id_label->isVisible(), w->school_id_input->isVisible(),
                             w->pass_code_label->isVisible(), w->pass_code_input->isVisible()};
  };
  EXPECT_THAT(shown(), ElementsAre(false, false, false, false));
  w->project_box()->setCurrentText("Tessil-A");
  EXPECT_THAT(shown(), ElementsAre(true, true, true, true));
  EXPECT_EQ(w->project, "Tessil-A");
  QCoreApplication::processEvents();
  // after the CMDB ID input, to the left of the button, in this order
  EXPECT_LT(w->cmdb_id_input->geometry().right(), w->school_id_label->geometry().left());
  EXPECT_LT(w->school_id_input->geometry().right(), w->pass_code_label->geometry().left());
  EXPECT_LT(w->pass_code_input->geometry().right(), button(*w, "初始化")->geometry().left());
  w->cmdb_id_input->setText("CMDB-7");
  w->school_id_input->setText("4401");
  w->pass_code_input->setText("p@ss");
  w->project_box()->setCurrentText("Tessil-B");
  EXPECT_THAT(shown(), ElementsAre(true, true, true, true));
  w->project_box()->setCurrentText("Plavet");
  EXPECT_THAT(shown(), ElementsAre(false, false, false, false));
  w->_init();
  EXPECT_THAT(script->calls, ElementsAre("probe", "init CMDB-7;4401;p@ss"))
      << "hidden inputs keep their texts and still go to the initialisation";
}

TEST_F(DeviceWindowTest, StatusLinesFromTheTerminalAndTheRefresh) {
  // the terminal's end of the command channel (on a port of its own: the workstation's
  // transport holds 8800 on every address): the queries arrive here
  asio::io_context io;
  asio::ip::udp::socket terminal(io, {asio::ip::make_address("10.77.0.2"), 8801});
  auto next_query = [&]() -> std::string {
    std::vector<std::uint8_t> buffer(2048);
    terminal.non_blocking(false);
    const std::size_t n = terminal.receive(asio::buffer(buffer));
    return std::string(buffer.begin() + 34, buffer.begin() + static_cast<long>(n));
  };
  const LogMark mark;
  const auto w = open_window(record("CMDB-7", 8801));
  EXPECT_THAT(next_query(), HasSubstr(R"("args": {"type": "1"})"));
  EXPECT_THAT(next_query(), HasSubstr(R"("args": {"type": "2"})"));
  EXPECT_THAT(mark.lines(), Contains("INFO - 发送命令: ServiceMessageQueryStatus: {'type': '1'}"));

  // answers come on the server thread; the lines appear in order of arrival
  auto result = [](Json code, std::optional<std::string> reason) {
    std::vector<std::pair<std::string, Json>> named{{"code", std::move(code)}};
    if (reason)
      named.emplace_back("reason", *reason);
    return std::make_shared<ServiceMessageResult>("CMDB-7", named);
  };
  std::thread server_side([&] {
    w->service_message_dispatch(*result("0", "HTTP OK"));
    w->service_message_dispatch(*result("1", "RabbitMQ未连接"));
    w->service_message_dispatch(*result(0, "numeric code"));
    w->service_message_dispatch(*result("0", std::nullopt));
    w->service_message_dispatch(ServiceMessageQueryStatus("CMDB-7", {{"type", "1"}}));
  });
  server_side.join();
  ASSERT_TRUE(process_until([&] { return w->device_status_labels.size() >= 3; }));
  QCoreApplication::processEvents();
  const std::string green = QColor("green").name().toStdString();
  const std::string red = QColor("red").name().toStdString();
  EXPECT_THAT(status_lines(*w), ElementsAre(std::pair{std::string("HTTP OK"), green},
                                            std::pair{std::string("RabbitMQ未连接"), red},
                                            std::pair{std::string("numeric code"), red}));

  // "刷新" removes the lines and asks again; the answers to it show
  QTest::mousePress(button(*w, "刷新"), Qt::LeftButton);
  ASSERT_TRUE(process_until([&] { return w->device_status_labels.empty(); }));
  EXPECT_THAT(next_query(), HasSubstr(R"("type": "1")"));
  EXPECT_THAT(next_query(), HasSubstr(R"("type": "2")"));
  w->service_message_dispatch(*result("0", "second"));
  EXPECT_THAT(status_lines(*w), ElementsAre(std::pair{std::string("second"), green}));
}

TEST_F(DeviceWindowTest, MakerSuggestion) {
  struct Case {
    Manufacturer maker;
    std::string hint;
    std::string platform;
  };
  const Case cases[] = {
      {Manufacturer::Hik, "检测到当前设备厂家为海康威视，建议设备类型选择 [海康威视]", "海康威视"},
      {Manufacturer::DaHua, "检测到当前设备厂家为大华，建议设备类型选择 [通用RK]", "通用RK"},
      {Manufacturer::ChuWo, "检测到当前设备厂家为触沃，建议设备类型选择 [通用RK]", "通用RK"},
      {Manufacturer::Unknown, "无法检测当前设备厂家，请根据实际情况选择设备类型", "通用RK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.maker)));
    script->maker = c.maker;
    const auto w = open_window();
    EXPECT_EQ(w->manufacturer_text, c.hint);
    EXPECT_EQ(w->manufacturer_label()->text().toStdString(), c.hint);
    EXPECT_EQ(w->manufacturer_label()->palette().color(QPalette::WindowText), QColor("red"));
    EXPECT_EQ(w->platform_box()->currentText().toStdString(), c.platform);
    EXPECT_EQ(w->platform, c.platform);
  }
}

TEST_F(DeviceWindowTest, ProbeRunsOffTheInterfaceThreadWithItsHint) {
  script->hold = true;
  std::unique_ptr<DeviceWindow> w;
  std::string hint_during;
  bool modal_during = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // the constructor waits for the probe in the progress dialog's loop
    std::lock_guard guard(script->lock);
    if (!script->held || !script->hold)
      return;
    QWidget* modal = QApplication::activeModalWidget();
    modal_during = modal != nullptr && modal->windowModality() == Qt::ApplicationModal;
    for (auto* widget : QApplication::allWidgets()) {
      if (auto* l = qobject_cast<QLabel*>(widget); l && l->objectName() == "manufacturer_hint")
        hint_during = l->text().toStdString();
    }
    script->hold = false;
    script->changed.notify_all();
  });
  poll.start(5);
  w = open_window();
  EXPECT_EQ(hint_during, "正在检测设备厂家…");
  EXPECT_TRUE(modal_during);
  EXPECT_NE(script->thread, std::this_thread::get_id());
}

struct OperationCase {
  const char* button;
  const char* call;
  const char* failure_log;
  const char* failure_title;
  const char* success_log;
  const char* success_title;  // nullptr: the reboot closes the window
  const char* success_text;
};

const OperationCase OPERATIONS[] = {
    {"部署", "deploy plavet kestrum rk", "部署失败：[{}[", "部署失败", "部署成功", "部署成功",
     "已成功部署软件，请在设备上进一步查看"},
    {"初始化", "init CMDB-7;;Zq8-secret", "初始化APP失败：[{}]", "初始化失败", "初始化成功",
     "初始化成功", "已成功初始化软件，请在设备上进一步查看"},
    {"设置QovanLauncher", "set_launcher campus", "设置QovanLauncher失败：[{}]",
     "设置QovanLauncher失败", "设置QovanLauncher成功", "设置QovanLauncher成功",
     "已成功将QovanLauncher设置为设备默认Launcher，请在设备上进一步查看"},
    {"恢复系统Launcher", "set_launcher system", "恢复系统Launcher失败：[{}]",
     "恢复系统Launcher失败", "恢复系统Launcher成功", "恢复系统Launcher成功",
     "已成功将系统Launcher设置为设备默认Launcher，请在设备上进一步查看"},
    {"清除APP数据", "clear_data", "清空数据失败：[{}]", "清除数据失败", "清空数据成功",
     "清除数据成功", "已成功将软件数据清除，请在设备上进一步查看并重新进行初始化"},
    {"重启设备", "reboot", "重启设备失败：[{}]", "重启失败", "重启设备成功", nullptr, nullptr},
    {"进入系统设置", "setting", "启动系统设置页失败：[{}]", "启动设置页失败", "启动系统设置页成功",
     "启动设置页成功", "已成功进入系统设置页，请在设备上进一步查看"},
};

std::string filled(const char* pattern, const std::string& value) {
  std::string text = pattern;
  return text.replace(text.find("{}"), 2, value);
}

TEST_F(DeviceWindowTest, OperationsWithTheirBoxesAndLogLines) {
  const TempDir journal_dir;
  const auto journal = std::make_shared<JournalRecorder>(journal_dir / ServiceJournal::FILE_NAME);
  for (const auto& c : OPERATIONS) {
    for (const bool fails : {true, false}) {
      SCOPED_TRACE(std::string(c.button) + (fails ? " failing" : " succeeding"));
      script->calls.clear();
      script->result =
          fails ? OperationResult("连接超时，请检查设备远程adb是否可用") : std::nullopt;
      boxes.clear();
      parent.show();
      const auto w = open_window();
      w->cmdb_id_input->setText("CMDB-7");
      w->pass_code_input->setText("Zq8-secret");
      w->journal = journal;
      const LogMark mark;
      // a press of the primary button or of Space (the button focused), nothing else,
      // starts the operation
      QPushButton* b = button(*w, QString::fromUtf8(c.button));
      QTest::mousePress(b, Qt::RightButton);
      QTest::mouseRelease(b, Qt::RightButton);
      QTest::keyClick(b, Qt::Key_Enter);
      QCoreApplication::processEvents();
      EXPECT_THAT(script->calls, ElementsAre("probe"));
      if (fails)
        QTest::mousePress(b, Qt::LeftButton);
      else
        QTest::keyClick(b, Qt::Key_Space);
      ASSERT_TRUE(process_until([&] { return !boxes.empty(); }));
      EXPECT_THAT(script->calls, ElementsAre("probe", c.call));
      EXPECT_NE(script->thread, std::this_thread::get_id()) << "off the interface thread";
      ASSERT_EQ(boxes.size(), 1u);
      // the journal's account of it
      const auto entries = journal->journal()->entries();
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries.back().operation, c.button);
      EXPECT_EQ(entries.back().uuid, record().uuid());
      EXPECT_EQ(entries.back().ip, record().ip());
      EXPECT_EQ(entries.back().outcome, fails ? "失败" : "成功");
      EXPECT_EQ(entries.back().message, fails ? "连接超时，请检查设备远程adb是否可用"
                                        : c.success_text != nullptr ? c.success_text
                                                                    : c.success_log);
      if (std::string(c.button) == "部署") {
        EXPECT_EQ(entries.back().parameters,
                  R"({"project":"plavet","channel":"kestrum","platform":"rk"})");
      } else if (std::string(c.button) == "初始化") {
        EXPECT_EQ(entries.back().parameters,
                  R"({"cmdb_id":"CMDB-7","school_id":"","pass_code":"******"})");
      } else {
        EXPECT_EQ(entries.back().parameters, "{}");
      }
      if (fails) {
        EXPECT_EQ(boxes[0].kind, MessagePresenter::Kind::error);
        EXPECT_EQ(boxes[0].title, c.failure_title);
        EXPECT_EQ(boxes[0].text, "连接超时，请检查设备远程adb是否可用");
        EXPECT_THAT(
            mark.lines(),
            Contains("ERROR - " + filled(c.failure_log, "连接超时，请检查设备远程adb是否可用")));
        EXPECT_TRUE(w->is_open()) << "the window stays usable";
      } else if (c.success_title != nullptr) {
        EXPECT_EQ(boxes[0].kind, MessagePresenter::Kind::information);
        EXPECT_EQ(boxes[0].title, c.success_title);
        EXPECT_EQ(boxes[0].text, c.success_text);
        EXPECT_THAT(mark.lines(), Contains(std::string("INFO - ") + c.success_log));
      } else {
        // the reboot: the notice, then the window goes and the main window is back
        EXPECT_EQ(boxes[0].title, "提醒");
        EXPECT_EQ(boxes[0].text, "远程服务已断开");
        // (the window's own status queries come back to this workstation in the private
        // network: their arrival lines are not the operation's)
        auto lines = mark.lines();
        std::erase_if(lines, [](const std::string& line) {
          return line.rfind("INFO - receive message", 0) == 0;
        });
        EXPECT_THAT(lines, ElementsAre(std::string("INFO - ") + c.success_log,
                                       "INFO - 设备[" + record().text() + "]的远程服务已断开"));
        ASSERT_TRUE(settle_until([&] { return w->window == nullptr; }));
        EXPECT_TRUE(parent.isVisible());
      }
    }
  }
}

// "健康检查": the facts in a box, to whoever shows them (the table) and into the journal;
// a failure is a box of its own and hands nothing on.
TEST_F(DeviceWindowTest, AHealthCheckShowsTheFactsAndHandsThemOn) {
  const TempDir journal_dir;
  const auto journal = std::make_shared<JournalRecorder>(journal_dir / ServiceJournal::FILE_NAME);
  HealthFacts facts;
  facts.read_at = "2026-12-17 10:00:00";
  facts.home = HomeActivity{"com.android.launcher3/.Launcher"};
  facts.apps["zor.azevi.plavet"] = {90, "1.0.90"};
  facts.uptime = std::chrono::hours(5);
  script->facts = facts;
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "succeeding");
    script->result = fails ? OperationResult("连接超时，请检查设备远程adb是否可用") : std::nullopt;
    boxes.clear();
    const auto w = open_window();
    w->journal = journal;
    std::vector<HealthFacts> handed;
    w->on_health = [&](const HealthFacts& read) { handed.push_back(read); };
    const LogMark mark;
    QTest::mousePress(button(*w, QStringLiteral("健康检查")), Qt::LeftButton);
    ASSERT_TRUE(process_until([&] { return !boxes.empty(); }));
    const auto entry = journal->journal()->entries().back();
    EXPECT_EQ(entry.operation, "健康检查");
    if (fails) {
      EXPECT_EQ(boxes[0].kind, MessagePresenter::Kind::error);
      EXPECT_EQ(boxes[0].title, "健康检查失败");
      EXPECT_TRUE(handed.empty());
      EXPECT_EQ(entry.outcome, "失败");
      continue;
    }
    EXPECT_EQ(boxes[0].kind, MessagePresenter::Kind::information);
    EXPECT_EQ(boxes[0].title, "健康检查完成");
    EXPECT_EQ(boxes[0].text,
              "读取于2026-12-17 10:00:00\n桌面：com.android.launcher3/.Launcher\n"
              "应用：zor.azevi.plavet 1.0.90(90)\n运行时长：5小时0分");
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].apps.at("zor.azevi.plavet").version_code, 90);
    EXPECT_EQ(nlohmann::json::parse(entry.parameters)["home"], "com.android.launcher3/.Launcher");
    EXPECT_THAT(mark.lines(), Contains(HasSubstr("INFO - 设备[CMDB-7/10.77.0.2]：桌面：")));
  }
}

TEST_F(DeviceWindowTest, AScreenshotOpensItsWindowThatSavesAndTakesItAgain) {
  const auto& working = work;
  const auto journal = std::make_shared<JournalRecorder>(working / ServiceJournal::FILE_NAME);
  script->screen = plain_screen(640, 360, QColor(200, 30, 30));
  const auto w = open_window();
  w->journal = journal;
  QTest::mousePress(button(*w, QStringLiteral("截屏")), Qt::LeftButton);
  ASSERT_TRUE(process_until([&] { return w->screenshot_window() != nullptr; }));
  ScreenshotWindow* view = w->screenshot_window();
  EXPECT_TRUE(boxes.empty()) << "the picture is the answer";
  EXPECT_TRUE(view->isVisible());
  EXPECT_EQ(view->windowTitle().toStdString(), "截屏 - CMDB-7（10.77.0.2）");
  EXPECT_EQ(view->image().size(), QSize(640, 360));
  EXPECT_EQ(view->image().pixelColor(320, 180), QColor(200, 30, 30));
  EXPECT_THAT(view->info_label()->text().toStdString(), HasSubstr("640×360，截取于"));
  auto entry = journal->journal()->entries().back();
  EXPECT_EQ(entry.operation, "截屏");
  EXPECT_EQ(entry.outcome, "成功");
  const auto parameters = nlohmann::json::parse(entry.parameters);
  EXPECT_EQ(parameters["width"], "640");
  EXPECT_EQ(parameters["sha256"], sha256_hex(script->screen->png));

  // saved once, under the terminal's name, whatever the presses
  const LogMark mark;
  QTest::mousePress(view->save_button(), Qt::LeftButton);
  ASSERT_TRUE(process_until([&] { return boxes.size() == 1; }));
  QTest::mousePress(view->save_button(), Qt::LeftButton);
  ASSERT_TRUE(process_until([&] { return boxes.size() == 2; }));
  const auto saved = files_in(working / SCREENSHOT_FOLDER);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_THAT(saved[0], ::testing::StartsWith("CMDB-7_"));
  EXPECT_EQ(read_file(working / SCREENSHOT_FOLDER / saved[0]), script->screen->png);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "截屏已保存");
  EXPECT_THAT(boxes[0].text, HasSubstr(saved[0]));
  EXPECT_THAT(mark.lines(), Contains(HasSubstr("INFO - 截屏已保存：screenshots/" + saved[0])));
  EXPECT_THAT(view->info_label()->text().toStdString(), HasSubstr("已保存到"));

  // "刷新" takes it again into the same window
  script->screen = plain_screen(1280, 720, QColor(20, 160, 40));
  QTest::mousePress(view->refresh_button(), Qt::LeftButton);
  ASSERT_TRUE(process_until([&] { return view->image().width() == 1280; }));
  EXPECT_EQ(w->screenshot_window(), view);
  EXPECT_EQ(view->image().pixelColor(10, 10), QColor(20, 160, 40));
  EXPECT_THAT(view->info_label()->text().toStdString(), Not(HasSubstr("已保存到")));

  // a failure is a box, and the window keeps the last picture
  boxes.clear();
  script->result = "操作异常: 终端命令的输出超过48 MiB，已中止";
  QTest::mousePress(view->refresh_button(), Qt::LeftButton);
  ASSERT_TRUE(process_until([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes[0].kind, MessagePresenter::Kind::error);
  EXPECT_EQ(boxes[0].title, "截屏失败");
  EXPECT_EQ(boxes[0].text, *script->result);
  EXPECT_THAT(mark.lines(), Contains("ERROR - 截屏失败：[" + *script->result + "]"));
  EXPECT_EQ(view->image().width(), 1280);
  EXPECT_EQ(journal->journal()->entries().back().outcome, "失败");
}

TEST_F(DeviceWindowTest, ABundleIsExportedWithTheTerminalsJournalAndLogLines) {
  const auto journal = std::make_shared<JournalRecorder>(work / ServiceJournal::FILE_NAME);
  journal->record(outcome_entry(operation_texts::reboot, "00000000000000a7", "CMDB-7", "10.77.0.2",
                                "{}", std::string("连接超时")));
  journal->record(outcome_entry(operation_texts::reboot, "00000000000000b8", "CMDB-8", "10.77.0.3",
                                "{}", std::nullopt));
  DiagnosticSummary bundle;
  bundle.file = "diagnostics/CMDB-7_20261217-100000.zip";
  bundle.bytes = 300 * 1024;
  bundle.missing = {"screen.png：终端命令的输出超过48 MiB，已中止"};
  script->bundle = bundle;
  const auto w = open_window();
  w->journal = journal;
  logger.info("设备[CMDB-7/10.77.0.2]：示例");
  QTest::mousePress(button(*w, QStringLiteral("导出诊断包")), Qt::LeftButton);
  ASSERT_TRUE(process_until([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes[0].title, "导出诊断包完成");
  EXPECT_EQ(boxes[0].text,
            "已保存到" + std::filesystem::absolute(bundle.file).string() +
                "（300 KB）\n未能收集：\nscreen.png：终端命令的输出超过48 MiB，已中止");
  ASSERT_TRUE(script->context);
  EXPECT_EQ(script->context->name, "CMDB-7");
  EXPECT_EQ(script->context->journal_entries, 1u) << "this terminal's entries only";
  EXPECT_THAT(script->context->tool_log, Contains(HasSubstr("设备[CMDB-7/10.77.0.2]：示例")));
  const auto entry = journal->journal()->entries().back();
  EXPECT_EQ(entry.operation, "导出诊断包");
  EXPECT_EQ(nlohmann::json::parse(entry.parameters)["file"], bundle.file.string());
}

// "服务记录": this terminal's entries from everyone who worked on it, where the journal
// is shared; this workstation's and the others' alike, no other terminal's.
TEST_F(DeviceWindowTest, ItsJournalShowsEveryTechniciansEntries) {
  const auto journal = std::make_shared<JournalRecorder>(work / ServiceJournal::FILE_NAME);
  journal->set_author("王老师", "ws-wang");
  journal->record(outcome_entry(operation_texts::reboot, "00000000000000a7", "CMDB-7", "10.77.0.2",
                                "{}", std::nullopt));
  std::vector<JournalEntry> theirs;
  for (const char* uuid : {"00000000000000a7", "00000000000000b8"}) {
    JournalEntry entry =
        outcome_entry(operation_texts::deploy, uuid, "C", "10.77.0.9", "{}", std::nullopt);
    entry.uid = std::string(31, 'e') + uuid[15];
    entry.time = "2026-12-11 08:00:00";
    entry.technician = "李老师";
    entry.workstation = "ws-li";
    theirs.push_back(entry);
  }
  journal->journal()->add_shared(theirs);
  const auto w = open_window();
  w->journal = journal;
  w->journal_shared = true;
  QTest::mousePress(button(*w, QStringLiteral("服务记录")), Qt::LeftButton);
  ASSERT_TRUE(process_until([&] { return w->journal_window() != nullptr; }));
  JournalWindow& shown = *w->journal_window();
  EXPECT_TRUE(shown.window()->isVisible());
  EXPECT_EQ(shown.filter_box()->text().toStdString(), "00000000000000a7");
  EXPECT_TRUE(shown.everyone_box()->isChecked());
  const QAbstractItemModel& rows = *shown.table()->model();
  ASSERT_EQ(rows.rowCount(), 2);
  std::set<std::string> who;
  for (int row = 0; row < 2; ++row) {
    who.insert(rows.index(row, 7).data().toString().toStdString());
    EXPECT_EQ(rows.index(row, 1).data().toString().toStdString(), "00000000000000a7");
  }
  EXPECT_EQ(who, (std::set<std::string>{"王老师", "李老师"}));
}

TEST_F(DeviceWindowTest, DeployShowsItsSteps) {
  script->steps = {
      {OperationProgress::Step::download, "launcher-rk", 3 * 1024 * 1024, 20 * 1024 * 1024},
      {OperationProgress::Step::push, "launcher.apk", 10 * 1024 * 1024, 20 * 1024 * 1024},
      {OperationProgress::Step::install, "launcher.apk", 0, 0},
      {OperationProgress::Step::launcher, "", 0, 0},
  };
  const auto w = open_window();
  std::vector<std::string> shown;
  std::vector<int> bars;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<ProgressDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr)
      return;
    const std::string text = dialog->text_label()->text().toStdString();
    if (!shown.empty() && shown.back() == text)
      return;
    if (text.rfind("正在部署", 0) == 0)
      return;  // the dialog's first text, before any step
    shown.push_back(text);
    bars.push_back(dialog->bar()->maximum() == 0 ? -1 : dialog->bar()->value());
    // the window cannot be closed under the operation
    w->window->close();
    std::lock_guard guard(script->lock);
    ++script->acknowledged;
    script->changed.notify_all();
  });
  poll.start(5);
  w->_deploy();
  poll.stop();
  EXPECT_THAT(shown, ElementsAre("正在下载安装包[launcher-rk]：3.0 MiB / 20.0 MiB",
                                 "正在推送[launcher.apk]到设备：10.0 MiB / 20.0 MiB",
                                 "正在安装[launcher.apk]…", "正在设置QovanLauncher…"));
  EXPECT_THAT(bars, ElementsAre(150, 500, -1, -1));
  EXPECT_TRUE(w->is_open());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "部署成功");
}

TEST_F(DeviceWindowTest, CloseDuringAnOperationWaitsForItsBox) {
  const auto w = open_window();
  script->hold = true;
  QTimer::singleShot(0, [&] {
    {
      std::unique_lock guard(script->lock);
      script->changed.wait(guard, [&] { return script->held; });
    }
    // the terminal leaves while the operation runs
    w->close();
    EXPECT_TRUE(w->is_open());
    EXPECT_THAT(boxes, IsEmpty());
    std::lock_guard guard(script->lock);
    script->hold = false;
    script->changed.notify_all();
  });
  w->_clear_data();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "清除数据成功") << "the operation's outcome comes first";
  EXPECT_EQ(boxes[1].title, "提醒");
  ASSERT_TRUE(settle_until([&] { return w->window == nullptr; }));
  EXPECT_TRUE(parent.isVisible());
  w->close();  // a further request does nothing
  EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(DeviceWindowTest, ClosingByTheWindowManagerShowsNoNoticeAndDetaches) {
  const auto w = open_window();
  EXPECT_FALSE(parent.isVisible());
  w->window->close();
  ASSERT_TRUE(settle_until([&] { return w->window == nullptr; }));
  EXPECT_TRUE(parent.isVisible());
  EXPECT_THAT(boxes, IsEmpty());
  // detached: a later answer shows nowhere and harms nothing; the peer stays registered
  w->service_message_dispatch(ServiceMessageResult("CMDB-7", {{"code", "0"}, {"reason", "late"}}));
  QCoreApplication::processEvents();
  EXPECT_TRUE(w->device_status_labels.empty());
  EXPECT_TRUE(stack.service_transport->get_service("00000000000000a7").has_value());
}

}  // namespace
