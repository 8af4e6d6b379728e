// Running the jobs: the run buttons, progress and completion, the log view and the list's
// pop-up menu.
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTableView>
#include <QToolButton>
#include <QUrl>

#include "ConverterFrm.h"
#include "JobListModel.h"
#include "StatusLine.h"

void TfrmConverter::btnStart_Click() {
  RunGuarded("Start", [this] {
    // 1.
    FFEncoder.SetThreadPriority(static_cast<TThreadPriority>(grpPriorityItems->checkedId()));
    // 2.
    btnAdd->setEnabled(false);
    SetRowButtons(false);
    btnStop->setEnabled(chkThreadMode->isChecked());
    btnPause->setEnabled(chkThreadMode->isChecked());
    btnResume->setEnabled(false);
    // 3.
    if (edtTasksCount->currentText() == QLatin1String("0"))
      edtTasksCount->setCurrentText(QStringLiteral("1"));
    {
      std::lock_guard<std::mutex> guard(FAudioHookLock);
      FAudioHookDetached.clear();
    }
    FRunFailures.clear();
    // 4.
    lblRunStatus->RunStarted();
    FFEncoder.Start(chkThreadMode->isChecked() ? TasksCountFromText(edtTasksCount->currentText())
                                               : 0);
  });
}

void TfrmConverter::btnStop_Click() {
  RunGuarded("Stop", [this] {
    // Stopping: no run command until the run has ended (then only Clear); the window keeps
    // painting the rows as each task reports its end.
    for (QToolButton* b : {btnStop, btnPause, btnResume}) b->setEnabled(false);
    FFEncoder.Stop(true);
  });
}

void TfrmConverter::btnPause_Click() {
  RunGuarded("Pause", [this] {
    btnPause->setEnabled(false);
    btnResume->setEnabled(true);
    FFEncoder.Pause();
    lblRunStatus->Paused();
  });
}

void TfrmConverter::btnResume_Click() {
  RunGuarded("Resume", [this] {
    btnPause->setEnabled(true);
    btnResume->setEnabled(false);
    FFEncoder.Resume();
    lblRunStatus->Resumed();
  });
}

void TfrmConverter::FFEncoderProgress(TProgressInfo* AInfo) {
  const int row = AInfo->TaskIndex;
  if (row < 0 || row >= FJobs->rowCount()) return;
  // 1 to 4: the row keeps the numbers and shows them as the columns' texts.
  FJobs->SetProgress(row, AInfo->CurrentDuration, AInfo->TotalDuration, AInfo->FPS,
                     AInfo->CurrentSize);
  // 5.
  if (!chkThreadMode->isChecked()) lvFiles->viewport()->repaint();
}

void TfrmConverter::FFEncoderTerminate(const TTerminateInfo& AInfo) {
  const int i = AInfo.TaskIndex;
  // 1.
  if (i == -1) {
    for (QToolButton* b : {btnAdd, btnRemove, btnStart, btnStop, btnPause, btnResume})
      b->setEnabled(false);
    btnClear->setEnabled(true);
  }
  // 2.
  if (i >= 0 && i < FJobs->rowCount())
    FJobs->SetOutcome(i, AInfo.Finished    ? joConverted
                         : AInfo.Exception ? joFailed
                                           : joStopped);
  if (i >= 0 && AInfo.Finished && i < FJobs->rowCount()) {
    // "Progress" shows 100% for a converted job.
    if (!chkThreadMode->isChecked()) lvFiles->viewport()->repaint();
    Log(QStringLiteral(" "));
    Log("## " + FFileConverted + ": " + FJobs->Cell(i, jcOutput));
    Log(QStringLiteral(" "));
  }
  // 3. The job of the last row has ended, which need not be the last one to end.
  if (FJobs->rowCount() == i + 1) {
    const QString line(47, '#');
    Log(QStringLiteral(" "));
    Log(line);
    Log("#          " + FAllTasksFinished + "              ");
    Log(line);
    Log(QStringLiteral(" "));
  }
  // 4. A stop is not a failure: the output can be played.
  if (i >= 0 && !AInfo.Exception && i < FJobs->rowCount()) FJobs->SetTag(i, 1);
  // 5. A failure is logged at once and gathered; one box at the end of the run lists them all,
  // instead of a modal box per failure that stacks while the run goes on underneath.
  if (AInfo.Exception) {
    const QString message = QString::fromStdString(AInfo.ExceptionMsg);
    const QString output = i >= 0 && i < FJobs->rowCount() ? FJobs->Cell(i, jcOutput) : QString();
    LogBlock(FCannotDoConvertError + ": " + (output.isEmpty() ? message : output + ": " + message));
    FRunFailures.push_back({output, message});
  }
  if (i == -1) {
    lblRunStatus->RunEnded();
    NotifyRunEnded();
    if (!FRunFailures.empty()) {
      // The first line is the engine's message, as the box for a single failure always said.
      QString text = FRunFailures.front().second;
      if (FRunFailures.size() > 1 || !FRunFailures.front().first.isEmpty()) {
        text += "\n";
        for (const auto& [output, message] : FRunFailures)
          text += "\n" + (output.isEmpty() ? message : output + ": " + message);
      }
      FRunFailures.clear();
      FServices.ShowWarning(this, TFormlocal::ApplicationTitle(), text);
    }
  }
}

void TfrmConverter::ZIZavavaLog(uint32_t AThreadID, TLogLevel ALogLevel,
                                const std::string& ALogMsg) {
  Log("#" + QString::number(AThreadID) + "." + QString::number(static_cast<int>(ALogLevel)) + ": " +
      QString::fromStdString(ALogMsg));
}

void TfrmConverter::grpLogLevelClick(int AIndex) {
  ZIZavava.SetLogLevel(static_cast<TLogLevel>(AIndex));
}

void TfrmConverter::chkPreviewClick() {
  FFEncoder.SetPreview(chkPreview->isChecked());
}

void TfrmConverter::chkThreadModeClick() {
  grpPriority->setVisible(chkThreadMode->isChecked());
}

int TfrmConverter::PopupTarget() const {
  const int selected = SelectedRow();
  if (selected >= 0 && selected < FJobs->rowCount()) return selected;
  return FJobs->rowCount() - 1;
}

void TfrmConverter::PopupMenu1Popup() {
  // 1 to 3.
  mnuAdd->setEnabled(btnAdd->isEnabled());
  mnuRemove->setEnabled(btnRemove->isEnabled());
  mnuClear->setEnabled(btnClear->isEnabled());
  mnuOpenFolder->setEnabled(FJobs->rowCount() > 0);
  const int target = PopupTarget();
  mnuPlay->setEnabled(target >= 0 && FJobs->Row(target).Tag != 0);
}

void TfrmConverter::mnuPlayClick() {
  const int target = PopupTarget();
  if (target < 0 || FJobs->Row(target).Tag == 0) return;
  const QString file = FJobs->Row(target).OutFile;
  if (!QFileInfo(file).isFile()) return;
  FServices.OpenUrl(QUrl::fromLocalFile(file));
}

void TfrmConverter::mnuOpenFolderClick() {
  const int target = PopupTarget();
  if (target < 0) return;
  const QString folder = FJobs->Row(target).Folder;
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  FServices.OpenUrl(QUrl::fromLocalFile(folder));
}
