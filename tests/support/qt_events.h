#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <chrono>

// Runs the interface's events until `done` holds or `limit` has passed; whether it held.
// Between looks it sleeps until an event comes, or 10 ms at most (a condition may change
// on another thread without an event): processEvents with a time alone returns at once
// when nothing is waiting, and a test waiting for a peer would spin a whole processor.
template <class Done>
bool process_until(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  QTimer tick;
  tick.setSingleShot(true);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    tick.start(10);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The same, running deferred deletions too, which processEvents outside any loop leaves.
template <class Done>
bool settle_until(Done done) {
  return process_until([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return done();
  });
}
