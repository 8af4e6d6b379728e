// Running the list through the window: buttons, progress, completions, log, pop-up menu and
// closing during a run.
#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTableView>
#include <QToolButton>

#include "WindowTestUtil.h"
#include "localization/Locale.h"
#include "main_window/StatusLine.h"
#include "decoder/FFDecode.h"
#include "fixtures/MediaFixtures.h"

using namespace WindowTest;

namespace {

struct TButtons {
  bool Add, Remove, Clear, Start, Stop, Pause, Resume;
  bool operator==(const TButtons&) const = default;
};

TButtons Enabled(TfrmConverter& AWindow) {
  return {AWindow.btnAdd->isEnabled(),   AWindow.btnRemove->isEnabled(),
          AWindow.btnClear->isEnabled(), AWindow.btnStart->isEnabled(),
          AWindow.btnStop->isEnabled(),  AWindow.btnPause->isEnabled(),
          AWindow.btnResume->isEnabled()};
}

std::ostream& operator<<(std::ostream& AOut, const TButtons& B) {
  return AOut << "Add " << B.Add << " Remove " << B.Remove << " Clear " << B.Clear << " Start "
              << B.Start << " Stop " << B.Stop << " Pause " << B.Pause << " Resume " << B.Resume;
}

bool RunEnded(TfrmConverter& AWindow) {
  return AWindow.btnClear->isEnabled() && !AWindow.btnStart->isEnabled() &&
         !AWindow.btnStop->isEnabled();
}

const QString kHashes(47, '#');

int BannerAt(const QStringList& ALog) {
  for (int i = 1; i + 3 < ALog.size(); ++i)
    if (ALog[i] == kHashes && ALog[i + 1] == "#          All Tasks Finished               " &&
        ALog[i + 2] == kHashes && ALog[i - 1] == " " && ALog[i + 3] == " ")
      return i;
  return -1;
}

}  // namespace

using Running = WindowFixture;

TEST_F(Running, TheButtonsFollowTheRunFromAddToClear) {
  auto window = MakeWindow();
  window->show();
  EXPECT_EQ(Enabled(*window), (TButtons{true, false, false, false, false, false, false}));
  for (const char* name : {"long1.mkv", "long2.mkv"})
    ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, name, 20.0)));
  EXPECT_EQ(Enabled(*window), (TButtons{true, true, true, true, false, false, false}));
  window->btnStart->click();
  EXPECT_EQ(Enabled(*window), (TButtons{false, false, false, false, true, true, false}));
  window->btnPause->click();
  EXPECT_EQ(Enabled(*window), (TButtons{false, false, false, false, true, false, true}));
  EXPECT_TRUE(window->FFEncoder.Paused());
  window->btnResume->click();
  EXPECT_EQ(Enabled(*window), (TButtons{false, false, false, false, true, true, false}));
  EXPECT_FALSE(window->FFEncoder.Paused());
  window->btnStop->click();
  ASSERT_TRUE(WaitFor([&] { return RunEnded(*window); }));
  EXPECT_EQ(Enabled(*window), (TButtons{false, false, true, false, false, false, false}));
  // Stopped jobs: no "100%" and no "## " line, but the banner. A job the stop reached before it
  // started is cancelled and has no output to play; a stopped one is playable.
  const QStringList log = LogLines(*window);
  EXPECT_FALSE(log.join('\n').contains("## "));
  EXPECT_GE(BannerAt(log), 0) << log.join('\n').toStdString();
  for (int i = 0; i < 2; ++i) {
    const TJobRow& row = window->Jobs()->Row(i);
    EXPECT_TRUE(row.Outcome == joStopped || row.Outcome == joCancelled) << i;
    EXPECT_EQ(window->Jobs()->Cell(i, jcProgress),
              row.Outcome == joStopped ? "Stopped" : "Cancelled");
    EXPECT_EQ(row.Tag, row.Outcome == joStopped ? 1 : 0) << i;
  }
  window->btnClear->click();
  EXPECT_EQ(Enabled(*window), (TButtons{true, false, false, false, false, false, false}));
  EXPECT_EQ(window->Jobs()->rowCount(), 0);
  EXPECT_EQ(window->FFEncoder.TasksCount(), 0);
}

TEST_F(Running, TwoFilesWithTasksCountTwoAreConvertedThroughTheWindow) {
  auto window = MakeWindow();
  window->show();
  for (const char* name : {"a.mkv", "b.mkv"})
    ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, name, 1.0)));
  window->edtTasksCount->setCurrentText("2");
  window->btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return RunEnded(*window); }));
  const QStringList log = LogLines(*window);
  const int banner = BannerAt(log);
  ASSERT_GE(banner, 0) << log.join('\n').toStdString();
  EXPECT_EQ(log.count(kHashes), 2);
  for (int i = 0; i < 2; ++i) {
    const TJobRow& row = window->Jobs()->Row(i);
    EXPECT_EQ(window->Jobs()->Cell(i, jcProgress), "100%");
    EXPECT_EQ(row.Outcome, joConverted);
    EXPECT_EQ(row.Tag, 1);
    EXPECT_TRUE(row.Reported);
    EXPECT_EQ(window->Jobs()->Cell(i, jcCurrentTime),
              QString::number(row.CurrentDuration / 1000000));
    EXPECT_GT(row.CurrentSize, 0);
    EXPECT_EQ(window->Jobs()->Cell(i, jcOutFileSize), QString::number(row.CurrentSize));
    const int line = log.indexOf("## File Converted: " + window->Jobs()->Cell(i, jcOutput));
    ASSERT_GE(line, 1);
    EXPECT_EQ(log[line - 1], " ");
    EXPECT_EQ(log[line + 1], " ");
    // The outputs are real files of the source's length.
    TFFDecoder probe;
    ASSERT_TRUE(probe.LoadFile(row.OutFile.toStdString())) << probe.LastErrMsg();
    EXPECT_NEAR(probe.FileStreamInfo().Duration / 1e6, 1.0, 0.2);
    EXPECT_GE(probe.VideoStreamCount(), 1);
  }
  // The banner follows the line of the last row's job.
  EXPECT_GT(banner, log.indexOf("## File Converted: " + window->Jobs()->Cell(1, jcOutput)));
}

TEST_F(Running, ProgressOfASourceWithoutDurationIsNAUntilItFinishes) {
  auto window = MakeWindow();
  const QString raw = WorkDir + "/raw.m4v";
  MediaFixtures::MakeUnknownDurationFile(raw.toStdString(), 2.0);
  ASSERT_TRUE(AddThroughButton(*window, raw));
  QStringList seen;
  QObject::connect(window->Jobs(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& AFrom, const QModelIndex& ATo) {
                     if (AFrom.column() <= jcProgress && ATo.column() >= jcProgress)
                       seen << window->Jobs()->Cell(AFrom.row(), jcProgress);
                   });
  window->btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return RunEnded(*window); }));
  ASSERT_GE(seen.size(), 2) << seen.join(',').toStdString();
  EXPECT_EQ(seen.back(), "100%");
  seen.removeLast();
  EXPECT_EQ(seen.count("N/A"), seen.size()) << seen.join(',').toStdString();
}

TEST_F(Running, AFailedJobShowsTheEnginesMessageAndStaysUnplayable) {
  auto window = MakeWindow();
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "good.mkv")));
  // Frames that are not decoded cannot be hooked: the run's set-up refuses.
  EditOutput = [](TOutputOptions& AOutput) {
    AOutput.Options += " -c:v copy";
    AOutput.VideoOutputHook = true;
  };
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "bad.mkv")));
  window->btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return RunEnded(*window); }));
  ASSERT_EQ(Warnings.size(), 1);
  EXPECT_TRUE(Warnings[0].contains("VideoHook")) << Warnings[0].toStdString();
  EXPECT_EQ(window->Jobs()->Row(0).Tag, 1);
  EXPECT_EQ(window->Jobs()->Row(1).Tag, 0);
  EXPECT_NE(window->Jobs()->Cell(1, jcProgress), "100%");
  // Play Output acts on the selected row, else on the last one.
  window->lvFiles->clearSelection();
  window->PopupMenu1Popup();
  EXPECT_FALSE(window->mnuPlay->isEnabled());
  EXPECT_TRUE(window->mnuOpenFolder->isEnabled());
  EXPECT_TRUE(window->mnuClear->isEnabled());
  EXPECT_FALSE(window->mnuAdd->isEnabled());
  window->mnuPlay->trigger();
  EXPECT_TRUE(Opened.empty());
  window->lvFiles->selectRow(0);
  window->PopupMenu1Popup();
  EXPECT_TRUE(window->mnuPlay->isEnabled());
  window->mnuPlay->trigger();
  window->mnuOpenFolder->trigger();
  ASSERT_EQ(Opened.size(), 2u);
  EXPECT_EQ(Opened[0], QUrl::fromLocalFile(window->Jobs()->Row(0).OutFile));
  EXPECT_EQ(Opened[1], QUrl::fromLocalFile(OutDir + "/"));
}

// Each row says how its job ended, in both languages; the status line counts the endings; Play
// is offered only where a file with media exists, and cancelled jobs leave no file behind.
TEST_F(Running, RowsSayHowEachJobEndedAndOnlyFilesWithMediaArePlayable) {
  auto window = MakeWindow();
  window->show();
  EditOutput = [](TOutputOptions& AOutput) {
    AOutput.Options += " -c:v copy";
    AOutput.VideoOutputHook = true;
  };
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "bad.mkv", 1.0)));
  EditOutput = nullptr;
  // At the source's own pace: on a fast machine a 20 s clip of this size converts whole in less
  // time than the stop takes to arrive.
  EditInput = [](TInputOptions& AInput) { AInput.Options += " -re"; };
  for (const char* name : {"long1.mkv", "long2.mkv", "long3.mkv"})
    ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, name, 20.0)));
  EditInput = nullptr;
  for (int row = 0; row < 4; ++row)
    ASSERT_TRUE(QFileInfo::exists(window->Jobs()->Row(row).OutFile)) << row;
  window->edtTasksCount->setCurrentText("1");
  window->btnStart->click();
  // Stopped once the second job has converted half a second, so its file has media.
  ASSERT_TRUE(WaitFor([&] {
    const TJobRow& row = window->Jobs()->Row(1);
    return row.Reported && row.CurrentDuration >= 500000;
  }));
  window->btnStop->click();
  ASSERT_TRUE(WaitFor([&] { return RunEnded(*window); }));

  const TJobOutcome expected[] = {joFailed, joStopped, joCancelled, joCancelled};
  const char* english[] = {"Failed", "Stopped", "Cancelled", "Cancelled"};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(window->Jobs()->Row(row).Outcome, expected[row]) << row;
    EXPECT_EQ(window->Jobs()->Cell(row, jcProgress), english[row]) << row;
    window->lvFiles->selectRow(row);
    window->PopupMenu1Popup();
    EXPECT_EQ(window->mnuPlay->isEnabled(), row == 1) << row;
    // The failed and the cancelled jobs' files are gone; the stopped one plays.
    EXPECT_EQ(QFileInfo::exists(window->Jobs()->Row(row).OutFile), row == 1) << row;
  }
  TFFDecoder probe;
  ASSERT_TRUE(probe.LoadFile(window->Jobs()->Row(1).OutFile.toStdString()));
  // One video stream, and a picture in it: the file a stop kept has media, not only a header.
  EXPECT_EQ(probe.VideoStreamCount(), 1);
  EXPECT_TRUE(probe.Decode()) << probe.LastErrMsg();
  const QString status = window->lblRunStatus->text();
  EXPECT_TRUE(status.startsWith("Done: 0 of 4    Failed: 1    Stopped: 1    Cancelled: 2    "))
      << status.toStdString();

  SelectLocale(1);
  const char* french[] = {"Échec", "Arrêté", "Annulé", "Annulé"};
  for (int row = 0; row < 4; ++row)
    EXPECT_EQ(window->Jobs()->Cell(row, jcProgress), QString::fromUtf8(french[row])) << row;
  EXPECT_TRUE(window->lblRunStatus->text().contains(QString::fromUtf8("Arrêtés : 1    Annulés : 2")))
      << window->lblRunStatus->text().toStdString();
  SelectLocale(0);
}

// Several failures never stack boxes while the run goes on: each is logged at once, and one box
// at the end of the run lists every failed file with its cause.
TEST_F(Running, FailuresOfARunAreShownInOneBoxAtItsEnd) {
  auto window = MakeWindow();
  EditOutput = [](TOutputOptions& AOutput) {
    AOutput.Options += " -c:v copy";
    AOutput.VideoOutputHook = true;
  };
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "bad1.mkv")));
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "bad2.mkv")));
  EditOutput = nullptr;
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "good.mkv")));
  window->edtTasksCount->setCurrentText("3");
  window->btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return RunEnded(*window); }));
  ASSERT_EQ(Warnings.size(), 1) << Warnings.join("\n---\n").toStdString();
  const QStringList lines = Warnings[0].split('\n');
  EXPECT_TRUE(lines[0].contains("VideoHook")) << lines[0].toStdString();
  for (int row : {0, 1}) {
    const QString output = window->Jobs()->Cell(row, jcOutput);
    EXPECT_EQ(lines.filter(output + ": ").size(), 1) << Warnings[0].toStdString();
    EXPECT_EQ(LogLines(*window).filter("***Cannot do convert: " + output + ": ").size(), 1);
  }
  EXPECT_FALSE(Warnings[0].contains(window->Jobs()->Cell(2, jcOutput)));
}

TEST_F(Running, LogLinesCarryThreadAndLevelAndFollowTheChosenLevel) {
  auto window = MakeWindow();
  window->show();
  ASSERT_TRUE(WaitFor([&] { return !window->FirstShow(); }, 5000));
  FFLog(nullptr, llWarning, "first warning");
  EXPECT_TRUE(
      LogLines(*window).contains(QStringLiteral("#%1.4: first warning").arg(CurrentThreadID())));
  // "Error": warnings no longer appear, errors do.
  window->grpLogLevelItems->button(llError)->click();
  FFLog(nullptr, llWarning, "second warning");
  FFLog(nullptr, llError, "an error");
  const QString log = window->mmoLog->toPlainText();
  EXPECT_FALSE(log.contains("second warning"));
  EXPECT_TRUE(log.contains(QStringLiteral("#%1.3: an error").arg(CurrentThreadID())));
}

TEST_F(Running, ClosingDuringARunStopsEveryTaskAndNothingReachesTheWindowAfterwards) {
  auto window = MakeWindow();
  window->show();
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(
        AddThroughButton(*window, SourceClip(WorkDir, QStringLiteral("c%1.mkv").arg(i), 20.0)));
  window->edtTasksCount->setCurrentText("4");
  window->btnStart->click();
  // Wait for progress, so that workers and deliveries are under way.
  ASSERT_TRUE(WaitFor([&] { return !window->Jobs()->Cell(0, jcProgress).isEmpty(); }, 20000));
  window->close();
  EXPECT_FALSE(window->isVisible());
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(window->FFEncoder.FFmpegs(i) && window->FFEncoder.FFmpegs(i)->Converting());
  const QString log = window->mmoLog->toPlainText();
  Spin(300);
  EXPECT_EQ(window->mmoLog->toPlainText(), log);
  EXPECT_FALSE(log.contains("## "));
  EXPECT_TRUE(Warnings.isEmpty());
  window.reset();
  EXPECT_TRUE(QFileInfo(SettingsFile()).isFile());
}

TEST(TasksCount, TheBoxTextGivesOneToTenTasks) {
  const std::pair<const char*, int> cases[] = {{"1", 1},  {"2", 2},   {"10", 10},
                                               {"0", 1},  {"abc", 1}, {"", 1},
                                               {"-3", 1}, {"25", 10}, {" 4 ", 4}};
  for (const auto& [text, count] : cases) EXPECT_EQ(TasksCountFromText(text), count) << text;
}
