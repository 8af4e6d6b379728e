#include "MainThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "Threads.h"

namespace {

struct TPendingCall {
  const std::function<void()>* Proc;
  bool Done = false;
  std::exception_ptr Error;
};

// Tests APredicate every millisecond, running APump (if any) before each test.
bool PollUntil(const std::function<bool()>& APredicate, int ATimeoutMs,
               IMainThreadDispatcher* APump) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs < 0 ? 0 : ATimeoutMs);
  for (;;) {
    if (APump) APump->ProcessMessages();
    if (APredicate()) return true;
    if (ATimeoutMs >= 0 && Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

bool IMainThreadDispatcher::PumpUntil(const std::function<bool()>& APredicate, int ATimeoutMs) {
  return PollUntil(APredicate, ATimeoutMs, this);
}

struct THeadlessDispatcher::Impl {
  uint32_t MainThreadID;
  std::mutex Lock;
  std::condition_variable Changed;  // a call was queued or finished
  std::deque<TPendingCall*> Queue;
};

THeadlessDispatcher::THeadlessDispatcher() : THeadlessDispatcher(CurrentThreadID()) {}

THeadlessDispatcher::THeadlessDispatcher(uint32_t AMainThreadID) : FImpl(std::make_unique<Impl>()) {
  FImpl->MainThreadID = AMainThreadID;
}

THeadlessDispatcher::~THeadlessDispatcher() {
  // Callers still blocked would wait forever: run what is left.
  ProcessMessages();
}

bool THeadlessDispatcher::IsMainThread() const {
  return CurrentThreadID() == FImpl->MainThreadID;
}

void THeadlessDispatcher::Synchronize(const std::function<void()>& AProc) {
  if (IsMainThread()) {
    AProc();
    return;
  }
  TPendingCall call{&AProc, false, nullptr};
  std::unique_lock<std::mutex> lock(FImpl->Lock);
  FImpl->Queue.push_back(&call);
  FImpl->Changed.notify_all();
  FImpl->Changed.wait(lock, [&call] { return call.Done; });
  if (call.Error) std::rethrow_exception(call.Error);
}

void THeadlessDispatcher::ProcessMessages() {
  if (!IsMainThread()) return;
  std::deque<TPendingCall*> batch;
  {
    std::lock_guard<std::mutex> lock(FImpl->Lock);
    batch.swap(FImpl->Queue);
  }
  for (TPendingCall* call : batch) {
    try {
      (*call->Proc)();
    } catch (...) {
      call->Error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(FImpl->Lock);
    call->Done = true;
    FImpl->Changed.notify_all();
  }
}

bool THeadlessDispatcher::PumpUntil(const std::function<bool()>& APredicate, int ATimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs < 0 ? 0 : ATimeoutMs);
  // The predicate's state may change without a queued call (a flag another thread sets, a
  // signal), so it is polled: often at first, then less often while nothing happens, so that a
  // long wait (a whole conversion) does not wake the main thread 500 times a second. A queued
  // call ends the wait at once and brings the short polls back.
  constexpr auto kShortest = std::chrono::milliseconds(2);
  constexpr auto kLongest = std::chrono::milliseconds(25);
  Clock::duration slice = kShortest;
  for (;;) {
    ProcessMessages();
    if (APredicate()) return true;
    auto now = Clock::now();
    if (ATimeoutMs >= 0 && now >= deadline) return false;
    auto wait = ATimeoutMs < 0 ? slice : std::min<Clock::duration>(slice, deadline - now);
    std::unique_lock<std::mutex> lock(FImpl->Lock);
    const bool queued =
        FImpl->Changed.wait_for(lock, wait, [this] { return !FImpl->Queue.empty(); });
    slice = queued ? Clock::duration(kShortest) : std::min<Clock::duration>(slice * 2, kLongest);
  }
}

namespace {

std::atomic<IMainThreadDispatcher*> gInstalled{nullptr};

THeadlessDispatcher& DefaultDispatcher() {
  // Never destroyed: workers may still reach it while static objects are torn down.
  static THeadlessDispatcher* instance = new THeadlessDispatcher(ProcessMainThreadID());
  return *instance;
}

}  // namespace

void SetMainThreadDispatcher(IMainThreadDispatcher* ADispatcher) {
  gInstalled = ADispatcher;
}

IMainThreadDispatcher& MainThreadDispatcher() {
  IMainThreadDispatcher* installed = gInstalled.load();
  return installed ? *installed : DefaultDispatcher();
}

void Synchronize(const std::function<void()>& AProc) {
  MainThreadDispatcher().Synchronize(AProc);
}

void ProcessMessages() {
  MainThreadDispatcher().ProcessMessages();
}

bool IsMainThread() {
  return MainThreadDispatcher().IsMainThread();
}

bool WaitWhilePumping(const std::function<bool()>& ADone, int ATimeoutMs) {
  IMainThreadDispatcher& dispatcher = MainThreadDispatcher();
  if (dispatcher.IsMainThread()) return dispatcher.PumpUntil(ADone, ATimeoutMs);
  return PollUntil(ADone, ATimeoutMs, nullptr);
}
