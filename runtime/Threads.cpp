#include "Threads.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>

uint32_t CurrentThreadID() {
  return static_cast<uint32_t>(gettid());
}

uint32_t ProcessMainThreadID() {
  return static_cast<uint32_t>(getpid());
}

int ProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

bool SetCurrentThreadPriority(TThreadPriority APriority) {
  sched_param param{};
  if (APriority == tpIdle) return sched_setscheduler(0, SCHED_IDLE, &param) == 0;
  // Leave SCHED_IDLE when it was set before; nice values are per thread on Linux.
  if (sched_setscheduler(0, SCHED_OTHER, &param) != 0) return false;
  static const int kNice[] = {19, 10, 5, 0, -5, -10, -15};
  return setpriority(PRIO_PROCESS, gettid(), kNice[APriority]) == 0;
}

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FSet = true;
  }
  FChanged.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(FLock);
  FSet = false;
}

bool TEvent::IsSet() const {
  return FSet.load(std::memory_order_acquire);
}

TWaitResult TEvent::WaitFor(int ATimeoutMs) {
  // A running engine asks once a step whether it is paused: the answer costs no lock.
  if (FSet.load(std::memory_order_acquire)) return wrSignaled;
  std::unique_lock<std::mutex> lock(FLock);
  if (ATimeoutMs < 0) {
    FChanged.wait(lock, [this] { return FSet.load(); });
    return wrSignaled;
  }
  return FChanged.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                           [this] { return FSet.load(); })
             ? wrSignaled
             : wrTimeout;
}
