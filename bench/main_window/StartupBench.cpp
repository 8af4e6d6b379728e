// How long the desktop program takes from its start to a window on screen, measured from outside
// the process: the benchmark starts itself as the program (the same set-up as `plumeria`) and
// waits for the line the program writes once its main window is exposed and painted. Then, in
// one more run, the time to append log lines as the logger delivers them.
//
//   main_window_startup_bench [runs]      (default 9; needs DISPLAY, else runs offscreen)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/DesktopApp.h"

extern char** environ;

namespace {

// The program itself, reporting on fd 3 once the window is exposed and painted.
int Child(char** argv, bool ALogLines) {
  // Only the program's name: the child's own switch is no argument of the program.
  return RunDesktopProgram(1, argv, [ALogLines](TfrmConverter& AWindow) {
    auto* poll = new QTimer(&AWindow);
    poll->setInterval(1);
    QObject::connect(poll, &QTimer::timeout, &AWindow, [poll, &AWindow, ALogLines] {
      if (!AWindow.windowHandle() || !AWindow.windowHandle()->isExposed()) return;
      poll->stop();
      AWindow.repaint();
      if (write(3, "shown\n", 6) < 0) std::perror("write");
      if (ALogLines) {
        const int lines = 20000;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < lines; ++i)
          AWindow.ZIZavavaLog(4120, llInfo,
                              "frame=  250 fps= 61 q=2.0 size=    1024kB time=00:00:10.00 line " +
                                  std::to_string(i));
        QCoreApplication::processEvents();
        const double ms = timer.nsecsElapsed() / 1e6;
        std::printf("log: %d lines appended in %.1f ms (%.1f us per line)\n", lines, ms,
                    ms * 1000 / lines);
      }
      AWindow.close();
    });
    poll->start();
  });
}

double RunOnce(const char* ASelf, bool ALogLines) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The read end may itself be fd 3: close it before the write end takes its place.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  char child[] = "--child";
  char logLines[] = "--child-log";
  char* args[] = {const_cast<char*>(ASelf), ALogLines ? logLines : child, nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, ASelf, &actions, nullptr, args, environ) != 0) return -1;
  close(fds[1]);
  char buf[16];
  const ssize_t n = read(fds[0], buf, sizeof buf);
  const auto shown = std::chrono::steady_clock::now();
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  if (n <= 0) return -1;
  return std::chrono::duration<double, std::milli>(shown - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return Child(argv, false);
  if (argc > 1 && std::strcmp(argv[1], "--child-log") == 0) return Child(argv, true);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // A configuration folder of its own: the first run creates the settings file.
  QTemporaryDir config;
  setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double ms = RunOnce("/proc/self/exe", false);
    if (ms < 0) {
      std::fprintf(stderr, "run %d failed\n", i + 1);
      return 1;
    }
    std::printf("run %d: window shown %.1f ms after the start%s\n", i + 1, ms,
                i == 0 ? " (first run: settings file created)" : "");
    times.push_back(ms);
  }
  std::vector<double> later(times.begin() + (runs > 1 ? 1 : 0), times.end());
  std::sort(later.begin(), later.end());
  std::printf("platform %s: median %.1f ms, fastest %.1f ms, slowest %.1f ms (runs 2..%d)\n",
              getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "xcb",
              later[later.size() / 2], later.front(), later.back(), runs);
  RunOnce("/proc/self/exe", true);
  return 0;
}
