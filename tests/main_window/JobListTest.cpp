// Filling and emptying the job list: Add, drops, Remove, Clear, and the failures on the way.
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QToolButton>

#include "WindowTestUtil.h"
#include "fixtures/MediaFixtures.h"

using namespace WindowTest;

namespace {

// Drops AFiles onto the window as a file manager does (text/uri-list).
void DropFiles(TfrmConverter& AWindow, const QStringList& AFiles) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& f : AFiles) urls << QUrl::fromLocalFile(f);
  data.setUrls(urls);
  const QPoint at = AWindow.rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&AWindow, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&AWindow, &drop);
  ASSERT_TRUE(drop.isAccepted());
  // The files are added once the drop itself has returned.
  Spin(50);
}

}  // namespace

using JobList = WindowFixture;

TEST_F(JobList, AnAddedFileGivesARowWithItsFactsAndEnablesTheListButtons) {
  auto window = MakeWindow();
  window->show();
  EXPECT_TRUE(window->btnAdd->isEnabled());
  for (QToolButton* b : {window->btnRemove, window->btnClear, window->btnStart})
    EXPECT_FALSE(b->isEnabled());
  const QString source = SourceClip(WorkDir, "first clip.mkv", 2.2);
  ASSERT_TRUE(AddThroughButton(*window, source));
  const TJobRow& row = window->Jobs()->Row(0);
  EXPECT_EQ(row.Cells[jcInput], "first clip.mkv");
  EXPECT_EQ(row.Cells[jcTotalTime], "2");
  EXPECT_EQ(row.Cells[jcFileSize], QString::number(QFileInfo(source).size()));
  EXPECT_EQ(row.Cells[jcOutput], "first clip_(new).avi");
  EXPECT_EQ(row.OutFile, OutDir + "/first clip_(new).avi");
  EXPECT_EQ(row.Folder, OutDir + "/");
  EXPECT_EQ(row.Tag, 0);
  EXPECT_EQ(window->FFEncoder.TasksCount(), 1);
  for (QToolButton* b : {window->btnRemove, window->btnClear, window->btnStart})
    EXPECT_TRUE(b->isEnabled());
  const QStringList log = LogLines(*window);
  EXPECT_TRUE(log.contains("***File has been added to convert list"));
  // The Add dialog starts in the videos folder, then in the folder of the last file.
  ASSERT_EQ(ChooserStartFolders.size(), 1u);
  EXPECT_EQ(ChooserStartFolders[0], window->Folders().MesVideos);
  EXPECT_EQ(window->DossierVideos(), WorkDir + "/");
  NextFile.clear();
  window->btnAdd->click();
  EXPECT_EQ(ChooserStartFolders.back(), WorkDir + "/");
}

TEST_F(JobList, ASourceOfUnknownDurationShowsNA) {
  auto window = MakeWindow();
  const QString raw = WorkDir + "/raw.m4v";
  MediaFixtures::MakeUnknownDurationFile(raw.toStdString());
  EXPECT_EQ(QFileInfo(raw).suffix(), "m4v");
  ASSERT_TRUE(AddThroughButton(*window, raw));
  EXPECT_EQ(window->Jobs()->Cell(0, jcTotalTime), "N/A");
}

TEST_F(JobList, FailuresAreLoggedAsBlocksAndAddNothing) {
  auto window = MakeWindow();
  // Not a media file: the probe fails.
  const QString text = WorkDir + "/notes.mkv";
  MediaFixtures::WriteFile(text.toStdString(), "plain text, not a clip");
  EXPECT_FALSE(AddThroughButton(*window, text));
  QStringList log = LogLines(*window);
  const int at = log.indexOf(QRegularExpression("^\\*\\*\\*File load error: .+"));
  ASSERT_GE(at, 1) << window->mmoLog->toPlainText().toStdString();
  EXPECT_EQ(log[at - 1], "");
  EXPECT_EQ(log[at + 1], "");
  // An encoder the libraries do not have: the task is made, then removed again.
  EditOutput = [](TOutputOptions& AOutput) { AOutput.Options += " -c:v no_such_encoder"; };
  EXPECT_FALSE(AddThroughButton(*window, SourceClip(WorkDir, "b.mkv")));
  EXPECT_EQ(window->FFEncoder.TasksCount(), 0);
  EXPECT_TRUE(window->mmoLog->toPlainText().contains("***Cannot do convert: "));
  // Cancelling the options dialog adds nothing either.
  EditOutput = nullptr;
  DialogAnswer = false;
  EXPECT_FALSE(AddThroughButton(*window, SourceClip(WorkDir, "c.mkv")));
  EXPECT_EQ(window->Jobs()->rowCount(), 0);
  EXPECT_FALSE(window->btnStart->isEnabled());
}

TEST_F(JobList, RemovingTheMiddleOfThreeKeepsRowsTasksAndListsAligned) {
  auto window = MakeWindow();
  for (const char* name : {"one.mkv", "two.mkv", "three.mkv"})
    ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, name)));
  // Without a selection Remove does nothing.
  window->lvFiles->clearSelection();
  window->btnRemove->click();
  EXPECT_EQ(window->Jobs()->rowCount(), 3);
  window->lvFiles->selectRow(1);
  window->btnRemove->click();
  ASSERT_EQ(window->Jobs()->rowCount(), 2);
  ASSERT_EQ(window->FFEncoder.TasksCount(), 2);
  const QString names[] = {"one", "three"};
  for (int i = 0; i < 2; ++i) {
    const TJobRow& row = window->Jobs()->Row(i);
    EXPECT_EQ(row.Cells[jcInput], names[i] + ".mkv");
    EXPECT_EQ(row.OutFile, OutDir + "/" + names[i] + "_(new).avi");
    EXPECT_EQ(QString::fromStdString(window->FFEncoder.InputOptions(i, 0).FileName),
              WorkDir + "/" + names[i] + ".mkv");
    EXPECT_EQ(QString::fromStdString(window->FFEncoder.OutputOptions(i, 0).FileName), row.OutFile);
  }
  window->lvFiles->selectRow(0);
  window->btnRemove->click();
  window->lvFiles->selectRow(0);
  window->btnRemove->click();
  EXPECT_EQ(window->Jobs()->rowCount(), 0);
  for (QToolButton* b : {window->btnRemove, window->btnClear, window->btnStart})
    EXPECT_FALSE(b->isEnabled());
}

TEST_F(JobList, DroppedFilesOpenTheDialogOncePerFileAndCancelSkipsOne) {
  auto window = MakeWindow();
  const QStringList files = {SourceClip(WorkDir, "d1.mkv"), SourceClip(WorkDir, "d2.mkv"),
                             SourceClip(WorkDir, "d3.mkv")};
  int asked = 0;
  EditOutput = nullptr;
  // The second file's dialog is cancelled.
  window->show();
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "first.mkv")));
  auto* dialog = dynamic_cast<TPlainOptionDialog*>(window->OptionDialog());
  ASSERT_NE(dialog, nullptr);
  dialog->OnShowModal = [&](TOptionModel& AModel) {
    AModel.edtOutPath = (OutDir + "/").toStdString();
    return ++asked != 2;
  };
  DropFiles(*window, files);
  EXPECT_EQ(asked, 3);
  ASSERT_EQ(window->Jobs()->rowCount(), 3);
  EXPECT_EQ(window->Jobs()->Cell(1, jcInput), "d1.mkv");
  EXPECT_EQ(window->Jobs()->Cell(2, jcInput), "d3.mkv");
  EXPECT_EQ(window->DossierVideos(), WorkDir + "/");
}

TEST_F(JobList, DropsAreIgnoredWhileWorkingAndAfterTheRunUntilClear) {
  auto window = MakeWindow();
  window->show();
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "run.mkv", 3.0)));
  window->btnStart->click();
  ASSERT_TRUE(window->FFEncoder.Working());
  const int shownBefore = DialogShown;
  DropFiles(*window, {SourceClip(WorkDir, "late.mkv")});
  EXPECT_EQ(window->Jobs()->rowCount(), 1);
  // After the run the encoder keeps working until Clear: still ignored, silently.
  ASSERT_TRUE(WaitFor([&] { return window->btnClear->isEnabled(); }));
  const QString logBefore = window->mmoLog->toPlainText();
  DropFiles(*window, {SourceClip(WorkDir, "later.mkv")});
  EXPECT_EQ(window->Jobs()->rowCount(), 1);
  EXPECT_EQ(DialogShown, shownBefore);
  EXPECT_EQ(window->mmoLog->toPlainText(), logBefore);
  window->btnClear->click();
  EXPECT_TRUE(window->btnAdd->isEnabled());
  DropFiles(*window, {SourceClip(WorkDir, "after.mkv")});
  ASSERT_EQ(window->Jobs()->rowCount(), 1);
  EXPECT_EQ(window->Jobs()->Cell(0, jcInput), "after.mkv");
}

TEST(OpenDialogFilter, TheFilterTextBecomesFourQtNameFilters) {
  const QStringList filters = OpenDialogNameFilters(kOpenDialogFilter);
  ASSERT_EQ(filters.size(), 4);
  EXPECT_TRUE(filters[0].startsWith("Video/Audio Files (*.3GP *.ASF *.AVI "));
  EXPECT_TRUE(filters[0].endsWith(" *.WAV *.WMA)"));
  EXPECT_TRUE(filters[1].startsWith("Video Files (*.3GP "));
  EXPECT_TRUE(filters[2].startsWith("Audio Files (*.AAC "));
  EXPECT_EQ(filters[3], "All Files (*.*)");
}
