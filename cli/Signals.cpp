#include "Signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "CliCommands.h"
#include "options_parsing/OutputReplacement.h"

namespace cli {

namespace {

std::atomic<int> gStopSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

// Only async-signal-safe calls here.
void OnStopSignal(int ASignal) {
  const int count = ++gStopSignals;
  if (count == 1) {
    RequestInterrupt(ASignal);
  } else if (count == 2) {
    // The clean-up (trailers, removing partial files) goes on: cutting it short is what breaks
    // files.
    static const char kNote[] =
        "plumeria-cli: still stopping; a third signal ends at once (partial files may stay)\n";
    (void)!write(STDERR_FILENO, kNote, sizeof kNote - 1);
  } else {
    UnlinkPendingReplacementsFromSignal();
    signal(ASignal, SIG_DFL);
    raise(ASignal);
  }
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction Action {};
  Action.sa_handler = OnStopSignal;
  sigemptyset(&Action.sa_mask);
  for (int Signal : kStopSignals) {
    // nohup, and shells for background jobs, start the program with the signal ignored; that
    // choice is the caller's and stays.
    struct sigaction Inherited {};
    if (sigaction(Signal, nullptr, &Inherited) == 0 && Inherited.sa_handler == SIG_IGN) continue;
    sigaction(Signal, &Action, nullptr);
  }

  struct sigaction Ignore {};
  Ignore.sa_handler = SIG_IGN;
  sigemptyset(&Ignore.sa_mask);
  sigaction(SIGPIPE, &Ignore, nullptr);
}

}  // namespace cli
