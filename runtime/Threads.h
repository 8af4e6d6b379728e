// Thread primitives of the engine and the components, on the C++ standard library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Operating-system id of the calling thread (the id the log shows).
uint32_t CurrentThreadID();
// Id of the process's initial thread.
uint32_t ProcessMainThreadID();
// Logical processor count, at least 1.
int ProcessorCount();

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };
// Best effort for the calling thread; tpIdle maps to SCHED_IDLE. Returns false when refused.
bool SetCurrentThreadPriority(TThreadPriority APriority);

enum TWaitResult { wrSignaled, wrTimeout };

// Manual-reset event: stays set until reset; every waiter passes while it is set.
class TEvent {
 public:
  explicit TEvent(bool AInitialState = false) : FSet(AInitialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  bool IsSet() const;
  // ATimeoutMs < 0 waits without limit.
  TWaitResult WaitFor(int ATimeoutMs);

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  // Written under FLock; read without it where a set event needs no waiting.
  std::atomic<bool> FSet;
};
