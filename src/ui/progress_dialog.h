#pragma once

#include <QDialog>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

#include "lib/operation_progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

// Long work off the interface thread: run() calls the work on a thread of its own while
// this application-modal dialog says what is happening. The windows keep painting and
// the log keeps showing lines, but no other input reaches any window of the tool, and
// the dialog cannot be closed by the user, until the work has returned.
//
// An interrupt closes the dialog; run() still waits for the work, which its own time-outs
// bound, so a terminal is never left in the middle of an operation by a lost thread.
class ProgressDialog : public QDialog {
 public:
  ProgressDialog(QWidget* parent, const QString& title, const QString& text);
  ~ProgressDialog() override;

  // Interface thread. Returns when `work` has; a failure that escapes it is thrown here.
  void run(const std::function<void()>& work);

  // Any thread: the step under way and, for a transfer, its bytes so far of the total
  // (0: not known; the bar then just shows that something goes on). Shown at most 20
  // times a second: reports that come faster are merged, the newest is shown.
  void report(const QString& text, std::uint64_t done = 0, std::uint64_t total = 0);

  // Lets the user stop the work once it has run for `after` (before run()): a "取消"
  // button then shows, and pressing it requests a stop through stop_token(). Work that
  // looks at the token ends early; an interrupt requests the stop as well.
  void allow_cancel_after(std::chrono::milliseconds after);
  std::stop_token stop_token() const { return _stop.get_token(); }

  QLabel* text_label() const { return _text; }
  QPushButton* cancel_button() const { return _cancel; }
  QProgressBar* bar() const { return _bar; }

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void apply_report();

  QLabel* _text;
  QProgressBar* _bar;
  QPushButton* _cancel = nullptr;
  std::chrono::milliseconds _cancel_after{-1};
  std::stop_source _stop;
  bool _finished = false;
  std::mutex _lock;  // guards the report waiting for the interface thread
  struct Report {
    QString text;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
  } _waiting;
  bool _report_waiting = false;  // a report not shown yet
  bool _report_posted = false;   // an update is on its way (posted or timed)
};

// What a step of a device operation says in the progress dialog:
// "正在下载安装包[launcher-rk]：3.0 MiB / 20.0 MiB", "正在安装[launcher-rk.apk]…".
QString progress_text(const OperationProgress& progress);
