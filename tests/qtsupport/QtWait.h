// Waiting on Qt's event loop in the widget tests and benchmarks, which install the program's own
// main-thread dispatcher (runtime/qt/QtMainThread.h).
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <functional>
#include <thread>

#include "runtime/qt/QtMainThread.h"

// Runs the event loop until APredicate holds or ATimeoutMs passes; the predicate's last value.
// Windows handed over with deleteLater are deleted meanwhile, as the program's event loop does.
inline bool QtWaitUntil(const std::function<bool()>& APredicate, int ATimeoutMs) {
  QDeadlineTimer deadline(ATimeoutMs);
  while (!APredicate()) {
    if (deadline.hasExpired()) return APredicate();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
