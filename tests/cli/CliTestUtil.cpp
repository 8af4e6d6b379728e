/*
 * Runs the built CLI (its path from PLUMERIA_CLI_PROGRAM) or another program as a child process,
 * with standard output and error on two pipes or on a pseudo-terminal, and collects what it
 * writes. TCliChild owns the child's pid and the pipes' read ends: the constructor forks and
 * execs, Wait drains both pipes until they close, killing the child once its time is up, then
 * reaps it and records the exit code or signal, and the destructor kills and reaps a child nobody
 * waited for. RunCli and RunProgram are a construction followed by Wait, while RunCliInTerminal
 * does the same work itself through forkpty.
 */
#include "CliTestUtil.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace clitest {

namespace {

// Prepends the built program's path, so callers of RunCli pass only its arguments.
std::vector<std::string> CliArgv(const std::vector<std::string>& AArgs) {
  std::vector<std::string> Argv{PLUMERIA_CLI_PROGRAM};
  Argv.insert(Argv.end(), AArgs.begin(), AArgs.end());
  return Argv;
}

}  // namespace

TCliChild::TCliChild(const std::vector<std::string>& AArgs) : TCliChild(CliArgv(AArgs), true) {}

// The bool is unnamed and unread; it only tells this overload from the one taking arguments.
// O_CLOEXEC keeps the raw pipe ends out of the exec'd program, while the dup2 copies on standard
// output and error do not carry the flag and stay open.
TCliChild::TCliChild(const std::vector<std::string>& AArgv, bool) {
  int OutPipe[2], ErrPipe[2];
  if (pipe2(OutPipe, O_CLOEXEC) != 0 || pipe2(ErrPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // execvp takes non-const char pointers, so they point into this local copy, which lives until
  // exec in the child.
  std::vector<std::string> Argv = AArgv;
  std::vector<char*> Ptrs;
  for (std::string& A : Argv) Ptrs.push_back(A.data());
  Ptrs.push_back(nullptr);
  FPid = fork();
  if (FPid < 0) throw std::runtime_error("fork failed");
  if (FPid == 0) {
    dup2(OutPipe[1], STDOUT_FILENO);
    dup2(ErrPipe[1], STDERR_FILENO);
    // Standard input is /dev/null, so the program never reads from the test's own terminal.
    int Null = open("/dev/null", O_RDONLY);
    if (Null >= 0) dup2(Null, STDIN_FILENO);
    // A test runner started as a shell's background job ignores SIGINT, and the program keeps
    // an inherited ignore; the tests that want one set it in the command they run.
    for (int Sig : {SIGINT, SIGTERM, SIGHUP}) signal(Sig, SIG_DFL);
    execvp(Ptrs[0], Ptrs.data());
    // Reached only when exec fails; 127 then appears as the run's exit code, and _exit skips the
    // exit handlers the forked copy inherited.
    _exit(127);
  }
  // Unless the parent closes its write ends, read never sees end of file, because the parent
  // itself would still hold a writer.
  close(OutPipe[1]);
  close(ErrPipe[1]);
  FOut = OutPipe[0];
  FErr = ErrPipe[0];
}

TCliChild::~TCliChild() {
  // A child never waited for is killed and then reaped, so it is not left as a zombie.
  if (!FWaited && FPid > 0) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  if (FOut >= 0) close(FOut);
  if (FErr >= 0) close(FErr);
}

void TCliChild::Signal(int ASignal) {
  // After Wait the pid has been reaped and may belong to another process, so no signal is sent.
  if (FPid > 0 && !FWaited) kill(FPid, ASignal);
}

TRunResult TCliChild::Wait(int ATimeoutSeconds) {
  TRunResult Result;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ATimeoutSeconds);
  bool OutOpen = true, ErrOpen = true, Killed = false;
  char Buffer[4096];
  while (OutOpen || ErrOpen) {
    // A stream already at end of file gets fd -1, which poll skips; the 200 ms timeout lets the
    // deadline be checked even while the child writes nothing.
    pollfd Fds[2] = {{OutOpen ? FOut : -1, POLLIN, 0}, {ErrOpen ? FErr : -1, POLLIN, 0}};
    const int Ready = poll(Fds, 2, 200);
    if (Ready > 0) {
      for (int i = 0; i < 2; ++i) {
        if (!(Fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // Zero (end of file) or an error closes that stream; POLLHUP and POLLERR are included so
        // the final read and the end are still seen.
        const ssize_t N = read(Fds[i].fd, Buffer, sizeof(Buffer));
        if (N > 0) {
          (i == 0 ? Result.Out : Result.Err).append(Buffer, N);
        } else {
          (i == 0 ? OutOpen : ErrOpen) = false;
        }
      }
    }
    // The kill is sent only once; the loop keeps going until both pipes report end of file.
    if (!Killed && std::chrono::steady_clock::now() > Deadline) {
      kill(FPid, SIGKILL);
      Killed = true;
    }
  }
  int Status = 0;
  waitpid(FPid, &Status, 0);
  FWaited = true;
  // An exit with status 2 gives ExitCode 2 and Signal 0; a kill leaves ExitCode at -1 and sets
  // Signal to SIGKILL's number.
  if (WIFEXITED(Status)) Result.ExitCode = WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) Result.Signal = WTERMSIG(Status);
  return Result;
}

TRunResult RunCli(const std::vector<std::string>& AArgs, int ATimeoutSeconds) {
  TCliChild Child(AArgs);
  return Child.Wait(ATimeoutSeconds);
}

TRunResult RunProgram(const std::vector<std::string>& AArgv, int ATimeoutSeconds) {
  TCliChild Child(AArgv, true);
  return Child.Wait(ATimeoutSeconds);
}

TRunResult RunCliInTerminal(const std::vector<std::string>& AArgs, int ATimeoutSeconds,
                            const char* ATerm) {
  std::vector<std::string> Argv{PLUMERIA_CLI_PROGRAM};
  Argv.insert(Argv.end(), AArgs.begin(), AArgs.end());
  std::vector<char*> Ptrs;
  for (std::string& A : Argv) Ptrs.push_back(A.data());
  Ptrs.push_back(nullptr);
  winsize Size{};
  Size.ws_row = 40;
  Size.ws_col = 160;
  int Master = -1;
  // forkpty gives the child a new terminal of 40 rows by 160 columns as standard input, output and
  // error, so both streams arrive merged on Master.
  const pid_t Pid = forkpty(&Master, nullptr, nullptr, &Size);
  if (Pid < 0) throw std::runtime_error("forkpty failed");
  if (Pid == 0) {
    // The terminal's kind, whatever the test's environment has (often none under ctest).
    if (ATerm)
      setenv("TERM", ATerm, 1);
    else
      unsetenv("TERM");
    for (int Sig : {SIGINT, SIGTERM, SIGHUP}) signal(Sig, SIG_DFL);
    // execv, unlike the pipe runner's execvp, does not search PATH.
    execv(Ptrs[0], Ptrs.data());
    _exit(127);
  }
  TRunResult Result;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ATimeoutSeconds);
  char Buffer[4096];
  for (;;) {
    pollfd Fd{Master, POLLIN, 0};
    if (poll(&Fd, 1, 200) > 0) {
      const ssize_t N = read(Master, Buffer, sizeof(Buffer));
      if (N <= 0) break;  // EIO once the child has closed the terminal
      Result.Out.append(Buffer, N);
    }
    // Past the deadline the kill is repeated on each pass until the read fails and the loop ends.
    if (std::chrono::steady_clock::now() > Deadline) kill(Pid, SIGKILL);
  }
  close(Master);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  if (WIFEXITED(Status)) Result.ExitCode = WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) Result.Signal = WTERMSIG(Status);
  return Result;
}

// A last line without a newline is kept, a trailing newline adds no empty line, and a carriage
// return before a newline is dropped: "a\r\nb" gives {"a", "b"}, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> Result;
  size_t Start = 0;
  while (Start < AText.size()) {
    size_t End = AText.find('\n', Start);
    if (End == std::string::npos) End = AText.size();
    std::string Line = AText.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Result.push_back(Line);
    Start = End + 1;
  }
  return Result;
}

}  // namespace clitest
