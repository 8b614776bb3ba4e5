// The device operator and the maker probe against scripted terminals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "lib/error_text.h"
#include "lib/shell_device_operator.h"
#include "support/process_log.h"
#include "support/scripted_terminal.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const OperatorTimeouts FAST{300ms, 300ms, 300ms, 100ms};
// what the system says when nobody listens (localised on Windows)
const std::string REFUSED = error_text(asio::error::connection_refused);

std::string grep(const std::string& text, const std::string& pattern) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.find(pattern) != std::string::npos)
      out += line + "\n";
  }
  return out;
}

// A terminal's shell as far as the probe and the simple scripts use it.
struct FakeShell {
  FakeShell() = default;
  FakeShell(std::string properties, std::string packages, std::string build_host)
      : properties(std::move(properties)),
        packages(std::move(packages)),
        build_host(std::move(build_host)) {}

  std::string properties;  // full getprop listing
  std::string packages;    // pm list packages
  std::string build_host;
  int answers_before_silence = -1;
  std::mutex lock;
  std::vector<std::string> commands;

  std::optional<std::string> answer(const std::string& command) {
    std::lock_guard guard(lock);
    if (answers_before_silence == 0)
      return std::nullopt;
    if (answers_before_silence > 0)
      --answers_before_silence;
    commands.push_back(command);
    if (command.rfind("getprop | grep ", 0) == 0)
      return grep(properties, command.substr(15));
    if (command.rfind("pm list packages | grep ", 0) == 0)
      return grep(packages, command.substr(24));
    if (command == "getprop ro.build.host | grep ys")
      return grep(build_host + "\n", "ys");
    if (command == "am start -a android.settings.SETTINGS")
      return std::string("Starting: Intent { act=android.settings.SETTINGS }\n");
    return std::string();
  }
};

class DeviceOperatorTest : public ::testing::Test {
 protected:
  DeviceOperatorTest() { process_log_path(); }
};

TEST_F(DeviceOperatorTest, ProbePrecedenceAndPlainSubstrings) {
  struct Case {
    const char* properties;
    const char* packages;
    const char* build_host;
    Manufacturer expected;
  };
  const Case cases[] = {
      {"[ro.product.brand]: [hikvision]\n", "package:com.android.settings\n", "builder",
       Manufacturer::Hik},
      {"[ro.a]: [hik]\n[ro.b]: [dahua]\n", "", "builder", Manufacturer::DaHua},
      {"[ro.a]: [hik]\n", "package:com.adtv.launcher\n", "builder", Manufacturer::ChuWo},
      {"[ro.a]: [dahua]\n", "", "ys-build-07", Manufacturer::ChuWo},
      {"[ro.product.brand]: [Hikvision]\n", "", "builder", Manufacturer::Unknown},
      {"[ro.a]: [x]\n", "", "builder", Manufacturer::Unknown},
  };
  for (const auto& c : cases) {
    FakeShell shell{c.properties, c.packages, c.build_host};
    adb::ScriptedTerminal terminal([&](adb::Device& d) {
      adb::serve_shell(d, [&](const std::string& cmd) { return shell.answer(cmd); });
    });
    const LogMark mark;
    EXPECT_EQ(ShellDeviceOperator("10.77.0.1", FAST).get_device_manufacturer(), c.expected)
        << c.properties << c.build_host;
    EXPECT_THAT(shell.commands,
                ElementsAre("getprop | grep hik", "getprop | grep dahua",
                            "pm list packages | grep adtv", "getprop ro.build.host | grep ys"));
    EXPECT_TRUE(mark.lines().empty());
    EXPECT_EQ(terminal.connections, 1);
  }
}

TEST_F(DeviceOperatorTest, ProbeThatLosesItsTerminalKeepsWhatItFoundAndLogsOnce) {
  {
    const LogMark mark;
    EXPECT_EQ(ShellDeviceOperator("10.77.0.1", FAST).get_device_manufacturer(),
              Manufacturer::Unknown);
    const auto lines = mark.lines();
    ASSERT_EQ(lines.size(), 1u) << "nobody listening: one error entry";
    EXPECT_THAT(lines[0], HasSubstr("ERROR - "));
    EXPECT_THAT(lines[0], HasSubstr(REFUSED));
  }
  {
    FakeShell shell{"[ro.a]: [hik]\n", "", ""};
    shell.answers_before_silence = 1;
    adb::ScriptedTerminal terminal([&](adb::Device& d) {
      adb::serve_shell(d, [&](const std::string& cmd) { return shell.answer(cmd); });
    });
    const LogMark mark;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ShellDeviceOperator("10.77.0.1", FAST).get_device_manufacturer(), Manufacturer::Hik);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "bounded by the probe's time-out";
    const auto lines = mark.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("ERROR - "));
  }
}

// A terminal that keeps every shell command alive with an OKAY now and then: the probe
// gives up within its bounds and an operation reports what happened.
TEST_F(DeviceOperatorTest, ATerminalThatNeverEndsACommandIsBounded) {
  adb::ScriptedTerminal terminal([](adb::Device& d) {
    d.accept_connection();
    const adb::Packet open = d.read();
    d.write(adb::Packet{adb::A_OKAY, 9, open.arg0, {}});
    for (int i = 0; i < 100; ++i) {
      d.write(adb::Packet{adb::A_OKAY, 9, open.arg0, {}});
      std::this_thread::sleep_for(100ms);
    }
  });
  ShellDeviceOperator op("10.77.0.1", FAST);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(op.get_device_manufacturer(), Manufacturer::Unknown);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(op.setting(), OperationResult("操作异常: 终端命令在0.3秒内没有结束"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(DeviceOperatorTest, OutcomesOfTheRunner) {
  {
    // nobody listening: a failure, not a time-out
    ShellDeviceOperator op("10.77.0.1", FAST);
    const auto result = op.setting();
    ASSERT_TRUE(result);
    EXPECT_THAT(*result, ::testing::StartsWith("操作异常: "));
    EXPECT_THAT(*result, HasSubstr(REFUSED));
  }
  {
    // accepts and never answers: the time-out message after the time-out
    adb::ScriptedTerminal silent([](adb::Device& d) {
      d.read();
      std::this_thread::sleep_for(1s);
    });
    ShellDeviceOperator op("10.77.0.1", FAST);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(op.setting(), OperationResult("连接超时，请检查设备远程adb是否可用"));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 900ms);
  }
  FakeShell shell;
  adb::ScriptedTerminal terminal([&](adb::Device& d) {
    adb::serve_shell(d, [&](const std::string& cmd) { return shell.answer(cmd); });
  });
  ShellDeviceOperator op("10.77.0.1", FAST);
  using Result = OperationResult;
  const auto script_saying = [](Result said) {
    return [said](adb::AdbConnection&) -> asio::awaitable<Result> { co_return said; };
  };
  EXPECT_EQ(op._operate_device(script_saying("没有找到应用"), 300ms),
            Result("操作失败: 没有找到应用\n"));
  EXPECT_EQ(op._operate_device(script_saying(std::nullopt), 300ms), std::nullopt);
  EXPECT_EQ(op._operate_device(script_saying(""), 300ms), Result(""))
      << "an empty text stays empty";
  const auto failing = [](adb::AdbConnection&) -> asio::awaitable<Result> {
    throw std::runtime_error("");
    co_return std::nullopt;
  };
  EXPECT_EQ(op._operate_device(failing, 300ms), Result("操作异常: "));
  EXPECT_EQ(op.setting(), std::nullopt);
  EXPECT_EQ(op.reboot(), std::nullopt);
  EXPECT_EQ(terminal.connections, 6) << "one connection per operation";
  EXPECT_THAT(shell.commands, ElementsAre("am start -a android.settings.SETTINGS", "reboot"));
}

// A reboot is done once the terminal has been told; a terminal that was never reached or
// refused the command fails as every other operation does.
TEST_F(DeviceOperatorTest, RebootIsDoneOnlyWhenTheTerminalWasTold) {
  using adb::Device;
  using adb::Packet;
  // after the handshake: what the terminal does with the OPEN of "shell:reboot"
  const auto with_open = [](std::function<void(Device&, const Packet&)> then) {
    return [then](Device& d) {
      d.accept_connection();
      const Packet open = d.read();
      EXPECT_EQ(std::string(open.data.begin(), open.data.end()), std::string("shell:reboot", 13));
      then(d, open);
    };
  };
  struct Case {
    const char* what;
    std::function<void(Device&)> terminal;  // none: nobody listens
    std::optional<std::string> outcome;     // the message, or (with a value "") any failure
  };
  const Case cases[] = {
      {"nobody listens", {}, REFUSED},
      {"accepts and never answers",
       [](Device& d) {
         d.read();
         std::this_thread::sleep_for(1s);
       },
       "连接超时，请检查设备远程adb是否可用"},
      {"refuses the shell", with_open([](Device& d, const Packet& open) {
         d.write(Packet{adb::A_CLSE, 0, open.arg0, {}});
         std::this_thread::sleep_for(500ms);
       }),
       "操作异常: the terminal refused shell:"},
      {"drops the connection at once", with_open([](Device& d, const Packet&) { d.drop(); }),
       std::nullopt},
      {"falls silent", with_open([](Device&, const Packet&) { std::this_thread::sleep_for(1s); }),
       std::nullopt},
      {"answers and closes the stream", with_open([](Device& d, const Packet& open) {
         d.write(Packet{adb::A_OKAY, 7, open.arg0, {}});
         d.write(Packet{adb::A_CLSE, 7, open.arg0, {}});
         d.read();
       }),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<adb::ScriptedTerminal> terminal;
    if (c.terminal)
      terminal.emplace(c.terminal);
    ShellDeviceOperator op("10.77.0.1", FAST);
    const auto result = op.reboot();
    if (!c.outcome) {
      EXPECT_EQ(result, std::nullopt);
    } else {
      ASSERT_TRUE(result);
      EXPECT_THAT(*result, HasSubstr(*c.outcome));
    }
    if (terminal) {
      EXPECT_EQ(terminal->failure, "");
    }
  }
}

// A stop ends an operation at its wait, long before its time-out, as "操作已停止".
TEST_F(DeviceOperatorTest, AStopEndsTheOperationAtItsWait) {
  FakeShell shell;
  shell.answers_before_silence = 0;
  adb::ScriptedTerminal terminal([&](adb::Device& d) {
    adb::serve_shell(d, [&](const std::string& cmd) { return shell.answer(cmd); });
  });
  ShellDeviceOperator op("10.77.0.1", {20s, 20s, 20s, 100ms});
  std::stop_source stop;
  op.set_stop_token(stop.get_token());
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(op.clear_data(), OperationResult("操作已停止"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  stopper.join();
  // a stop already requested ends the next one before it connects
  EXPECT_EQ(op.setting(), OperationResult("操作已停止"));
  EXPECT_EQ(op.get_device_manufacturer(), Manufacturer::Unknown);
}

}  // namespace
