// The job list: adding files through the dialog or by dropping them, removing and clearing.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "ConverterFrm.h"
#include "DroppedFiles.h"
#include "JobListModel.h"
#include "LogFollower.h"
#include "localization/Locale.h"
#include "options/OptionBuilder.h"
#include "options/StreamChoice.h"

void TfrmConverter::RunGuarded(const char* AWhere, const std::function<void()>& AProc) {
  // Nothing may leave a Qt event handler by an exception; the log says what went wrong.
  try {
    AProc();
  } catch (const std::exception& E) {
    Log(QStringLiteral("%1: %2").arg(QString::fromLatin1(AWhere),
                                     QString::fromStdString(E.what())));
  }
}

void TfrmConverter::Log(const QString& ALine) {
  FLogFollower->Append(ALine);
}

void TfrmConverter::LogBlock(const QString& AText) {
  Log(QString());
  Log("***" + AText);
  Log(QString());
}

void TfrmConverter::SetRowButtons(bool AEnabled) {
  btnRemove->setEnabled(AEnabled);
  btnClear->setEnabled(AEnabled);
  btnStart->setEnabled(AEnabled);
}

int TfrmConverter::SelectedRow() const {
  const QModelIndexList rows = lvFiles->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

bool TfrmConverter::PrepareAdd() {
  // 1. Once per run, before anything can fail: cancelling the first Add still makes the dialog,
  // whose choices are then saved on closing.
  if (!FOptionDialog) {
    FOptionDialog = FServices.DialogFactory(this);
    RestoreSavedChoices();
  }
  // 2.
  FOptionDialog->ClearFrameView(true);
  // 3.
  if (!FFEncoder.AVLibLoaded() && !FFEncoder.LoadAVLib(FFolders.LibraryDir.toStdString())) {
    Log(QString::fromStdString(FFEncoder.LastErrMsg()));
    return false;
  }
  return true;
}

void TfrmConverter::btnAdd_Click() {
  RunGuarded("Add", [this] {
    if (!PrepareAdd()) return;
    // 4, 5.
    const QString start = FDossierVideos.trimmed().isEmpty() ? FFolders.MesVideos : FDossierVideos;
    const QString file = FServices.ChooseSourceFile(this, start, FOpenDialogFilter);
    if (file.isEmpty()) return;
    if (!file.trimmed().isEmpty())
      FDossierVideos = WithTrailingSeparator(QFileInfo(file).absolutePath());
    ProbeAndAdd(file, true);
  });
}

void TfrmConverter::FilesDropped(const QStringList& AFiles) {
  FWaitingDrops.append(AFiles);
  // The options dialog runs an event loop: a drop handed over meanwhile joins the queue.
  if (FDropRunning) return;
  FDropRunning = true;
  while (!FWaitingDrops.isEmpty()) AddDrop(FWaitingDrops.takeFirst());
  FDropRunning = false;
}

void TfrmConverter::AddPathsAsDrop(const QStringList& APaths) {
  if (APaths.isEmpty()) return;
  if (FFEncoder.Working()) {
    Log(QString::fromStdString(LocaleStrings.lNotAddedWhileWorking).arg(APaths.join(", ")));
    return;
  }
  FilesDropped(APaths);
}

void TfrmConverter::AddDrop(const QStringList& AFiles) {
  RunGuarded("Drop", [&] {
    const QStringList files = ExpandDroppedPaths(AFiles);
    // Set once the dialog was confirmed with "Use these options for the remaining files".
    bool sameChoices = false;
    for (qsizetype i = 0; i < files.size(); ++i) {
      const QString& file = files[i];
      // The encoder keeps working after a run until Clear.
      if (FFEncoder.Working()) continue;
      if (!PrepareAdd()) continue;
      FDossierVideos = WithTrailingSeparator(QFileInfo(file).absolutePath());
      TOptionModel& model = FOptionDialog->Model();
      model.chkUseForRemainingVisible = i + 1 < files.size();
      const TDialogAnswer answer = ProbeAndAdd(file, !sameChoices);
      if (answer != daNotShown) sameChoices = answer == daConfirmed && model.chkUseForRemaining;
    }
  });
  // The box belongs to this drop only.
  if (FOptionDialog) {
    FOptionDialog->Model().chkUseForRemainingVisible = false;
    FOptionDialog->Model().chkUseForRemaining = false;
  }
}

TfrmConverter::TDialogAnswer TfrmConverter::ProbeAndAdd(const QString& AFileName, bool AAsk) {
  // 6.
  if (!FFDecoder.LoadFile(AFileName.toStdString())) {
    LogBlock(FFileLoadError + ": " + QString::fromStdString(FFDecoder.LastErrMsg()));
    return daNotShown;
  }
  // 7. The decoder is closed again however the step ends.
  struct TCloser {
    TFFDecoder& Decoder;
    ~TCloser() { Decoder.CloseFile(); }
  } closer{FFDecoder};
  // The audio track and subtitles belong to each file: a new file starts from Automatic / None.
  FOptionDialog->SetDecoder(&FFDecoder);
  TOptionModel& model = FOptionDialog->Model();
  // Files of a drop that take the confirmed choices without the dialog get its stream choices
  // only where they have the same tracks; the log says what went back.
  if (!AAsk) {
    const std::string note =
        AdoptStreamChoices(model, model.StreamsForRemaining, OutputMuxerName(model));
    if (!note.empty()) Log(QString::fromStdString(note));
  }
  // An output that would land on a CD-ROM drive needs the dialog, whose OK refuses it.
  if (!AAsk && model.OutputOnCdRom()) AAsk = true;
  TDialogAnswer answer = daNotShown;
  if (AAsk) {
    model.chkUseForRemaining = false;
    if (!FOptionDialog->ShowModal()) return daCancelled;
    answer = daConfirmed;
    model.StreamsForRemaining = model.Streams;
  }
  // 8. Without the dialog the records come from its choices and this file's facts.
  const TOutputOptions output = FOptionDialog->OutputOptions();
  const TInputOptions input = FOptionDialog->InputOptions();
  AddJob(input, output);
  return answer;
}

void TfrmConverter::AddJob(const TInputOptions& AInput, const TOutputOptions& AOutput) {
  // 1.
  const int task = FFEncoder.AddTask(AInput.FileName, AInput);
  if (task < 0) {
    LogBlock(FFileOpenError + ": " + QString::fromStdString(FFEncoder.LastErrMsg()));
    return;
  }
  // 2.
  if (FFEncoder.SetOutput(task, AOutput.FileName, AOutput) < 0) {
    const QString message = QString::fromStdString(FFEncoder.LastErrMsg());
    FFEncoder.RemoveTask(task);
    LogBlock(FCannotDoConvertError + ": " + message);
    return;
  }
  // 3, 6: one row carries the list entries.
  TJobRow row;
  const QString input = QString::fromStdString(AInput.FileName);
  const QString output = QString::fromStdString(AOutput.FileName);
  row.SourceDuration = FFDecoder.FileStreamInfo().Duration;
  row.SourceSize = FFDecoder.FileSize();
  row.Folder = WithTrailingSeparator(QFileInfo(output).absolutePath());
  row.OutFile = output;
  row.Tag = 0;
  row.InputFile = input;
  row.InputOptions = QString::fromStdString(AInput.Options);
  row.OutputOptions = QString::fromStdString(AOutput.Options);
  FJobs->Append(row);
  // 4, 5.
  LogBlock(FFileAdded);
  SetRowButtons(true);
}

void TfrmConverter::btnRemove_Click() {
  RunGuarded("Remove", [this] {
    const int row = SelectedRow();
    if (row < 0) return;
    FFEncoder.RemoveTask(row);
    FJobs->Remove(row);
    SetRowButtons(FJobs->rowCount() > 0);
  });
}

void TfrmConverter::btnClear_Click() {
  RunGuarded("Clear", [this] {
    FFEncoder.ClearTasks();
    FJobs->Clear();
    btnAdd->setEnabled(true);
    SetRowButtons(false);
    std::lock_guard<std::mutex> guard(FAudioHookLock);
    FAudioHookDetached.clear();
  });
}

namespace {

QStringList LocalFiles(const QMimeData* AData) {
  QStringList files;
  if (!AData || !AData->hasUrls()) return files;
  for (const QUrl& url : AData->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

}  // namespace

void TfrmConverter::dragEnterEvent(QDragEnterEvent* AEvent) {
  if (!LocalFiles(AEvent->mimeData()).isEmpty()) AEvent->acceptProposedAction();
}

void TfrmConverter::dropEvent(QDropEvent* AEvent) {
  const QStringList files = LocalFiles(AEvent->mimeData());
  if (files.isEmpty()) return;
  AEvent->acceptProposedAction();
  // The options dialog is modal: show it after the drop has completed, so the file manager
  // is not kept waiting for the end of the drag.
  QTimer::singleShot(0, this, [this, files] { FilesDropped(files); });
}
