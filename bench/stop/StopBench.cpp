// How long the desktop program takes to stop ten running conversions: from Stop to Clear
// enabled, and from Exit to the end of the process. The program runs as it does for a user
// (`RunDesktopProgram`); the files are dropped on the window, the options dialog is confirmed
// for all of them at once, Tasks count is 10 and Start is pressed; after SECONDS of converting
// the benchmark presses Stop or Exit.
//
//   stop_bench stop|exit avi|mp4 SECONDS FILE...
//
// Prints one line: "stop avi: 0.412 s from Stop to Clear enabled" or, for exit, the monotonic
// wall clock at the press of Exit on fd 3 (run.sh takes the process's end from its own clock).
// With STOPBENCH_SHOT=FILE.png and a display, the screen is grabbed once Clear is enabled.
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QProcess>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/DesktopApp.h"
#include "main_window/ConverterFrm.h"
#include "main_window/JobListModel.h"
#include "options/OptionDialog.h"
#include "options/OptionModel.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The wall clock, which the script's `date +%s.%N` reads too.
double WallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: stop_bench stop|exit avi|mp4 SECONDS FILE...\n");
    return 2;
  }
  const bool exitMode = std::strcmp(argv[1], "exit") == 0;
  const bool mp4 = std::strcmp(argv[2], "mp4") == 0;
  const int seconds = std::atoi(argv[3]);
  QStringList files;
  for (int i = 4; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
  int qtArgc = 1;
  return RunDesktopProgram(qtArgc, argv, [=](TfrmConverter& AWindow) {
    QTimer::singleShot(200, &AWindow, [=, &AWindow] {
      // The dialog of the first file: the format, then OK for every file.
      auto* accept = new QTimer(&AWindow);
      accept->setInterval(50);
      QObject::connect(accept, &QTimer::timeout, &AWindow, [=, &AWindow] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog || !AWindow.OptionDialog()) return;
        TOptionModel& m = AWindow.OptionDialog()->Model();
        m.grpFormats = mp4 ? fiMP4 : fiAVI;
        m.chkUseForRemaining = true;
        dialog->accept();
      });
      accept->start();
      AWindow.FilesDropped(files);
      accept->stop();
      std::fprintf(stderr, "%d jobs\n", AWindow.Jobs()->rowCount());
      AWindow.edtTasksCount->setCurrentText(QStringLiteral("10"));
      AWindow.btnStart_Click();
      QTimer::singleShot(seconds * 1000, &AWindow, [=, &AWindow] {
        if (exitMode) {
          char line[64];
          const int n = std::snprintf(line, sizeof line, "%.6f\n", WallNow());
          if (write(3, line, n) < 0) std::perror("write");
          AWindow.btnExit_Click();
          return;
        }
        const double pressed = Now();
        AWindow.btnStop_Click();
        auto* poll = new QTimer(&AWindow);
        poll->setInterval(1);
        QObject::connect(poll, &QTimer::timeout, &AWindow, [=, &AWindow] {
          if (!AWindow.btnClear->isEnabled()) return;
          poll->stop();
          std::printf("stop %s: %.3f s from Stop to Clear enabled\n", mp4 ? "mp4" : "avi",
                      Now() - pressed);
          std::fflush(stdout);
          // STOPBENCH_SHOT=FILE.png: the screen as the user sees it then (rows, status line).
          // The grab waits half a second with the event loop running: the preview windows
          // close on their own connection to the server, and the window repaints what they
          // uncover only once it handles the expose events; grabbing at once (the loop blocked
          // in the grabber) showed their last pictures over the list.
          if (const char* shot = std::getenv("STOPBENCH_SHOT")) {
            const QString file = QString::fromLocal8Bit(shot);
            QTimer::singleShot(500, &AWindow, [file, &AWindow] {
              QProcess::execute("import", {"-window", "root", file});
              AWindow.close();
            });
            return;
          }
          AWindow.close();
        });
        poll->start();
      });
    });
  });
}
