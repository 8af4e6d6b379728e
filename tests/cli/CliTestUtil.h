// Runs the built plumeria-cli as a child process and collects what it writes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace clitest {

struct TRunResult {
  int ExitCode = -1;  // -1 when the child did not exit normally
  int Signal = 0;     // the signal that ended it, if any
  std::string Out;
  std::string Err;
};

// Runs the program with AArgs and waits for it (at most ATimeoutSeconds, then it is killed).
TRunResult RunCli(const std::vector<std::string>& AArgs, int ATimeoutSeconds = 120);

// Runs another program (AArgv[0] is its path or a name found on PATH) the same way.
TRunResult RunProgram(const std::vector<std::string>& AArgv, int ATimeoutSeconds = 120);

// Runs the program on a pseudo-terminal (both streams go to it, collected in Out).
// ATerm: the TERM the program sees (nullptr: none).
TRunResult RunCliInTerminal(const std::vector<std::string>& AArgs, int ATimeoutSeconds = 120,
                            const char* ATerm = "xterm");

// A child that keeps running while the test watches it.
class TCliChild {
 public:
  explicit TCliChild(const std::vector<std::string>& AArgs);
  // AArgv is a whole command line when AWholeCommand is set.
  TCliChild(const std::vector<std::string>& AArgv, bool AWholeCommand);
  ~TCliChild();
  TCliChild(const TCliChild&) = delete;
  TCliChild& operator=(const TCliChild&) = delete;
  void Signal(int ASignal);
  // Waits for the end (killing the child after ATimeoutSeconds) and collects its output.
  TRunResult Wait(int ATimeoutSeconds = 120);

 private:
  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
  bool FWaited = false;
};

// Lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& AText);

}  // namespace clitest
