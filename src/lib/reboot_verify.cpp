// ShellDeviceOperator::reboot_and_verify: a reboot, the wait for the terminal's return and
// the check of its HOME launcher afterwards.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "campus_packages.h"
#include "health/health_facts.h"
#include "health/home_activity.h"
#include "shell_device_operator.h"
#include "stop_pause.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

}  // namespace

OperationResult ShellDeviceOperator::reboot_and_verify(const RebootCheck& check) {
  OperationResult result = _operate_device(&_reboot, _timeouts.reboot);
  if (result && !result->empty())
    return result;
  const auto report = [this](OperationProgress::Step step) {
    if (progress_handler())
      progress_handler()(OperationProgress{step, "", 0, 0});
  };
  report(OperationProgress::Step::wait_return);
  const auto told = steady_clock::now();
  const auto deadline = told + check.wait;
  const auto patience = std::min<std::chrono::milliseconds>(_timeouts.operation, seconds(5));

  enum class Seen { nothing, old_boot, booting, ready };
  Seen seen = Seen::nothing;
  bool went_away = false;
  while (seen != Seen::ready) {
    if (!pause_unless_stopped(seconds(1), stop_token()))
      return "操作已停止";
    if (steady_clock::now() >= deadline)
      break;
    // how long it has waited, against its limit (whole seconds)
    if (progress_handler()) {
      const auto waited = std::chrono::duration_cast<seconds>(steady_clock::now() - told);
      progress_handler()(OperationProgress{OperationProgress::Step::wait_return, "",
                                           static_cast<std::uint64_t>(waited.count()),
                                           static_cast<std::uint64_t>(check.wait.count())});
    }
    const OperationResult attempt = _operate_device(
        [&](adb::AdbConnection& c) -> asio::awaitable<OperationResult> {
          // The terminal may answer for a while after it was told to reboot: a new boot is
          // one whose uptime is shorter than the time since then (whole seconds on both
          // sides, the time taken before the question, so the old boot never passes).
          const auto since = std::chrono::duration_cast<seconds>(steady_clock::now() - told);
          const std::string uptime = "cat /proc/uptime";
          const auto up = parse_uptime(co_await c.shell(uptime));
          const bool new_boot = up ? *up < since : went_away;
          if (!new_boot) {
            seen = Seen::old_boot;
            co_return std::nullopt;
          }
          const std::string completed = "getprop sys.boot_completed";
          seen = first_line(co_await c.shell(completed)) == "1" ? Seen::ready : Seen::booting;
          co_return std::nullopt;
        },
        patience);
    if (attempt == "操作已停止")
      return attempt;
    if (attempt && !attempt->empty())
      went_away = true;  // down, or not yet answering
  }
  const std::string waited = std::to_string(check.wait.count()) + "秒";
  switch (seen) {
    case Seen::nothing:
      return "重启后设备未在" + waited + "内返回";
    case Seen::old_boot:
      return went_away ? "重启后设备未在" + waited + "内返回" : "设备在" + waited + "内未重启";
    case Seen::booting:
      return "重启后系统未在" + waited + "内启动完成";
    case Seen::ready:
      break;
  }

  // HOME, watched once a second (more often for a shorter hold): the campus launcher
  // must hold it for `hold`. Another launcher is given `settle` from the boot's end to
  // hand it over (kiosk launchers take HOME back from the firmware's own some seconds
  // after boot) before the campus launcher is set again; each repair is given `hold`
  // more to prove itself.
  report(OperationProgress::Step::check);
  const auto ready_at = steady_clock::now();
  const auto watch_end = ready_at + check.settle + check.hold * (1 + check.repairs);
  const auto every = std::clamp<std::chrono::milliseconds>(
      check.hold / 4, std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
  std::optional<HomeActivity> home;
  std::optional<HomeActivity> other;  // the last launcher other than the campus one
  std::string home_answer;
  bool holding = false;  // the campus launcher has held HOME since held_since
  bool held = false;     // ... for `hold`
  steady_clock::time_point held_since{};
  auto settle_from = ready_at;
  int attempts = 0;
  int repaired = 0;                // the attempt that set the campus launcher again
  OperationResult repair_failure;  // the last attempt's failure
  for (;;) {
    const OperationResult attempt = _operate_device(
        [&](adb::AdbConnection& c) -> asio::awaitable<OperationResult> {
          const std::string query = HOME_QUERY;
          home_answer = co_await c.shell(query);
          home = parse_home_activity(home_answer);
          if (!home || campus_home(home))
            co_return std::nullopt;
          other = home;
          if (steady_clock::now() - settle_from < check.settle || attempts >= check.repairs)
            co_return std::nullopt;
          ++attempts;
          repair_failure = co_await _launcher(c, false);
          if (!repair_failure) {
            repaired = attempts;
            home = parse_home_activity(co_await c.shell(query));
          }
          settle_from = steady_clock::now();
          co_return std::nullopt;
        },
        patience);
    if (attempt == "操作已停止")
      return attempt;
    const auto now = steady_clock::now();
    if (attempt && !attempt->empty()) {
      home.reset();
      home_answer = *attempt;
    }
    if (home && campus_home(home)) {
      if (!holding)
        held_since = now;
      holding = true;
      held = now - held_since >= check.hold;
      if (held)
        break;
    } else {
      holding = false;
      // another launcher past its settle time, and nothing left to try
      if (now - settle_from >= check.settle && attempts >= check.repairs)
        break;
    }
    if (now >= watch_end)
      break;
    if (!pause_unless_stopped(every, stop_token()))
      return "操作已停止";
  }
  if (held) {
    if (repaired > 0) {
      _note = "重启后桌面被" + home_text(other) + "占用，已重新设置" + CAMPUS_LAUNCHER_NAME +
              "并验证（第" + std::to_string(repaired) + "次）";
    } else if (other) {
      const auto after = std::chrono::duration_cast<seconds>(held_since - ready_at).count();
      _note = std::string("桌面保持（") + CAMPUS_LAUNCHER_NAME + "在开机后约" +
              std::to_string(after) + "秒接管桌面，之前为" + home_text(other) + "）";
    } else {
      _note = "桌面保持";
    }
    return std::nullopt;
  }
  if (!other)
    return "重启后无法查询当前桌面（" + first_line(home_answer) + "）";
  const std::string lost = "重启后桌面被" + home_text(other) + "占用";
  if (check.repairs == 0)
    return lost;
  return lost + "，重新设置" + std::to_string(attempts) + "次仍未生效：" +
         repair_failure.value_or("设置后未能保持");
}
