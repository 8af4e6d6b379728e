// The program's main-thread call on Qt's event loop, which the Qt tests and benchmarks install too:
// a worker's call is run by the plain event loop (no pump needed), by a main thread that waits
// pumping, and by one that waits for a lock the blocked worker holds.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "QtWait.h"

namespace {

class QtMainThread : public ::testing::Test {
 protected:
  void SetUp() override { SetMainThreadDispatcher(&Dispatcher); }
  void TearDown() override { SetMainThreadDispatcher(nullptr); }

  TQtMainThreadDispatcher Dispatcher;
};

TEST_F(QtMainThread, TheEventLoopRunsAWorkersCallOnTheMainThread) {
  EXPECT_TRUE(IsMainThread());
  std::atomic<bool> workerIsMain{true}, returned{false};
  QThread* ranOn = nullptr;
  std::thread worker([&] {
    workerIsMain = IsMainThread();
    Synchronize([&] { ranOn = QThread::currentThread(); });
    returned = true;
  });
  // Only the event loop runs here, as in the program between two waits.
  const bool done = QtWaitUntil([&] { return returned.load(); }, 5000);
  worker.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(workerIsMain);
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

TEST_F(QtMainThread, AnExceptionOfTheCallReachesTheWorker) {
  std::string caught;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    try {
      Synchronize([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    returned = true;
  });
  EXPECT_TRUE(WaitWhilePumping([&] { return returned.load(); }, 5000));
  worker.join();
  EXPECT_EQ(caught, "boom");
}

TEST_F(QtMainThread, MainThreadTakesALockWhoseHolderWaitsForIt) {
  std::mutex lock;
  std::atomic<bool> held{false};
  int calls = 0;
  std::thread worker([&] {
    std::lock_guard<std::mutex> guard(lock);
    held = true;
    // Holding the lock, as a dispatcher holds its family lock while the handler runs.
    for (int i = 0; i < 20; ++i) Synchronize([&] { ++calls; });
  });
  ASSERT_TRUE(WaitWhilePumping([&] { return held.load(); }, 5000));
  {
    auto guard = PumpingLock(lock);
    EXPECT_EQ(calls, 20);
  }
  worker.join();
}

}  // namespace
