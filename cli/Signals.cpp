#include "Signals.h"

#include <csignal>

#include "CliCommands.h"

namespace cli {

namespace {

void OnStopSignal(int ASignal) {
  RequestInterrupt(ASignal);
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction Action {};
  Action.sa_handler = OnStopSignal;
  Action.sa_flags = SA_RESETHAND;
  sigemptyset(&Action.sa_mask);
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(Signal, &Action, nullptr);

  struct sigaction Ignore {};
  Ignore.sa_handler = SIG_IGN;
  sigemptyset(&Ignore.sa_mask);
  sigaction(SIGPIPE, &Ignore, nullptr);
}

}  // namespace cli
