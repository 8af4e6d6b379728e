// The main-thread call for the desktop program: workers queue their calls for the Qt event loop
// and wait; a main thread that waits for workers runs them from ProcessMessages.
#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "runtime/MainThread.h"

class TQtMainThreadDispatcher : public QObject, public IMainThreadDispatcher {
 public:
  // Made on the thread of the application object, which becomes the main thread.
  TQtMainThreadDispatcher();
  ~TQtMainThreadDispatcher() override;

  bool IsMainThread() const override;
  void Synchronize(const std::function<void()>& AProc) override;
  // Runs the queued calls, then lets the window repaint; user input waits, so no handler of
  // the window runs inside a wait that one of them started.
  void ProcessMessages() override;

 private:
  struct TCall;
  void RunQueued();

  std::mutex FLock;
  std::condition_variable FDone;
  std::deque<TCall*> FQueue;
};
