// The interface's benchmarks, for bench/ui_bench.sh.
//   ui-bench bare            shows a bare Qt window titled "bare-window" until killed
//   ui-bench log N           N lines from another thread into the log window, then the
//                            same lines into a plain text area through one hand-over per
//                            line; prints "log SECONDS STALL_MS plain SECONDS STALL_MS"
//   ui-bench list N          the main window listing N terminals of the discovery agent:
//                            prints "ready", waits for "go" on stdin, then prints
//                            "listed N SECONDS STALL_MS" (or "timeout ...")
//   ui-bench scan N RANGES   the main window scanning the address ranges of the file
//                            RANGES (as saved in "网段"): prints "ready", waits for "go",
//                            then prints "listed N SECONDS STALL_MS ROUND_SECONDS
//                            PROBED" once N terminals are listed and the round has ended
//                            (or "timeout ..."), then "memory READY_KB PEAK_KB"
// STALL_MS is the longest gap between two ticks of a 1 ms timer on the interface thread.
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/discovery.h"
#include "lib/logger.h"
#include "lib/shell_device_operator.h"
#include "process_memory.h"
#include "stall_meter.h"
#include "support/messaging_stack.h"
#include "ui/device_window.h"
#include "ui/log_window.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/range_scan.h"
#include "ui/terminal_table.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Done>
void run_until(Done done) {
  while (!done())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int bench_log(int lines) {
  QWidget parent;
  parent.show();
  StallMeter meter;
  auto line = [](int i) {
    return "2026-12-15 10:00:00,000 - INFO - line " + std::to_string(i) + " of the benchmark\n";
  };
  double ours_s, ours_stall, plain_s, plain_stall, full_write_ms;
  {
    LogWindow window(&parent);
    meter.start();
    const auto start = Clock::now();
    std::thread writer([&] {
      for (int i = 0; i < lines; ++i)
        window.log(line(i));
    });
    run_until([&] { return window.text_area()->blockCount() > lines; });
    ours_s = seconds_since(start);
    ours_stall = meter.stop_ms();
    writer.join();
    // filled to 100 000 lines: one write on the interface thread, display update
    // included, still takes this long
    std::thread filler([&] {
      for (int i = lines; i < 100000; ++i)
        window.log(line(i));
    });
    filler.join();
    run_until([&] { return window.text_area()->blockCount() > 100000; });
    const auto write_start = Clock::now();
    for (int i = 0; i < 100; ++i)
      window.log(line(i));
    full_write_ms = seconds_since(write_start) * 1000 / 100;
    window.close();
  }
  {
    auto* window = new QWidget(&parent, Qt::Window);
    auto* text = new QPlainTextEdit(window);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->resize(600, 400);
    window->show();
    meter.start();
    const auto start = Clock::now();
    std::thread writer([&] {
      for (int i = 0; i < lines; ++i) {
        QMetaObject::invokeMethod(
            text,
            [text, l = line(i)] {
              text->moveCursor(QTextCursor::End);
              text->insertPlainText(QString::fromStdString(l));
            },
            Qt::QueuedConnection);
      }
    });
    run_until([&] { return text->blockCount() > lines; });
    plain_s = seconds_since(start);
    plain_stall = meter.stop_ms();
    writer.join();
  }
  std::cout << std::fixed << std::setprecision(3) << "log " << ours_s << " " << ours_stall
            << " plain " << plain_s << " " << plain_stall << " full " << full_write_ms << std::endl;
  return 0;
}

// Prints "ready", waits until a line comes on stdin.
void wait_for_go() {
  std::printf("ready\n");
  std::fflush(stdout);
  bool go = false;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) > 0)
      go = true;
  });
  run_until([&] { return go; });
}

int bench_list(int wanted) {
  auto agent = std::make_shared<DiscoveryUserAgent>();
  MainWindow main(agent, nullptr, MainWindow::Loop::none);
  StallMeter meter;
  // the log window has std::cout now; the script reads the process's own output
  wait_for_go();
  meter.start();
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(60);
  run_until([&] { return main.table()->model()->rowCount() >= wanted || Clock::now() > deadline; });
  const double took = seconds_since(start);
  const double stall = meter.stop_ms();
  const bool done = main.table()->model()->rowCount() >= wanted;
  std::printf("%s %d %.3f %.3f\n", done ? "listed" : "timeout", main.table()->model()->rowCount(),
              took, stall);
  std::fflush(stdout);
  return done ? 0 : 1;
}

int bench_scan(int wanted, const std::string& ranges_file) {
  std::ifstream in(ranges_file);
  std::stringstream ranges;
  ranges << in.rdbuf();
  auto agent = std::make_shared<DiscoveryUserAgent>();
  MainWindow main(agent, nullptr, MainWindow::Loop::none);
  StallMeter meter;
  const long ready_kb = status_kb("VmRSS:");
  wait_for_go();
  meter.start();
  const auto start = Clock::now();
  // as "保存" in the ranges dialog does: kept, and a round at once
  if (!main.range_scan()->save_ranges(QString::fromStdString(ranges.str()))) {
    std::printf("refused\n");
    return 1;
  }
  const auto deadline = start + std::chrono::seconds(600);
  const auto listed = [&] { return main.terminal_model()->rowCount() >= wanted; };
  run_until([&] { return listed() || Clock::now() > deadline; });
  const double took = seconds_since(start);
  run_until([&] {
    const auto progress = main.range_scan()->scanner().progress();
    return (progress.round >= 1 && !progress.running) || Clock::now() > deadline;
  });
  const double round = seconds_since(start);
  const double stall = meter.stop_ms();
  const auto progress = main.range_scan()->scanner().progress();
  std::printf("%s %d %.3f %.3f %.3f %llu\n", listed() ? "listed" : "timeout",
              main.terminal_model()->rowCount(), took, stall, round,
              static_cast<unsigned long long>(progress.probed));
  std::printf("memory %ld %ld\n", ready_kb, status_kb("VmHWM:"));
  std::fflush(stdout);
  return listed() ? 0 : 1;
}

// Waits until the agent lists `wanted` terminals (the script starts them); false after a
// minute.
bool all_listed(const DiscoveryUserAgent& agent, std::size_t wanted) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (agent.get_services()->size() < wanted) {
    if (Clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The status of every terminal: "全部刷新状态" in the main window until every row has
// both answers (or no answer), against the same paced queries through the messaging
// stack alone (no window): "status SECONDS STALL_MS ANSWERED" / "bare SECONDS ANSWERED".
int bench_status(std::size_t wanted, bool window) {
  MessagingStack stack;
  stack.start_server_thread();
  auto agent = std::make_shared<DiscoveryUserAgent>();
  if (!all_listed(*agent, wanted)) {
    std::printf("timeout listing %zu\n", agent->get_services()->size());
    return 1;
  }
  const auto answered_in = [&](const StatusSweep& sweep) {
    std::size_t answered = 0;
    for (const auto& entry : *agent->get_services()) {
      const TerminalStatus* status = sweep.status(std::string(entry.uuid));
      if (status && status->http.state == StatusCell::State::answered &&
          status->mq.state == StatusCell::State::answered)
        ++answered;
    }
    return answered;
  };
  if (window) {
    MainWindow main(agent, stack.server, MainWindow::Loop::none);
    run_until([&] { return main.table()->model()->rowCount() >= static_cast<int>(wanted); });
    StallMeter meter;
    meter.start();
    const auto start = Clock::now();
    main.refresh_all_status();
    run_until([&] { return main.status_sweep().idle(); });
    const double took = seconds_since(start);
    const double stall = meter.stop_ms();
    std::printf("status %.3f %.3f %zu\n", took, stall, answered_in(main.status_sweep()));
    std::fflush(stdout);
    return 0;
  }
  // the stack alone: the same sweep on this thread, answers handed over under a lock
  std::mutex lock;
  std::vector<std::tuple<std::string, std::string, std::string>> arrived;
  int key = 0;
  stack.dispatcher->observe(
      &key, [&](const DiscoveryServiceInfo& remote, const ServiceMessageAbstract& msg) {
        const auto* result = dynamic_cast<const ServiceMessageResult*>(&msg);
        if (result == nullptr || !result->reason().is_string() || !result->code().is_string())
          return;
        std::lock_guard guard(lock);
        arrived.emplace_back(remote.uuid(), result->code().get<std::string>(),
                             result->reason().get<std::string>());
      });
  StatusSweep sweep(128, std::chrono::milliseconds(5000));
  const auto services = agent->get_services();
  std::vector<std::string> uuids;
  for (const auto& entry : *services) {
    stack.service_transport->set_service(*entry.info);
    uuids.emplace_back(entry.uuid);
  }
  const auto start = Clock::now();
  sweep.start(uuids);
  while (!sweep.idle()) {
    const auto now = Clock::now();
    sweep.expire(now);
    for (const auto& [uuid, query] : sweep.due(now)) {
      const auto record = services->find(uuid);
      const char* type = query == StatusSweep::Query::http ? QUERY_HTTP : QUERY_RABBITMQ;
      stack.server->send_safe(
          std::make_shared<ServiceMessageQueryStatus>(
              record->cmdb_id(), std::vector<std::pair<std::string, Json>>{{"type", type}}),
          *record);
    }
    std::vector<std::tuple<std::string, std::string, std::string>> answers;
    {
      std::lock_guard guard(lock);
      answers.swap(arrived);
    }
    for (const auto& [uuid, code, reason] : answers)
      sweep.answer(uuid, code, reason, Clock::now());
    if (answers.empty())
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double took = seconds_since(start);
  stack.dispatcher->detach_ui(&key);
  std::printf("bare %.3f %zu\n", took, answered_in(sweep));
  std::fflush(stdout);
  return 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Boxes are confirmed at once: the benchmark measures the work, not a user.
class NoBoxes : public MessagePresenter {
 public:
  void show(Kind, const std::string&, const std::string&, QWidget*) override {}
  std::optional<std::string> ask(const std::string&, const std::string&, QWidget*) override {
    return std::nullopt;
  }
};

// A deploy (the catalogue from CAMPUS_CATALOGUE_URL, the terminal on 10.77.0.2) through
// the device window, against the operator called directly on the interface thread as
// the window did before its operations moved off it. Rounds alternate; medians of the
// time and of the interface's longest stall.
int bench_deploy(int rounds) {
  set_message_presenter(std::make_unique<NoBoxes>());
  QWidget parent;
  parent.show();
  const DiscoveryServiceInfo terminal(DiscoveryServiceInfo::Fields{
      "10.77.0.2", 8800, "S0001", "NA", "3.2.1", "hik", "00000000000be001"});
  DeviceWindow window(&parent, terminal, nullptr,
                      std::make_unique<ShellDeviceOperator>("10.77.0.2"));
  window.open();
  ShellDeviceOperator alone("10.77.0.2");
  StallMeter meter;
  std::vector<double> window_s, window_stall, alone_s, alone_stall;
  int failures = 0;
  auto run_alone = [&] {
    meter.start();
    const auto start = Clock::now();
    failures += alone.deploy("plavet", "kestrum", "hik").has_value() ? 1 : 0;
    QCoreApplication::processEvents();  // the timer's first chance after the call
    alone_s.push_back(seconds_since(start));
    alone_stall.push_back(meter.stop_ms());
  };
  auto run_window = [&] {
    meter.start();
    const auto start = Clock::now();
    window._deploy();
    window_s.push_back(seconds_since(start));
    window_stall.push_back(meter.stop_ms());
  };
  // each goes first in every other round: neither profits from the other's leftovers
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      run_alone();
      run_window();
    } else {
      run_window();
      run_alone();
    }
  }
  std::printf("deploy window %.3f %.3f alone %.3f %.3f failures %d\n", median(window_s),
              median(window_stall), median(alone_s), median(alone_stall), failures);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  Logger::instance();
  QApplication application(argc, argv);
  if (mode == "bare") {
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare-window"));
    window.setFixedSize(960, 640);
    window.show();
    return QApplication::exec();
  }
  if (mode == "log" && argc == 3)
    return bench_log(std::stoi(argv[2]));
  if (mode == "list" && argc == 3)
    return bench_list(std::stoi(argv[2]));
  if (mode == "deploy" && argc == 3)
    return bench_deploy(std::stoi(argv[2]));
  if (mode == "scan" && argc == 4)
    return bench_scan(std::stoi(argv[2]), argv[3]);
  if ((mode == "status" || mode == "status-bare") && argc == 3)
    return bench_status(std::stoul(argv[2]), mode == "status");
  std::cerr << "usage: ui-bench bare | log N | list N | deploy ROUNDS | status N | status-bare N | "
               "scan N RANGES\n";
  return 2;
}
