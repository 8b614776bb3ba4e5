#pragma once

#include <QCoreApplication>
#include <QThread>

// Whether the caller runs on the interface thread (the application object's), where
// widgets may be changed directly; other threads hand their work over.
inline bool on_interface_thread() {
  return QCoreApplication::instance() != nullptr &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}
