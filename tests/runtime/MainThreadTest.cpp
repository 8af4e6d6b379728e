/*
 * Tests the main-thread dispatcher and the helpers around it. Synchronize runs a call on the main
 * thread, and a worker calling it blocks until the main thread pumps with PumpUntil,
 * WaitWhilePumping or ProcessMessages. SetMainThreadDispatcher puts a dispatcher behind the free
 * functions, and nullptr brings back the default. Every test that installs one removes it before
 * it ends, because the free functions serve all later tests. PumpingLock takes a lock while still
 * serving queued calls on the main thread. The manual-reset TEvent and the thread id, processor
 * count and priority helpers are checked too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixtures/CountingDispatcher.h"
#include "runtime/MainThread.h"
#include "runtime/Threads.h"

namespace {

using namespace std::chrono_literals;

// With no dispatcher installed, the thread running the tests counts as main and a new thread does
// not.
TEST(MainThreadCall, DefaultDispatcherTreatsTheProcessThreadAsMain) {
  EXPECT_TRUE(IsMainThread());
  bool workerIsMain = true;
  std::thread([&] { workerIsMain = IsMainThread(); }).join();
  EXPECT_FALSE(workerIsMain);
}

// On the main thread, Synchronize runs the call directly without waiting for a pump.
TEST(MainThreadCall, RunsAtOnceOnTheMainThread) {
  THeadlessDispatcher dispatcher;
  int runs = 0;
  dispatcher.Synchronize([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

// The counting dispatcher reports how many callers wait, so the worker is known to be queued
// before the test checks that it has not returned. The call then runs on the main thread's pump.
TEST(MainThreadCall, WorkerBlocksUntilTheMainThreadPumps) {
  TCountingDispatcher dispatcher;
  const uint32_t mainID = CurrentThreadID();
  std::atomic<bool> returned{false};
  uint32_t ranOn = 0;
  std::thread worker([&] {
    dispatcher.Synchronize([&] { ranOn = CurrentThreadID(); });
    returned = true;
  });
  ASSERT_TRUE(dispatcher.WaitForCallers(1, 5000));
  EXPECT_FALSE(returned) << "the worker must wait for the pump";
  EXPECT_TRUE(dispatcher.PumpUntil([&] { return returned.load(); }, 5000));
  worker.join();
  EXPECT_EQ(ranOn, mainID);
}

TEST(MainThreadCall, MainThreadWaitingForWorkersKeepsPumping) {
  // Several workers each make many blocking calls while the main thread waits for all of them;
  // without pumping this would never finish.
  THeadlessDispatcher dispatcher;
  SetMainThreadDispatcher(&dispatcher);
  constexpr int kWorkers = 4, kCalls = 200;
  int counter = 0;  // touched on the main thread only
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) Synchronize([&] { ++counter; });
      ++finished;
    });
  // WaitWhilePumping runs queued calls while it tests the predicate, so all 4 × 200 = 800
  // increments happen on the main thread.
  const bool done = WaitWhilePumping([&] { return finished.load() == kWorkers; }, 20000);
  for (auto& t : workers) t.join();
  SetMainThreadDispatcher(nullptr);
  EXPECT_TRUE(done);
  EXPECT_EQ(counter, kWorkers * kCalls);
}

// An exception thrown by the call is carried back to the worker and rethrown there.
TEST(MainThreadCall, ExceptionReachesTheWorker) {
  THeadlessDispatcher dispatcher;
  std::atomic<bool> caught{false};
  std::thread worker([&] {
    try {
      dispatcher.Synchronize([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "boom";
    }
  });
  dispatcher.PumpUntil([&] { return caught.load(); }, 5000);
  worker.join();
  EXPECT_TRUE(caught);
}

// ProcessMessages on a thread other than main returns without running the queued call. Only the
// later pump on the main thread runs it.
TEST(MainThreadCall, ProcessMessagesOffTheMainThreadRunsNothing) {
  TCountingDispatcher dispatcher;
  std::atomic<bool> ran{false};
  std::thread worker([&] { dispatcher.Synchronize([&] { ran = true; }); });
  ASSERT_TRUE(dispatcher.WaitForCallers(1, 5000));
  std::thread([&] { dispatcher.ProcessMessages(); }).join();
  EXPECT_FALSE(ran);
  dispatcher.PumpUntil([&] { return ran.load(); }, 5000);
  worker.join();
  EXPECT_TRUE(ran);
}

// A predicate that never becomes true makes PumpUntil return false, and only after the 30 ms
// timeout.
TEST(MainThreadCall, PumpUntilGivesUpAfterTheTimeout) {
  THeadlessDispatcher dispatcher;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(dispatcher.PumpUntil([] { return false; }, 30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(MainThreadCall, InstalledDispatcherServesTheFreeFunctions) {
  // This local type hides the fixture's TCountingDispatcher. It runs calls inline and reports no
  // thread as main, which shows the free functions use whatever dispatcher is installed.
  struct TCountingDispatcher : IMainThreadDispatcher {
    int Calls = 0;
    bool IsMainThread() const override { return false; }
    void Synchronize(const std::function<void()>& AProc) override {
      ++Calls;
      AProc();
    }
    void ProcessMessages() override {}
  } counting;
  SetMainThreadDispatcher(&counting);
  Synchronize([] {});
  const bool isMain = IsMainThread();
  SetMainThreadDispatcher(nullptr);
  EXPECT_EQ(counting.Calls, 1);
  EXPECT_FALSE(isMain);
  EXPECT_TRUE(IsMainThread());
}

// A main thread that needs a lock held by a worker blocked in Synchronize serves the worker's
// calls while it waits, with the headless dispatcher and with a dispatcher that only pumps (the
// interface's own waiting); a recursive lock it already holds is taken at once.
TEST(MainThreadCall, LockPumpingServesTheWorkerThatHoldsTheLock) {
  // TPumpOnly overrides only the three required methods, so any waiting on it goes through the
  // interface's own code.
  struct TPumpOnly : IMainThreadDispatcher {
    THeadlessDispatcher Inner;
    bool IsMainThread() const override { return Inner.IsMainThread(); }
    void Synchronize(const std::function<void()>& AProc) override { Inner.Synchronize(AProc); }
    void ProcessMessages() override { Inner.ProcessMessages(); }
  };
  THeadlessDispatcher headless;
  TPumpOnly pumpOnly;
  for (IMainThreadDispatcher* dispatcher : {static_cast<IMainThreadDispatcher*>(&headless),
                                            static_cast<IMainThreadDispatcher*>(&pumpOnly)}) {
    SetMainThreadDispatcher(dispatcher);
    std::recursive_mutex lock;
    std::atomic<bool> held{false};
    int calls = 0;  // touched on the main thread only
    std::thread worker([&] {
      std::lock_guard<std::recursive_mutex> guard(lock);
      held = true;
      for (int i = 0; i < 10; ++i) Synchronize([&] { ++calls; });
    });
    // The worker takes the lock before the main thread asks for it and keeps it until its ten
    // calls have been served.
    EXPECT_TRUE(WaitWhilePumping([&] { return held.load(); }, 5000));
    {
      // This lock can only be granted after the worker releases it, which needs all ten calls run,
      // so calls is 10. The second PumpingLock on the recursive mutex, already held here, returns
      // at once.
      auto outer = PumpingLock(lock);
      EXPECT_EQ(calls, 10);
      auto inner = PumpingLock(lock);
      EXPECT_TRUE(inner.owns_lock());
    }
    worker.join();
    SetMainThreadDispatcher(nullptr);
  }
}

// Off the main thread the lock is taken without pumping anything.
TEST(MainThreadCall, LockPumpingOffTheMainThreadOnlyBlocks) {
  TCountingDispatcher dispatcher;
  SetMainThreadDispatcher(&dispatcher);
  std::mutex lock;
  std::atomic<bool> ran{false};
  std::thread caller([&] { dispatcher.Synchronize([&] { ran = true; }); });
  ASSERT_TRUE(dispatcher.WaitForCallers(1, 5000));
  bool owned = false;
  // This thread is not main, so PumpingLock just takes the free mutex and the queued call stays
  // pending.
  std::thread([&] {
    auto guard = PumpingLock(lock);
    owned = guard.owns_lock();
  }).join();
  EXPECT_TRUE(owned);
  EXPECT_FALSE(ran) << "only the main thread runs queued calls";
  EXPECT_TRUE(dispatcher.PumpUntil([&] { return ran.load(); }, 5000));
  caller.join();
  SetMainThreadDispatcher(nullptr);
}

// A set event releases every waiter and stays set, so a zero timeout still reports signaled until
// ResetEvent.
TEST(ManualResetEvent, StaysSetForEveryWaiterUntilReset) {
  TEvent ev;
  EXPECT_EQ(ev.WaitFor(10), wrTimeout);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (ev.WaitFor(5000) == wrSignaled) ++passed;
    });
  std::this_thread::sleep_for(20ms);
  ev.SetEvent();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(passed, 3);
  EXPECT_EQ(ev.WaitFor(0), wrSignaled);
  EXPECT_TRUE(ev.IsSet());
  ev.ResetEvent();
  EXPECT_FALSE(ev.IsSet());
  EXPECT_EQ(ev.WaitFor(10), wrTimeout);
}

// Tests run on the process's main thread, so its id equals ProcessMainThreadID. Setting idle
// priority on a new thread is expected to succeed.
TEST(ThreadHelpers, IdsAndProcessorCount) {
  EXPECT_EQ(CurrentThreadID(), ProcessMainThreadID());
  uint32_t other = 0;
  std::thread([&] { other = CurrentThreadID(); }).join();
  EXPECT_NE(other, ProcessMainThreadID());
  EXPECT_GE(ProcessorCount(), 1);
  bool idleAccepted = false;
  std::thread([&] { idleAccepted = SetCurrentThreadPriority(tpIdle); }).join();
  EXPECT_TRUE(idleAccepted);
}

}  // namespace
