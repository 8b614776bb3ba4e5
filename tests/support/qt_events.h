#pragma once

#include <QCoreApplication>
#include <chrono>

// Runs the interface's events until `done` holds or `limit` has passed; whether it held.
template <class Done>
bool process_until(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
