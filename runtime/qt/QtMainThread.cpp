/*
 * Lets worker threads run a call on the dispatcher's thread and block until it has finished.
 * Synchronize queues a pointer to a TCall on its own stack under FLock, posts RunQueued to the Qt
 * event loop, and sleeps on FDone. RunQueued only works on the main thread: it takes the calls one
 * at a time, runs each outside the lock, stores any exception, and marks it Done so the waiter
 * wakes and rethrows it.
 */
#include "QtMainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <exception>

struct TQtMainThreadDispatcher::TCall {
  const std::function<void()>* Proc;
  bool Done = false;
  std::exception_ptr Error;
};

TQtMainThreadDispatcher::TQtMainThreadDispatcher() = default;

TQtMainThreadDispatcher::~TQtMainThreadDispatcher() {
  // Callers still waiting would wait forever.
  RunQueued();
}

bool TQtMainThreadDispatcher::IsMainThread() const {
  return QThread::currentThread() == thread();
}

void TQtMainThreadDispatcher::Synchronize(const std::function<void()>& AProc) {
  if (IsMainThread()) {
    AProc();
    return;
  }
  // The call lives on this thread's stack; the queue may point at it only because this thread
  // waits below until Done is set.
  TCall call{&AProc, false, nullptr};
  std::unique_lock<std::mutex> lock(FLock);
  FQueue.push_back(&call);
  // The event loop runs the queue; a waiting main thread runs it from ProcessMessages.
  QMetaObject::invokeMethod(
      this, [this] { RunQueued(); }, Qt::QueuedConnection);
  FDone.wait(lock, [&call] { return call.Done; });
  if (call.Error) std::rethrow_exception(call.Error);
}

void TQtMainThreadDispatcher::RunQueued() {
  if (!IsMainThread()) return;
  for (;;) {
    TCall* call;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FQueue.empty()) return;
      call = FQueue.front();
      FQueue.pop_front();
    }
    try {
      (*call->Proc)();
    } catch (...) {
      call->Error = std::current_exception();
    }
    // Done is set and notified under the lock, so a waiter between checking the flag and sleeping
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(FLock);
    call->Done = true;
    FDone.notify_all();
  }
}

void TQtMainThreadDispatcher::ProcessMessages() {
  if (!IsMainThread()) return;
  RunQueued();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
