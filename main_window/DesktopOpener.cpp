#include "DesktopOpener.h"

#include <QProcess>

void TDesktopOpener::Open(const QString& ATarget) {
  auto* process = new QProcess(this);
  process->setProgram(Program);
  process->setArguments({ATarget});
  // The opened application must not write into the program's terminal nor wait for its input.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  connect(process, &QProcess::errorOccurred, this,
          [this, process, ATarget](QProcess::ProcessError AError) {
            if (AError != QProcess::FailedToStart) return;
            process->deleteLater();
            if (OnFailed) OnFailed(ATarget, ofNotStarted, 0);
          });
  connect(process, &QProcess::finished, this,
          [this, process, ATarget](int AExitCode, QProcess::ExitStatus AStatus) {
            process->deleteLater();
            if (AStatus == QProcess::NormalExit && AExitCode == 0) return;
            // xdg-open: 3 a required tool was not found, 4 the action failed (no application
            // for the type, or the application did not start).
            const bool noHandler = AStatus == QProcess::NormalExit && (AExitCode == 3 || AExitCode == 4);
            if (OnFailed) OnFailed(ATarget, noHandler ? ofNoHandler : ofExitCode, AExitCode);
          });
  process->start();
}
