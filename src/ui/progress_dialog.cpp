/*
 * Runs blocking work on a thread of its own while a modal dialog keeps the interface responsive.
 * run() starts the worker, enters the dialog's event loop, then joins the worker and rethrows
 * whatever it threw. The worker side touches the widgets only through queued calls, one to end the
 * loop and others to show reports. Cancelling merely raises a stop request, which the work has to
 * notice itself. allow_cancel_after() has to come before run(), which reads the delay once.
 */
#include "progress_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <thread>

#include "ui/interrupt.h"

namespace {

// The bar counts in int, so 64-bit byte counts are scaled to this fixed range.
constexpr int BAR_STEPS = 1000;
constexpr std::chrono::milliseconds UPDATE_INTERVAL{50};

QString size_text(std::uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) +
         QStringLiteral(" MiB");
}

// A total of 0 means the size is unknown: only the amount so far is shown, or nothing before the
// first byte. For example, 1572864 bytes give "1.5 MiB".
QString transfer_text(const OperationProgress& progress) {
  if (progress.total == 0)
    return progress.done == 0 ? QString() : QStringLiteral("：") + size_text(progress.done);
  return QStringLiteral("：") + size_text(progress.done) + QStringLiteral(" / ") +
         size_text(progress.total);
}

}  // namespace

ProgressDialog::ProgressDialog(QWidget* parent, const QString& title, const QString& text)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(title);
  setWindowModality(Qt::ApplicationModal);
  setMinimumWidth(460);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(12);
  _text = new QLabel(text, this);
  _text->setWordWrap(true);
  // room for a step that wraps (a long command line) without the dialog jumping
  _text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  _text->setMinimumHeight(3 * _text->fontMetrics().lineSpacing());
  layout->addWidget(_text);
  _bar = new QProgressBar(this);
  _bar->setAccessibleName(QStringLiteral("进度"));
  // An empty range makes Qt show a busy indicator until a report brings a total.
  _bar->setRange(0, 0);
  _bar->setTextVisible(false);
  layout->addWidget(_bar);
}

ProgressDialog::~ProgressDialog() = default;

// A second call only changes the delay, as the button is made once. It stays hidden until the
// timer in run() shows it.
void ProgressDialog::allow_cancel_after(std::chrono::milliseconds after) {
  _cancel_after = after;
  if (_cancel != nullptr)
    return;
  _cancel = new QPushButton(QStringLiteral("取消"), this);
  _cancel->setAutoDefault(false);
  _cancel->hide();
  layout()->addWidget(_cancel);
  layout()->setAlignment(_cancel, Qt::AlignRight);
  QObject::connect(_cancel, &QPushButton::clicked, this, [this] {
    // The dialog stays open after this, until the work has returned.
    _stop.request_stop();
    _cancel->setEnabled(false);
    _text->setText(QStringLiteral("正在取消…"));
  });
}

// Call it on the interface thread. An exception leaving a thread's function would end the program,
// so it is caught there and carried over in failure.
void ProgressDialog::run(const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread worker([this, &work, &failure] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    // the dialog outlives the worker: run() joins it before returning
    QMetaObject::invokeMethod(
        this,
        [this] {
          _finished = true;
          done(QDialog::Accepted);
        },
        Qt::QueuedConnection);
  });
  // A negative delay means the button is not shown at all.
  if (_cancel != nullptr && _cancel_after.count() >= 0) {
    QTimer::singleShot(_cancel_after, this, [this] {
      if (!_finished)
        _cancel->show();
    });
  }
  // After an interrupt every loop returns at once (and none opens): the work is asked to
  // stop and is waited for all the same.
  if (!interrupted())
    exec();
  // _finished is set by the queued call on this thread, so false here means the loop ended, or was
  // not entered, before the work was seen to end.
  if (!_finished)
    _stop.request_stop();
  worker.join();
  _finished = true;
  hide();
  // Read only after the join, so failure needs no lock.
  if (failure)
    std::rethrow_exception(failure);
}

// Frequent reports are merged: three arriving before the event loop runs post one update, which
// shows the third.
void ProgressDialog::report(const QString& text, std::uint64_t done, std::uint64_t total) {
  std::lock_guard guard(_lock);
  _waiting = Report{text, done, total};
  if (_report_posted)
    return;
  _report_posted = true;
  QMetaObject::invokeMethod(
      this, [this] { apply_report(); }, Qt::QueuedConnection);
}

void ProgressDialog::apply_report() {
  Report report;
  {
    std::lock_guard guard(_lock);
    report = _waiting;
    // Cleared under the same lock as the copy, so a report arriving afterwards posts a new update
    // and the latest one is not lost.
    _report_posted = false;
  }
  // Once cancelled, the cancelling text stays, though the bar still moves.
  if (!_stop.stop_requested())
    _text->setText(report.text);
  if (report.total == 0) {
    _bar->setRange(0, 0);
  } else {
    _bar->setRange(0, BAR_STEPS);
    // 300 of 1200 bytes gives 300 * 1000 / 1200 = 250. The cap holds the bar at 1000 if done
    // exceeds total.
    _bar->setValue(
        static_cast<int>(std::min(report.done, report.total) * BAR_STEPS / report.total));
  }
}

void ProgressDialog::reject() {
  // Escape or a close request: the work goes on, and so does the dialog; only the end
  // of the run may close it early.
  if (_finished || interrupted())
    QDialog::reject();
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
  if (_finished || interrupted()) {
    QDialog::closeEvent(event);
    return;
  }
  event->ignore();
}

QString progress_text(const OperationProgress& progress) {
  const QString name = QString::fromStdString(progress.name);
  switch (progress.step) {
    case OperationProgress::Step::download:
      return QStringLiteral("正在下载安装包[") + name + QStringLiteral("]") +
             transfer_text(progress);
    case OperationProgress::Step::push:
      return QStringLiteral("正在推送[") + name + QStringLiteral("]到设备") +
             transfer_text(progress);
    case OperationProgress::Step::install:
      return QStringLiteral("正在安装[") + name + QStringLiteral("]…");
    case OperationProgress::Step::launcher:
      return QStringLiteral("正在设置QovanLauncher…");
    case OperationProgress::Step::wait_return:
      return QStringLiteral("正在等待设备重启后返回…");
    case OperationProgress::Step::check:
      return QStringLiteral("正在检查设备的桌面…");
  }
  // Reached only by a step value that no case names.
  return {};
}
