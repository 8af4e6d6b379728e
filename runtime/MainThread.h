// The blocking main-thread call and message pumping, as a small interface: the desktop program
// installs a Qt implementation, the command-line program and the tests use the headless one.
#pragma once

#include <functional>
#include <memory>

class IMainThreadDispatcher {
 public:
  virtual ~IMainThreadDispatcher() = default;
  virtual bool IsMainThread() const = 0;
  // Runs AProc on the main thread and returns once it has run (at once on the main thread).
  virtual void Synchronize(const std::function<void()>& AProc) = 0;
  // Runs what is pending for the main thread; called by a main thread that waits for workers.
  virtual void ProcessMessages() = 0;
};

// Queue-based dispatcher; the thread that creates it is the main thread.
class THeadlessDispatcher : public IMainThreadDispatcher {
 public:
  THeadlessDispatcher();
  ~THeadlessDispatcher() override;
  bool IsMainThread() const override;
  void Synchronize(const std::function<void()>& AProc) override;
  void ProcessMessages() override;
  // Pumps until APredicate holds or ATimeoutMs passes; returns the predicate's last value.
  bool PumpUntil(const std::function<bool()>& APredicate, int ATimeoutMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

// Process-wide dispatcher; a headless one is created on first use by the first caller's thread
// unless the program installed its own.
void SetMainThreadDispatcher(IMainThreadDispatcher* ADispatcher);
IMainThreadDispatcher& MainThreadDispatcher();
void Synchronize(const std::function<void()>& AProc);
void ProcessMessages();
bool IsMainThread();
