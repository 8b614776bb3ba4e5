#include "interrupt.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <atomic>

namespace {
std::atomic<bool> interrupt_seen{false};
}  // namespace

bool interrupted() {
  return interrupt_seen;
}

void end_all_event_loops() {
  interrupt_seen = true;
  // Boxes and dialogs each run a loop of their own; rejecting one ends its loop and
  // hides it. Closing one may close or destroy others, hence the guarded list.
  QList<QPointer<QDialog>> dialogs;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible())
      dialogs.append(dialog);
  }
  for (const auto& dialog : dialogs) {
    if (dialog && dialog->isVisible())
      dialog->reject();
  }
  // Ends every loop that runs on this thread, the main one included, and every loop
  // entered from now on returns at once (until the main loop is entered again, which
  // the main window does not do after an interrupt).
  QCoreApplication::exit(0);
}

#ifdef _WIN32
#include <windows.h>

struct InterruptQuitter::Impl {};

namespace {
// Runs on a thread of its own that Windows starts for the console event.
BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), &end_all_event_loops,
                              Qt::QueuedConnection);
    return TRUE;
  }
  return FALSE;
}
}  // namespace

InterruptQuitter::InterruptQuitter() : _impl(std::make_unique<Impl>()) {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}
InterruptQuitter::~InterruptQuitter() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
}

#else
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace {
int signal_pipe[2] = {-1, -1};

// A signal handler may only do async-signal-safe things: it wakes the event loop
// through a socket, and the loop quits.
void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}
}  // namespace

struct InterruptQuitter::Impl {
  std::unique_ptr<QSocketNotifier> notifier;
  struct sigaction old_int {};
  struct sigaction old_term {};
};

InterruptQuitter::InterruptQuitter() : _impl(std::make_unique<Impl>()) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0)
    return;
  _impl->notifier = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(_impl->notifier.get(), &QSocketNotifier::activated, [] {
    char byte;
    [[maybe_unused]] const auto got = ::read(signal_pipe[0], &byte, 1);
    end_all_event_loops();
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &_impl->old_int);
  sigaction(SIGTERM, &action, &_impl->old_term);
}

InterruptQuitter::~InterruptQuitter() {
  if (!_impl->notifier)
    return;
  sigaction(SIGINT, &_impl->old_int, nullptr);
  sigaction(SIGTERM, &_impl->old_term, nullptr);
  _impl->notifier.reset();
  ::close(signal_pipe[0]);
  ::close(signal_pipe[1]);
  signal_pipe[0] = signal_pipe[1] = -1;
}
#endif
