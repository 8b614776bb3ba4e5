// The track-devices stream against Debian's adb server, with simulated terminals
// attached through "adb connect" as stand-ins for USB: arrivals, states, departures,
// a terminal held unauthorized until its user allows it, and the server going away.
#include "lib/adb/device_tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/child_process.h"
#include "support/process_log.h"
#include "support/shell_command.h"
#include "support/terminal_sim.h"

namespace {

using namespace std::chrono_literals;
using adb::AttachedDevice;
using adb::TrackerEvent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The adb tool with a home of its own (its key) and its server on a port of its own.
class AdbTool {
 public:
  std::pair<int, std::string> operator()(const std::string& arguments) const {
    // The variables stand before the command, so the client and any server it spawns share the
    // home and the port. timeout ends a hanging adb after 20 seconds, and 2>&1 puts error messages
    // into the returned text.
    const std::string command = "HOME='" + _home.path().string() +
                                "' ANDROID_ADB_SERVER_PORT=" + std::to_string(PORT) +
                                " timeout 20 adb " + arguments + " 2>&1";
    return run_shell(command);
  }
  // The server outlives the client that started it and would keep the port for the next test. This
  // body runs before _home is destroyed, so the last command still has its home.
  ~AdbTool() { (*this)("kill-server"); }

  static constexpr std::uint16_t PORT = 5047;

 private:
  TempDir _home;
};

// What the tracker told, waited for with a time-out.
class Told {
 public:
  // The mutex makes Told uncopyable, so the tests pass it with std::ref; it must be declared
  // before the tracker in order to outlive it.
  void operator()(const TrackerEvent& event) {
    std::lock_guard guard(_lock);
    _events.push_back(event);
    _changed.notify_all();
  }
  // Waits for a list that `wanted` accepts; the last list told.
  template <class Wanted>
  std::optional<std::vector<AttachedDevice>> wait_list(Wanted wanted,
                                                       std::chrono::milliseconds timeout = 10s) {
    std::unique_lock guard(_lock);
    std::optional<std::vector<AttachedDevice>> found;
    // The condition is checked once before any waiting, so a list that arrived before the call
    // counts too.
    _changed.wait_for(guard, timeout, [&] {
      // Walks back to the newest devices event, passing over other kinds, and judges that one
      // alone. After the lists {} and {A}, waiting for {} goes on until a new empty list comes.
      for (auto e = _events.rbegin(); e != _events.rend(); ++e) {
        if (e->kind == TrackerEvent::Kind::devices) {
          if (wanted(e->devices))
            found = e->devices;
          return found.has_value();
        }
      }
      return false;
    });
    return found;
  }
  // Unlike wait_list, this accepts an event of the kind anywhere since the last forget().
  bool wait_kind(TrackerEvent::Kind kind, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock guard(_lock);
    return _changed.wait_for(guard, timeout, [&] {
      return std::any_of(_events.begin(), _events.end(),
                         [&](const TrackerEvent& e) { return e.kind == kind; });
    });
  }
  // A copy taken under the lock, so a test can walk through it while the tracker adds more.
  std::vector<TrackerEvent> events() {
    std::lock_guard guard(_lock);
    return _events;
  }
  // every event, for a failure's message
  std::string describe() {
    std::lock_guard guard(_lock);
    std::string text;
    for (const auto& e : _events) {
      text += "\n" + std::to_string(static_cast<int>(e.kind)) + " " + e.reason + ":";
      for (const auto& d : e.devices)
        text += " " + d.serial + "=" + d.state;
    }
    return text;
  }
  void forget() {
    std::lock_guard guard(_lock);
    _events.clear();
  }

 private:
  std::mutex _lock;
  std::condition_variable _changed;
  std::vector<TrackerEvent> _events;
};

// Pauses of at most 400 ms let all three attempts run out well within the 10 s waits. The port has
// to be AdbTool's, or the tracker would follow another server.
adb::TrackerSettings fast() {
  adb::TrackerSettings settings;
  settings.port = AdbTool::PORT;
  settings.first_pause = 100ms;
  settings.longest_pause = 400ms;
  settings.max_attempts = 3;
  return settings;
}

// The expected list is captured by value because the lambda outlives the braced list at the call.
// Order and states must match as well as serials.
auto holds(const std::vector<AttachedDevice>& expected) {
  return [expected](const std::vector<AttachedDevice>& devices) { return devices == expected; };
}

class DeviceTrackerTest : public ::testing::Test {
 protected:
  DeviceTrackerTest() { process_log_path(); }
};

TEST_F(DeviceTrackerTest, FollowsTerminalsAndTheirStatesAsTheyComeAndGo) {
  ChildProcess terminals({terminal_sim_path(), "--id-base", "00000000000f0001", "--count", "2",
                          "--no-channel", "--reboot-delay", "1"});
  ASSERT_TRUE(terminals.read_until("announced"));
  ChildProcess locked({terminal_sim_path(), "--first-address", "10.77.0.4", "--id-base",
                       "00000000000f0009", "--unauthorized", "--no-channel"});
  ASSERT_TRUE(locked.read_until("announced"));
  AdbTool tool;
  ASSERT_EQ(tool("start-server").first, 0);
  Told told;
  adb::DeviceTracker tracker(fast(), std::ref(told), [&] { return tool("start-server").second; });
  ASSERT_TRUE(told.wait_list(holds({}))) << "the empty list first";

  tool("connect 10.77.0.2:5555");
  EXPECT_TRUE(told.wait_list(holds({{"10.77.0.2:5555", "device"}})));
  tool("connect 10.77.0.3:5555");
  tool("connect 10.77.0.4:5555");
  // Lists with two terminals, or with the third in another state, are waited past. The size is
  // checked first so that devices[2] exists.
  const auto three = told.wait_list([](const std::vector<AttachedDevice>& devices) {
    return devices.size() == 3 && devices[2].state == "unauthorized";
  });
  ASSERT_TRUE(three) << told.describe();
  EXPECT_THAT(*three, ElementsAre(AttachedDevice{"10.77.0.2:5555", "device"},
                                  AttachedDevice{"10.77.0.3:5555", "device"},
                                  AttachedDevice{"10.77.0.4:5555", "unauthorized"}));

  // The id is the locked terminal's --id-base. Once it is allowed, the same address is connected
  // again and must turn from unauthorized to device.
  locked.write_line("authorize 00000000000f0009");
  tool("connect 10.77.0.4:5555");
  EXPECT_TRUE(told.wait_list([](const std::vector<AttachedDevice>& devices) {
    return devices.size() == 3 && devices[2] == AttachedDevice{"10.77.0.4:5555", "device"};
  }));

  tool("disconnect 10.77.0.3:5555");
  EXPECT_TRUE(told.wait_list(holds({{"10.77.0.2:5555", "device"}, {"10.77.0.4:5555", "device"}})));
  // a list is told when it changes, never twice the same in a row
  const auto events = told.events();
  for (std::size_t i = 1; i < events.size(); ++i)
    EXPECT_FALSE(events[i].devices == events[i - 1].devices) << "event " << i;
}

TEST_F(DeviceTrackerTest, AServerThatGoesAwayIsStartedAgainAndFollowedAnew) {
  ChildProcess terminal({terminal_sim_path(), "--id-base", "00000000000f0011", "--no-channel"});
  ASSERT_TRUE(terminal.read_until("announced"));
  AdbTool tool;
  ASSERT_EQ(tool("start-server").first, 0);
  Told told;
  // Atomic because the callback may count on another thread while the test reads.
  std::atomic<int> starts{0};
  adb::DeviceTracker tracker(fast(), std::ref(told), [&] {
    ++starts;
    return tool("start-server").second;
  });
  tool("connect 10.77.0.2:5555");
  ASSERT_TRUE(told.wait_list(holds({{"10.77.0.2:5555", "device"}})));
  // Done only after the terminal's list has arrived, so that the first event kept from here on is
  // the loss, which the checks on front() rely on.
  told.forget();

  tool("kill-server");
  ASSERT_TRUE(told.wait_kind(TrackerEvent::Kind::lost));
  // the new server knows no terminal until it is connected again
  ASSERT_TRUE(told.wait_list(holds({})));
  // At least one, since a server slow to answer may take more than one attempt.
  EXPECT_GE(starts.load(), 1);
  tool("connect 10.77.0.2:5555");
  EXPECT_TRUE(told.wait_list(holds({{"10.77.0.2:5555", "device"}})));
  const auto events = told.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().kind, TrackerEvent::Kind::lost);
  EXPECT_EQ(events.front().attempt, 1);
  EXPECT_EQ(events.front().reason, "adb服务关闭了连接");
}

TEST_F(DeviceTrackerTest, ReconnectionsAreBoundedUntilRestarted) {
  AdbTool tool;  // no server yet, and none started by the tracker
  Told told;
  // The callback returns a text but starts nothing, so each attempt finds the port without a
  // server.
  adb::DeviceTracker tracker(fast(), std::ref(told), [] { return std::string("not started"); });
  ASSERT_TRUE(told.wait_kind(TrackerEvent::Kind::given_up, 10s));
  std::vector<int> attempts;
  for (const auto& e : told.events()) {
    if (e.kind == TrackerEvent::Kind::lost)
      attempts.push_back(e.attempt);
  }
  EXPECT_THAT(attempts, ElementsAre(1, 2, 3)) << "max_attempts reconnections, then no more";
  const auto given_up = told.events().back();
  EXPECT_EQ(given_up.kind, TrackerEvent::Kind::given_up);
  EXPECT_FALSE(given_up.reason.empty());
  // One second is well over the longest pause of 400 ms, so a fourth attempt would show up as a
  // further event beyond the three losses and the one given_up.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(told.events().size(), attempts.size() + 1) << "quiet once it has given up";

  // The server must be up before restart(), as this tracker's callback would not start it.
  ASSERT_EQ(tool("start-server").first, 0);
  tracker.restart();
  EXPECT_TRUE(told.wait_list(holds({})));
}

}  // namespace
