// The blocking main-thread call and message pumping, as a small interface: the desktop program
// installs a Qt implementation, the command-line program and the tests use the headless one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class IMainThreadDispatcher {
 public:
  virtual ~IMainThreadDispatcher() = default;
  virtual bool IsMainThread() const = 0;
  // Runs AProc on the main thread and returns once it has run (at once on the main thread).
  // An exception thrown by AProc reaches the caller.
  virtual void Synchronize(const std::function<void()>& AProc) = 0;
  // Runs what is pending for the main thread; called by a main thread that waits for workers.
  virtual void ProcessMessages() = 0;
  // On the main thread: pumps until APredicate holds or ATimeoutMs passes (< 0: no limit) and
  // returns the predicate's last value. This default pumps and polls every millisecond; a
  // dispatcher that can sleep until a call is queued does better.
  virtual bool PumpUntil(const std::function<bool()>& APredicate, int ATimeoutMs);
};

// Queue-based dispatcher. Its main thread is the thread that creates it, or the one named.
class THeadlessDispatcher : public IMainThreadDispatcher {
 public:
  THeadlessDispatcher();
  explicit THeadlessDispatcher(uint32_t AMainThreadID);  // an OS thread id (CurrentThreadID)
  ~THeadlessDispatcher() override;
  bool IsMainThread() const override;
  void Synchronize(const std::function<void()>& AProc) override;
  void ProcessMessages() override;
  // Sleeps between polls until a call is queued, so a long wait costs little.
  bool PumpUntil(const std::function<bool()>& APredicate, int ATimeoutMs) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

// Process-wide dispatcher. Unless the program installs its own, a headless one serves, whose main
// thread is the process's initial thread. Passing nullptr goes back to that default.
void SetMainThreadDispatcher(IMainThreadDispatcher* ADispatcher);
IMainThreadDispatcher& MainThreadDispatcher();
void Synchronize(const std::function<void()>& AProc);
void ProcessMessages();
bool IsMainThread();

// Waits until ADone holds or ATimeoutMs passes (< 0: no limit); on the main thread it keeps
// pumping meanwhile so that workers blocked in Synchronize can finish. Returns ADone's last value.
bool WaitWhilePumping(const std::function<bool()>& ADone, int ATimeoutMs);

// Takes ALock (a mutex or a deferred std::unique_lock). A main thread keeps pumping while it
// waits, because the holder may be a worker blocked in Synchronize (a log line, a progress
// report); other threads simply block.
template <typename Lockable>
void LockPumping(Lockable& ALock) {
  if (IsMainThread())
    WaitWhilePumping([&ALock] { return ALock.try_lock(); }, -1);
  else
    ALock.lock();
}

// The same for a scope: the returned lock holds AMutex.
template <typename Mutex>
[[nodiscard]] std::unique_lock<Mutex> PumpingLock(Mutex& AMutex) {
  std::unique_lock<Mutex> lock(AMutex, std::defer_lock);
  LockPumping(lock);
  return lock;
}
