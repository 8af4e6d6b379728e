// Filling and emptying the job list: Add, drops, Remove, Clear, and the failures on the way.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QToolButton>

#include "WindowTestUtil.h"
#include "fixtures/MediaFixtures.h"
#include "main_window/JobListModel.h"

using namespace WindowTest;

namespace {

// Drops AFiles onto the window as a file manager does (text/uri-list).
void DropFiles(TfrmConverter& AWindow, const QStringList& AFiles) {
  // Sends the enter and drop events synchronously with sendEvent at the window's centre. A failed
  // ASSERT here only leaves this helper; the calling test goes on but is marked failed.
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& f : AFiles) urls << QUrl::fromLocalFile(f);
  data.setUrls(urls);
  const QPoint at = AWindow.rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&AWindow, &enter);
  // The drop is sent only after the window has accepted the drag enter, as a file manager would
  // do.
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&AWindow, &drop);
  ASSERT_TRUE(drop.isAccepted());
  // The files are added once the drop itself has returned.
  Spin(50);
}

}  // namespace

// The row's numbers as the columns' texts and raw values, after a sequence of reports.
TEST(JobListModel, RowsShowTheirNumbersAndHandThemOutRaw) {
  // Mirrors SetProgress's arguments. Current and Total are microsecond positions, which the Time
  // column shows as whole seconds; Size is in bytes.
  struct TReport {
    int64_t Current, Total;
    int FPS;
    int64_t Size;
  };
  // Each case gives the reports, the outcome set afterwards, and the expected Progress text with
  // its raw fraction, FPS, Time and Size texts. For example, 2999999 of 10000000 shows "29%",
  // truncated rather than rounded, with a raw value of 0.2999999, and "2" seconds. A Total of -1
  // gives "N/A" and no fraction. An overshoot is not clamped: 13000000 of 10000000 shows "130%"
  // and 1.3.
  const struct {
    const char* Name;
    std::vector<TReport> Reports;
    TJobOutcome Outcome;
    const char* Progress;
    QVariant Fraction;
    const char* FPS;
    const char* Time;
    const char* Size;
  } cases[] = {
      {"no report yet", {}, joPending, "", {}, "", "", ""},
      {"a report", {{2999999, 10000000, 25, 4096}}, joPending, "29%", 0.2999999, "25", "2", "4096"},
      {"an unknown length", {{5000000, -1, 25, 10}}, joPending, "N/A", {}, "25", "5", "10"},
      {"a rate of 0 keeps the last one",
       {{1000000, 4000000, 30, 1}, {2000000, 4000000, 0, 2}},
       joPending, "50%", 0.5, "30", "2", "2"},
      {"converted short of its length", {{9900000, 10000000, 25, 7}}, joConverted, "100%", 1.0,
       "25", "9", "7"},
      {"converted of unknown length", {{3000000, -1, 0, 7}}, joConverted, "100%", 1.0, "", "3",
       "7"},
      {"stopped keeps its last progress", {{2500000, 10000000, 0, 7}}, joStopped, "25%", 0.25, "",
       "2", "7"},
      {"failed keeps its last progress", {{7000000, 10000000, 0, 7}}, joFailed, "70%", 0.7, "", "7",
       "7"},
      {"an overshoot passes 1 in the raw value", {{13000000, 10000000, 0, 7}}, joPending, "130%",
       1.3, "", "13", "7"},
  };
  // A fresh model per case keeps one case's reports out of the next.
  for (const auto& c : cases) {
    TJobListModel jobs;
    TJobRow row;
    row.InputFile = "/in/a.mkv";
    row.OutFile = "/out/a.mp4";
    // 10500000 µs is shown as "10", whole seconds truncated, while the raw value keeps all
    // 10500000.
    row.SourceDuration = 10500000;
    row.SourceSize = 123;
    jobs.Append(row);
    for (const TReport& r : c.Reports) jobs.SetProgress(0, r.Current, r.Total, r.FPS, r.Size);
    // SetOutcome is called even for joPending, and always after the reports. A converted row then
    // shows "100%" and 1.0 however far it had got.
    jobs.SetOutcome(0, c.Outcome);
    // The jrValue role hands out the raw number behind a cell, or an invalid QVariant when the
    // cell is empty or "N/A".
    auto value = [&](int AColumn) { return jobs.index(0, AColumn).data(jrValue); };
    EXPECT_EQ(jobs.Cell(0, jcInput), "a.mkv") << c.Name;
    EXPECT_EQ(jobs.Cell(0, jcOutput), "a.mp4") << c.Name;
    EXPECT_EQ(value(jcOutput).toString(), "/out/a.mp4") << c.Name;
    EXPECT_EQ(jobs.Cell(0, jcTotalTime), "10") << c.Name;
    EXPECT_EQ(value(jcTotalTime).toLongLong(), 10500000) << c.Name;
    EXPECT_EQ(jobs.Cell(0, jcProgress), c.Progress) << c.Name;
    EXPECT_EQ(value(jcProgress).isValid(), c.Fraction.isValid()) << c.Name;
    if (c.Fraction.isValid()) EXPECT_DOUBLE_EQ(value(jcProgress).toDouble(), c.Fraction.toDouble()) << c.Name;
    EXPECT_EQ(jobs.Cell(0, jcFPS), c.FPS) << c.Name;
    EXPECT_EQ(jobs.Cell(0, jcCurrentTime), c.Time) << c.Name;
    EXPECT_EQ(jobs.Cell(0, jcOutFileSize), c.Size) << c.Name;
    // The outcome is read through the jrOutcome role on a column other than the first, here jcFPS.
    EXPECT_EQ(jobs.index(0, jcFPS).data(jrOutcome).toInt(), c.Outcome) << c.Name;
    if (!c.Reports.empty()) {
      EXPECT_EQ(value(jcCurrentTime).toLongLong(), c.Reports.back().Current) << c.Name;
      EXPECT_EQ(value(jcOutFileSize).toLongLong(), c.Reports.back().Size) << c.Name;
      const int64_t total = c.Reports.back().Total;
      // jrLength on column 0 carries the last reported Total only when it is positive, so the -1
      // of an unknown length gives an empty QVariant.
      EXPECT_EQ(jobs.index(0, 0).data(jrLength),
                total > 0 ? QVariant(qint64{total}) : QVariant()) << c.Name;
    }
  }
  // An unknown source length is "N/A" and has no raw value.
  TJobListModel jobs;
  // A default TJobRow has no known source length.
  jobs.Append(TJobRow{});
  EXPECT_EQ(jobs.Cell(0, jcTotalTime), "N/A");
  EXPECT_FALSE(jobs.index(0, jcTotalTime).data(jrValue).isValid());
}

using JobList = WindowFixture;

TEST_F(JobList, AnAddedFileGivesARowWithItsFactsAndEnablesTheListButtons) {
  auto window = MakeWindow();
  window->show();
  EXPECT_TRUE(window->btnAdd->isEnabled());
  // With an empty list only Add is enabled.
  for (QToolButton* b : {window->btnRemove, window->btnClear, window->btnStart})
    EXPECT_FALSE(b->isEnabled());
  const QString source = SourceClip(WorkDir, "first clip.mkv", 2.2);
  ASSERT_TRUE(AddThroughButton(*window, source));
  const TJobRow& row = window->Jobs()->Row(0);
  EXPECT_EQ(window->Jobs()->Cell(0, jcInput), "first clip.mkv");
  EXPECT_EQ(window->Jobs()->Cell(0, jcTotalTime), "2");
  EXPECT_EQ(window->Jobs()->Cell(0, jcFileSize), QString::number(QFileInfo(source).size()));
  // The output name is the input's base name plus "_(new)" with the default ".avi" extension, in
  // OutDir.
  EXPECT_EQ(window->Jobs()->Cell(0, jcOutput), "first clip_(new).avi");
  // The row keeps the numbers: the length to the microsecond, the size in bytes.
  EXPECT_NEAR(row.SourceDuration / 1e6, 2.2, 0.05);
  EXPECT_EQ(window->Jobs()->index(0, jcTotalTime).data(jrValue).toLongLong(), row.SourceDuration);
  EXPECT_EQ(window->Jobs()->index(0, jcFileSize).data(jrValue).toLongLong(),
            QFileInfo(source).size());
  EXPECT_EQ(row.Outcome, joPending);
  for (int c : {jcProgress, jcFPS, jcCurrentTime, jcOutFileSize}) {
    EXPECT_EQ(window->Jobs()->Cell(0, c), "") << c;
    EXPECT_FALSE(window->Jobs()->index(0, c).data(jrValue).isValid()) << c;
  }
  EXPECT_EQ(row.OutFile, OutDir + "/first clip_(new).avi");
  EXPECT_EQ(row.Folder, OutDir + "/");
  EXPECT_EQ(row.Tag, 0);
  // Each row has one encoder task.
  EXPECT_EQ(window->FFEncoder.TasksCount(), 1);
  for (QToolButton* b : {window->btnRemove, window->btnClear, window->btnStart})
    EXPECT_TRUE(b->isEnabled());
  const QStringList log = LogLines(*window);
  EXPECT_TRUE(log.contains("***File has been added to convert list"));
  // The Add dialog starts in the videos folder, then in the folder of the last file.
  ASSERT_EQ(ChooserStartFolders.size(), 1u);
  // The first Add starts in the videos folder, and DossierVideos then holds the added file's
  // folder with a trailing slash.
  EXPECT_EQ(ChooserStartFolders[0], window->Folders().MesVideos);
  EXPECT_EQ(window->DossierVideos(), WorkDir + "/");
  // With NextFile cleared, this second Add is only used to see where the chooser starts.
  NextFile.clear();
  window->btnAdd->click();
  EXPECT_EQ(ChooserStartFolders.back(), WorkDir + "/");
}

TEST_F(JobList, ASourceOfUnknownDurationShowsNA) {
  auto window = MakeWindow();
  const QString raw = WorkDir + "/raw.m4v";
  MediaFixtures::MakeUnknownDurationFile(raw.toStdString());
  // Confirms the fixture kept the .m4v name, which is the file type whose length comes out
  // unknown.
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
  // The error line must have an empty line before it and after it. ASSERT_GE(at, 1) makes log[at -
  // 1] valid.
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
  // DialogAnswer false makes the options dialog answer Cancel.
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
  // After the middle row is removed, row i and task i name the same files: task 1 now holds
  // three.mkv and its output.
  for (int i = 0; i < 2; ++i) {
    const TJobRow& row = window->Jobs()->Row(i);
    EXPECT_EQ(window->Jobs()->Cell(i, jcInput), names[i] + ".mkv");
    EXPECT_EQ(row.OutFile, OutDir + "/" + names[i] + "_(new).avi");
    EXPECT_EQ(QString::fromStdString(window->FFEncoder.InputOptions(i, 0).FileName),
              WorkDir + "/" + names[i] + ".mkv");
    EXPECT_EQ(QString::fromStdString(window->FFEncoder.OutputOptions(i, 0).FileName), row.OutFile);
  }
  // Removing row 0 twice empties the list, and Remove, Clear and Start are disabled again.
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
  // The first file is added through the button so that OptionDialog() exists. The drop below uses
  // that same dialog, whose OnShowModal is replaced.
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "first.mkv")));
  auto* dialog = dynamic_cast<TPlainOptionDialog*>(window->OptionDialog());
  ASSERT_NE(dialog, nullptr);
  dialog->OnShowModal = [&](TOptionModel& AModel) {
    AModel.edtOutPath = (OutDir + "/").toStdString();
    // asked counts the showings: 1 gives OK, 2 gives Cancel, 3 gives OK. d2 is therefore skipped,
    // and the rows are first.mkv, d1.mkv and d3.mkv.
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
  // Working must be true as soon as Start has been clicked, so the drop below falls within the
  // run.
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
  // The ignored drop after the run leaves the log unchanged as well as the rows and the dialog
  // count.
  EXPECT_EQ(window->mmoLog->toPlainText(), logBefore);
  window->btnClear->click();
  // After Clear, Add is enabled again and a drop fills the empty list.
  EXPECT_TRUE(window->btnAdd->isEnabled());
  DropFiles(*window, {SourceClip(WorkDir, "after.mkv")});
  ASSERT_EQ(window->Jobs()->rowCount(), 1);
  EXPECT_EQ(window->Jobs()->Cell(0, jcInput), "after.mkv");
}

namespace {

// A clip of the given picture size under AName in AFolder.
QString SizedClip(const QString& AFolder, const QString& AName, int AWidth, int AHeight) {
  MediaFixtures::TClipSpec spec;
  spec.Container = "mkv";
  spec.Width = AWidth;
  spec.Height = AHeight;
  spec.Seconds = 2.2;
  spec.AudioCodec = "mp2";
  const QString target = AFolder + "/" + AName;
  // The old copy is removed first because QFile::copy does not overwrite an existing file.
  QFile::remove(target);
  QFile::copy(QString::fromStdString(MediaFixtures::CachedClip(spec)), target);
  return target;
}

// What each showing of the options dialog saw of "Use these options for the remaining files".
struct TShowing {
  bool BoxVisible;
  bool BoxChecked;
};

// Installs a DialogFactory, so every options dialog the window makes records what it showed of the
// box and then answers through Answer. Each showing also sets the output folder to OutDir.
class DropFixture : public WindowFixture {
 protected:
  // The dialog's answer at each showing: OK or Cancel, with the box checked or not; the model
  // may be changed first (ChooseFor).
  std::function<bool(int AShowing, TOptionModel&)> Answer;
  std::vector<TShowing> Showings;

  std::unique_ptr<TfrmConverter> MakeDropWindow() {
    DialogFactory = [this](QWidget*) -> std::unique_ptr<IOptionDialog> {
      auto dialog = std::make_unique<TPlainOptionDialog>();
      dialog->OnShowModal = [this](TOptionModel& AModel) {
        Showings.push_back({AModel.chkUseForRemainingVisible, AModel.chkUseForRemaining});
        AModel.edtOutPath = (OutDir + "/").toStdString();
        // AShowing is 1-based because it is read after the push: the first showing passes 1.
        // Without an Answer every showing is OK.
        return Answer ? Answer(static_cast<int>(Showings.size()), AModel) : true;
      };
      return dialog;
    };
    return MakeWindow();
  }
};

}  // namespace

TEST_F(DropFixture, UseForRemainingFilesShowsTheDialogOnceAndAddsEveryFileWithItsChoices) {
  auto window = MakeDropWindow();
  // Two picture sizes, so the source-dependent crop differs; a file that cannot be probed in
  // between.
  const QString broken = WorkDir + "/broken.mkv";
  MediaFixtures::WriteFile(broken.toStdString(), "plain text, not a clip");
  // The broken file sits between good ones. It fails at the probe, before any dialog, so only the
  // first file's dialog is shown.
  const QStringList files = {SizedClip(WorkDir, "small.mkv", 160, 120), broken,
                             SizedClip(WorkDir, "large.mkv", 320, 240),
                             SizedClip(WorkDir, "other.mkv", 160, 120)};
  Answer = [](int, TOptionModel& AModel) {
    AModel.grpFormats = fiMP4;
    AModel.edtVideoBitRate = "900";
    AModel.chkNegate = true;
    AModel.chkCrop = true;
    AModel.edtCropLeft = "16";
    // A clip marked on this file only.
    AModel.SetStartMark(1000000);
    AModel.SetEndMark(2000000);
    AModel.chkUseForRemaining = true;
    return true;
  };
  DropFiles(*window, files);

  // One showing: after OK with the box checked, large and other are added without a dialog.
  ASSERT_EQ(Showings.size(), 1u);
  EXPECT_TRUE(Showings[0].BoxVisible) << "more files wait";
  EXPECT_FALSE(Showings[0].BoxChecked) << "unchecked by default";
  ASSERT_EQ(window->Jobs()->rowCount(), 3);
  // The crop keeps the source's height and removes edtCropLeft from its width. At 160 x 120 with
  // 16 that is 144:120:16:0; at 320 x 240 it is 304:240:16:0.
  const struct {
    const char* Name;
    const char* Crop;
    bool Clip;
  } expected[] = {{"small", "crop=144:120:16:0", true},
                  {"large", "crop=304:240:16:0", false},
                  {"other", "crop=144:120:16:0", false}};
  for (int i = 0; i < 3; ++i) {
    const auto& e = expected[i];
    SCOPED_TRACE(e.Name);
    const TInputOptions input = window->FFEncoder.InputOptions(i, 0);
    const TOutputOptions output = window->FFEncoder.OutputOptions(i, 0);
    EXPECT_EQ(QString::fromStdString(input.FileName), WorkDir + "/" + e.Name + ".mkv");
    EXPECT_EQ(QString::fromStdString(output.FileName), OutDir + "/" + e.Name + "_(new).mp4");
    EXPECT_EQ(window->Jobs()->Cell(i, jcOutput), QString(e.Name) + "_(new).mp4");
    // edtVideoBitRate "900" becomes "-b:v 900k". The -vf chain holds the crop and then negate.
    EXPECT_NE(output.Options.find("-b:v 900k"), std::string::npos) << output.Options;
    EXPECT_NE(output.Options.find(std::string("-vf \"") + e.Crop + ",negate\""), std::string::npos)
        << output.Options;
    // The clip is reset for every file: only the file it was marked on is cut.
    EXPECT_EQ(input.Options.find("-ss 1") != std::string::npos, e.Clip) << input.Options;
    EXPECT_EQ(output.Options.find("-t 1") != std::string::npos, e.Clip) << output.Options;
  }
  // The file that could not be probed is reported as usual.
  EXPECT_TRUE(window->mmoLog->toPlainText().contains("***File load error: "));
  // The box belongs to that drop: an Add afterwards neither offers nor applies it.
  const TOptionModel& model = window->OptionDialog()->Model();
  EXPECT_FALSE(model.chkUseForRemainingVisible);
  EXPECT_FALSE(model.chkUseForRemaining);
  Answer = nullptr;
  ASSERT_TRUE(AddThroughButton(*window, SizedClip(WorkDir, "added.mkv", 160, 120)));
  ASSERT_EQ(Showings.size(), 2u);
  EXPECT_FALSE(Showings[1].BoxVisible);
}

TEST_F(DropFixture, TheBoxIsOfferedWhileFilesWaitAndTakesEffectOnlyWithOk) {
  auto window = MakeDropWindow();
  QStringList files;
  for (const char* name : {"f1.mkv", "f2.mkv", "f3.mkv", "f4.mkv"})
    files << SizedClip(WorkDir, name, 160, 120);
  // 1: OK without the box; 2: the box checked but cancelled; 3: the box checked with OK.
  Answer = [](int AShowing, TOptionModel& AModel) {
    // Showing 1 is OK without the box, so f1 is added. Showing 2 checks the box but cancels, so f2
    // is skipped and the box has no effect. Showing 3 is OK with the box, so f3 and then f4 are
    // added with no fourth showing.
    AModel.chkUseForRemaining = AShowing >= 2;
    return AShowing != 2;
  };
  DropFiles(*window, files);
  ASSERT_EQ(Showings.size(), 3u);
  for (const TShowing& showing : Showings) {
    EXPECT_TRUE(showing.BoxVisible);
    EXPECT_FALSE(showing.BoxChecked) << "each showing starts unchecked";
  }
  ASSERT_EQ(window->Jobs()->rowCount(), 3);
  EXPECT_EQ(window->Jobs()->Cell(0, jcInput), "f1.mkv");
  EXPECT_EQ(window->Jobs()->Cell(1, jcInput), "f3.mkv");
  EXPECT_EQ(window->Jobs()->Cell(2, jcInput), "f4.mkv");

  // The last file of a drop, and a drop of one file, have no remaining files to offer it for.
  window->btnClear->click();
  Showings.clear();
  Answer = nullptr;
  DropFiles(*window, {files[0], files[1]});
  DropFiles(*window, {files[2]});
  ASSERT_EQ(Showings.size(), 3u);
  EXPECT_TRUE(Showings[0].BoxVisible);
  EXPECT_FALSE(Showings[1].BoxVisible);
  EXPECT_FALSE(Showings[2].BoxVisible);
}

// A Matroska clip with AAudio tone tracks and ASubtitles text subtitle tracks.
QString TrackClip(const QString& AFolder, const QString& AName, int AAudio, int ASubtitles) {
  MediaFixtures::TClipSpec spec;
  spec.Seconds = 1.0;
  spec.AudioStreams = AAudio;
  // Each subtitle track is a subrip track marked "eng" with one "Hi" cue.
  for (int i = 0; i < ASubtitles; ++i) spec.Subtitles.push_back({"subrip", "eng", {{200, 600, "Hi"}}});
  const QString target = AFolder + "/" + AName;
  QFile::remove(target);
  QFile::copy(QString::fromStdString(MediaFixtures::CachedClip(spec)), target);
  return target;
}

TEST_F(DropFixture, StreamChoicesGoToTheRemainingFilesOnlyWhereTheirTracksExist) {
  auto window = MakeDropWindow();
  // #0 video, #1 #2 audio, #3 subtitles; then one audio track and no subtitles; then as the
  // first again.
  const QStringList files = {TrackClip(WorkDir, "two.mkv", 2, 1),
                             TrackClip(WorkDir, "one.mkv", 1, 0),
                             TrackClip(WorkDir, "again.mkv", 2, 1)};
  Answer = [](int, TOptionModel& AModel) {
    AModel.grpFormats = fiMKV;
    // On two.mkv these choices become -map 0:2 and -map 0:3 with the subtitles copied. one.mkv
    // lacks audio stream #2 and has no subtitles, so its choices go back to the defaults and the
    // fallback is logged.
    AModel.Streams = {2, smKeep, -1};
    AModel.chkUseForRemaining = true;
    return true;
  };
  DropFiles(*window, files);
  ASSERT_EQ(Showings.size(), 1u);
  ASSERT_EQ(window->Jobs()->rowCount(), 3);
  const struct {
    const char* Name;
    const char* Maps;  // "" when the choices went back to the defaults
  } expected[] = {{"two", " -map 0:v:0? -map 0:2 -map 0:3 -c:s:0 copy"},
                  {"one", ""},
                  {"again", " -map 0:v:0? -map 0:2 -map 0:3 -c:s:0 copy"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].Name);
    const std::string options = window->FFEncoder.OutputOptions(i, 0).Options;
    const size_t map = options.find(" -map ");
    // Everything from the first " -map " to the end of the options is compared, or "" when there
    // is no map.
    EXPECT_EQ(map == std::string::npos ? std::string() : options.substr(map), expected[i].Maps)
        << options;
    // " -sn" must appear exactly where no maps were written, which is only one.mkv.
    EXPECT_EQ(options.find(" -sn") != std::string::npos, std::string(expected[i].Maps).empty());
  }
  const QString log = window->mmoLog->toPlainText();
  EXPECT_TRUE(log.contains(WorkDir + "/one.mkv: audio track \"Automatic\" (the source has no "
                                     "audio stream #2), subtitles \"None\" (the source has no "
                                     "subtitles to keep)."))
      << log.toStdString();
  // again.mkv has the same tracks as two.mkv, so nothing is logged for it.
  EXPECT_FALSE(log.contains("again.mkv:")) << log.toStdString();
}

TEST_F(DropFixture, ADroppedFolderAddsItsMediaFilesInNameOrder) {
  auto window = MakeDropWindow();
  const QString root = WorkDir + "/dropped";
  QDir().mkpath(root + "/c-sub");
  QDir().mkpath(root + "/.cache");
  // Name order ignores case; a subfolder's files come where its name falls.
  SizedClip(root, "B.mkv", 160, 120);
  SizedClip(root, "a.MKV", 160, 120);
  SizedClip(root + "/c-sub", "c.Mp4", 160, 120);
  SizedClip(root, "d.mkv", 160, 120);
  // Left out: other extensions, hidden files, hidden folders.
  SizedClip(root, "e.mkv.part", 160, 120);
  SizedClip(root, ".f.mkv", 160, 120);
  SizedClip(root + "/.cache", "g.mkv", 160, 120);
  MediaFixtures::WriteFile((root + "/notes.txt").toStdString(), "notes");
  // A link back to the folder is not followed (it would never end).
  ASSERT_TRUE(QFile::link(root, root + "/c-loop"));
  const QString loose = SizedClip(WorkDir, "loose.mkv", 160, 120);

  DropFiles(*window, {root, loose});
  QStringList added;
  for (int i = 0; i < window->Jobs()->rowCount(); ++i) added << window->Jobs()->Cell(i, jcInput);
  EXPECT_EQ(added, QStringList({"a.MKV", "B.mkv", "c.Mp4", "d.mkv", "loose.mkv"}));
  // Five showings, one per added file. Nothing in this test checks the box, so the dialog opens
  // for every file.
  EXPECT_EQ(Showings.size(), 5u);
  // Nothing is reported for the folder itself.
  EXPECT_FALSE(window->mmoLog->toPlainText().contains("***File load error"));
  // Row 2's task reads the file from inside the subfolder, not from the dropped folder's top
  // level.
  EXPECT_EQ(QString::fromStdString(window->FFEncoder.InputOptions(2, 0).FileName),
            root + "/c-sub/c.Mp4");
}

// OpenDialogNameFilters yields four "Name (patterns)" entries: all media, video, audio, and
// finally "All Files (*.*)".
TEST(OpenDialogFilter, TheFilterTextBecomesFourQtNameFilters) {
  const QStringList filters = OpenDialogNameFilters(kOpenDialogFilter);
  ASSERT_EQ(filters.size(), 4);
  EXPECT_TRUE(filters[0].startsWith("Video/Audio Files (*.3GP *.ASF *.AVI "));
  EXPECT_TRUE(filters[0].endsWith(" *.WAV *.WMA)"));
  EXPECT_TRUE(filters[1].startsWith("Video Files (*.3GP "));
  EXPECT_TRUE(filters[2].startsWith("Audio Files (*.AAC "));
  EXPECT_EQ(filters[3], "All Files (*.*)");
}
