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
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <thread>

#include "lib/discovery.h"
#include "lib/logger.h"
#include "ui/log_window.h"
#include "ui/main_window.h"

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
  run_until([&] { return main.listbox()->count() >= wanted || Clock::now() > deadline; });
  const double took = seconds_since(start);
  const double stall = meter.stop_ms();
  const bool done = main.listbox()->count() >= wanted;
  std::printf("%s %d %.3f %.3f\n", done ? "listed" : "timeout", main.listbox()->count(), took,
              stall);
  std::fflush(stdout);
  return done ? 0 : 1;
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
  std::cerr << "usage: ui-bench bare | log N | list N\n";
  return 2;
}
