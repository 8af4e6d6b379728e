// Runs a command and prints its wall time, CPU time (user and system, children included) and
// peak resident memory on one line: "WALL_S USER_S SYS_S MAXRSS_KB". The command's own output
// goes where the caller sends it; the figures go to the file named by -o (default standard error).
//   bench_measure [-o FILE] COMMAND [ARGS...]
// Exit status: the command's, or 127 when it could not be started.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double Seconds(const timeval& ATime) {
  return double(ATime.tv_sec) + double(ATime.tv_usec) / 1e6;
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const char* report = nullptr;
  if (argc > 2 && !strcmp(argv[1], "-o")) {
    report = argv[2];
    first = 3;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: bench_measure [-o FILE] COMMAND [ARGS...]\n");
    return 64;
  }
  const double start = Now();
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 127;
  }
  if (child == 0) {
    execvp(argv[first], argv + first);
    perror(argv[first]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4");
    return 127;
  }
  const double wall = Now() - start;
  FILE* out = report ? fopen(report, "w") : stderr;
  if (!out) {
    perror(report);
    return 127;
  }
  fprintf(out, "%.4f %.4f %.4f %ld\n", wall, Seconds(usage.ru_utime), Seconds(usage.ru_stime),
          usage.ru_maxrss);
  if (out != stderr) fclose(out);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
