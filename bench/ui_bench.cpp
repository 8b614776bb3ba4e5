// The interface's benchmarks, for bench/ui_bench.sh.
//   ui-bench bare            shows a bare Qt window titled "bare-window" until killed
//   ui-bench log N           N lines from another thread into the log window, then the
//                            same lines into a plain text area through one hand-over per
//                            line; prints "log SECONDS STALL_MS plain SECONDS STALL_MS"
//   ui-bench list N          the main window listing N terminals of the discovery agent:
//                            prints "ready", waits for "go" on stdin, then prints
//                            "listed N SECONDS STALL_MS" (or "timeout ...")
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
#include <iomanip>
#include <iostream>
#include <thread>
#include <vector>

#include "lib/discovery.h"
#include "lib/logger.h"
#include "lib/shell_device_operator.h"
#include "ui/device_window.h"
#include "ui/log_window.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/terminal_table.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest time the interface thread did not get to a 1 ms timer.
class StallMeter {
 public:
  StallMeter() {
    _timer.setInterval(1);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      _longest = std::max(_longest, now - _last);
      _last = now;
    });
  }
  void start() {
    _last = Clock::now();
    _longest = {};
    _timer.start();
  }
  double stop_ms() {
    _timer.stop();
    _longest = std::max(_longest, Clock::now() - _last);
    return std::chrono::duration<double, std::milli>(_longest).count();
  }

 private:
  QTimer _timer;
  Clock::time_point _last;
  Clock::duration _longest{};
};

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

int bench_list(int wanted) {
  auto agent = std::make_shared<DiscoveryUserAgent>();
  MainWindow main(agent, nullptr, MainWindow::Loop::none);
  StallMeter meter;
  // the log window has std::cout now; the script reads the process's own output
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
  std::cerr << "usage: ui-bench bare | log N | list N | deploy ROUNDS\n";
  return 2;
}
