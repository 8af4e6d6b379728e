// The blocking main-thread call on Qt's event loop, as the desktop program has it: a worker's
// call is queued to the application object and wakes the loop at once.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <exception>
#include <functional>
#include <thread>

#include "runtime/MainThread.h"

class TQtDispatcher : public IMainThreadDispatcher {
 public:
  bool IsMainThread() const override {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
  }
  void Synchronize(const std::function<void()>& AProc) override {
    if (IsMainThread()) return AProc();
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
          try {
            AProc();
          } catch (...) {
            error = std::current_exception();
          }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
  }
  void ProcessMessages() override { QCoreApplication::processEvents(); }
};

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
