// The window as people use it: a log that follows new lines, a job list that takes the room and
// keeps the splitter where the user left it.
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>

#include "WindowTestUtil.h"
#include "main_window/LogFollower.h"
#include "main_window/UserFolders.h"

using namespace WindowTest;

namespace {

void LogLines(TfrmConverter& AWindow, int ACount, const QString& AText) {
  for (int i = 0; i < ACount; ++i) AWindow.ZIZavavaLog(1, llInfo, AText.toStdString());
  QCoreApplication::processEvents();
}

}  // namespace

using WindowLayout = WindowFixture;

// While the view sits at its end, each appended line must keep the vertical bar at its maximum,
// even after a line wide enough to bring up the horizontal bar. Once the user scrolls up, the view
// must stay put.
TEST_F(WindowLayout, TheLogFollowsNewLinesWhileAtItsEndAndStaysWhereTheUserScrolled) {
  auto window = MakeWindow();
  window->show();
  // Every test waits for FirstShow() to turn false before reading scroll bars or splitter sizes,
  // and fails after five seconds.
  ASSERT_TRUE(WaitFor([&] { return !window->FirstShow(); }, 5000));
  QScrollBar* bar = window->mmoLog->verticalScrollBar();
  LogLines(*window, 60, "short line");
  // Sixty short lines must overflow the view; with a maximum of 0 the equality below would hold
  // without the view having followed anything.
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  // The first line wider than the view brings the horizontal bar, which made the view stop.
  LogLines(*window, 1, QString(400, 'w'));
  // Lines after the wide one check that following goes on once the horizontal bar has taken part
  // of the view's height.
  LogLines(*window, 30, "after the long line");
  EXPECT_EQ(bar->value(), bar->maximum());
  // Proves the wide line really brought the horizontal bar, so the case it guards was exercised.
  EXPECT_TRUE(window->mmoLog->horizontalScrollBar()->isVisible());

  // Scrolled up by the user: new lines leave the view alone, and are still appended.
  const int blocks = window->mmoLog->blockCount();
  // The block count is taken before scrolling. A page step up leaves the end, which the follower
  // must treat as the user scrolling away.
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  const int at = bar->value();
  ASSERT_LT(at, bar->maximum());
  // Following() must already be false after the user's scroll, before any new line arrives.
  EXPECT_FALSE(window->FLogFollower->Following());
  LogLines(*window, 40, "while scrolled up");
  EXPECT_EQ(bar->value(), at);
  EXPECT_LT(bar->value(), bar->maximum());
  // Each logged line is one block, so forty lines add exactly forty blocks even though the view
  // did not move.
  EXPECT_EQ(window->mmoLog->blockCount(), blocks + 40);

  // Back at the end, it follows again, also through a change of the view's height.
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  // Scrolling back to the maximum is enough to turn following on again.
  EXPECT_TRUE(window->FLogFollower->Following());
  LogLines(*window, 10, "following again");
  EXPECT_EQ(bar->value(), bar->maximum());
  // Giving the log pane another height changes its view's page size; the next line must still land
  // at the new maximum.
  window->Splitter1->setSizes({100, 400});
  QCoreApplication::processEvents();
  LogLines(*window, 1, "one more");
  EXPECT_EQ(bar->value(), bar->maximum());
  // The text must end with the last line, so the view is at the real end of the log.
  EXPECT_TRUE(window->mmoLog->toPlainText().endsWith("one more"));
}

// Extra window height goes to the job list, and the log pane keeps its height. Dragged as low as
// it goes, the handle still leaves the list most of the room and the log a few lines.
TEST_F(WindowLayout, TheListTakesTheExtraHeightAndMostOfTheWindow) {
  auto window = MakeWindow();
  window->show();
  ASSERT_TRUE(WaitFor([&] { return !window->FirstShow(); }, 5000));
  const QList<int> before = window->Splitter1->sizes();
  // Three hundred more pixels must all go to the first pane. The wait allows for the resize being
  // handled asynchronously, and the streamed sizes explain a failure.
  window->resize(window->width(), window->height() + 300);
  ASSERT_TRUE(WaitFor([&] { return window->Splitter1->sizes()[0] >= before[0] + 300; }, 5000))
      << window->Splitter1->sizes()[0] << " " << before[0];
  EXPECT_EQ(window->Splitter1->sizes()[1], before[1]);

  // Dragged down as far as it goes, at the default size.
  window->resize(762, 483);
  // Waits until the window really has the asked height before moving the splitter.
  ASSERT_TRUE(WaitFor([&] { return window->height() == 483; }, 5000));
  // Asking 10000 and 1 lets the splitter clamp both panes, so the log pane ends at whatever
  // minimum it keeps.
  window->Splitter1->setSizes({10000, 1});
  QCoreApplication::processEvents();
  const QList<int> sizes = window->Splitter1->sizes();
  // The list must hold at least three quarters of both panes. For example, 400 and 100 pass, since
  // 500 * 3 / 4 = 375 and 400 >= 375. The log must keep at least two lines of its font's height.
  EXPECT_GE(sizes[0], (sizes[0] + sizes[1]) * 3 / 4) << sizes[0] << " " << sizes[1];
  // The log keeps a few lines.
  EXPECT_GE(sizes[1], window->mmoLog->fontMetrics().height() * 2);
}

// Sizes set in one window are written to the settings file when it closes, and a new window on the
// same configuration folder shows them again.
TEST_F(WindowLayout, TheSplitterComesBackAfterARestart) {
  QList<int> kept;
  {
    auto window = MakeWindow();
    window->show();
    ASSERT_TRUE(WaitFor([&] { return !window->FirstShow(); }, 5000));
    // The total of both panes is kept, so setSizes need not rescale the asked values.
    const int total = window->Splitter1->sizes()[0] + window->Splitter1->sizes()[1];
    // Gives the log exactly 120 pixels and the rest to the list.
    window->Splitter1->setSizes({total - 120, 120});
    QCoreApplication::processEvents();
    kept = window->Splitter1->sizes();
    // The splitter must take 120 as asked; otherwise kept would not show what the user chose.
    ASSERT_EQ(kept[1], 120);
    // Closing and then destroying the window at the end of the block must have stored the sizes by
    // the time the file is opened below.
    window->close();
  }
  {
    // Reads the settings file directly. The stored value is the two sizes joined by a comma, for
    // example "300,120".
    TSettingsStore store;
    ASSERT_TRUE(store.Open(SettingsFile()));
    EXPECT_EQ(store.Setting(TfrmConverter::kSplitterSetting),
              QString("%1,%2").arg(kept[0]).arg(kept[1]));
  }
  // A second window on the same ConfigDir must come back with exactly the kept list.
  auto window = MakeWindow();
  window->show();
  ASSERT_TRUE(WaitFor([&] { return !window->FirstShow(); }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(window->Splitter1->sizes(), kept);
}

// A stored splitter value that is malformed, or that gives a pane no room, must leave the layout a
// fresh configuration would give.
TEST_F(WindowLayout, AMeaninglessSplitterSettingIsIgnored) {
  QList<int> standard;
  {
    auto window = MakeWindow();
    window->show();
    ASSERT_TRUE(WaitFor([&] { return !window->FirstShow(); }, 5000));
    // The reference sizes come from a window on this test's fresh configuration, which has no
    // stored value yet.
    standard = window->Splitter1->sizes();
  }
  // The values are: empty, a single number, non-numbers, a zero pane, a negative pane, and three
  // numbers. Each one is written, then a new window must show the standard sizes.
  for (const char* value : {"", "12", "a,b", "0,300", "-5,40", "1,2,3"}) {
    SCOPED_TRACE(value);
    {
      TSettingsStore store;
      // Makes sure the settings file's folder exists before the store opens the file in it.
      QDir().mkpath(ConfigDir + "/Plumeria");
      ASSERT_TRUE(store.Open(SettingsFile()));
      ASSERT_TRUE(store.SetSetting(TfrmConverter::kSplitterSetting, value));
    }
    auto window = MakeWindow();
    window->show();
    ASSERT_TRUE(WaitFor([&] { return !window->FirstShow(); }, 5000));
    // The bad value must not change the sizes at all, not even partly.
    EXPECT_EQ(window->Splitter1->sizes(), standard);
  }
}

namespace {

// Sets an environment variable for one scope.
class TEnvGuard {
 public:
  // Remembers whether the variable was set and its old bytes before overwriting it, so the
  // destructor can restore either state.
  TEnvGuard(const char* AName, const QString& AValue)
      : FName(AName), FHad(qEnvironmentVariableIsSet(AName)), FOld(qgetenv(AName)) {
    qputenv(AName, AValue.toUtf8());
  }
  // Restores the old value, or removes the variable if it was unset before. Thus a variable that
  // was set to an empty value stays distinct from one that was never set.
  ~TEnvGuard() {
    if (FHad)
      qputenv(FName, FOld);
    else
      qunsetenv(FName);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the string literals used here
  // do.
  const char* FName;
  bool FHad;
  QByteArray FOld;
};

}  // namespace

// Each chooser start folder falls back in turn: from the desktop folder to HOME, and from a
// missing HOME to the program's canonical folder with a trailing separator.
TEST_F(WindowLayout, ChoosersStartInTheHomeFolderWhenTheDesktopHasNoSuchFolder) {
  const QString home = WorkDir + "/home";
  QDir().mkpath(home);
  // HOME points to an empty folder, so there are no Videos or Pictures folders to find yet.
  TEnvGuard guard("HOME", home);
  const QString program = QCoreApplication::applicationDirPath();
  // This is the expected value when HOME does not exist: the program folder, canonicalised and
  // ending in a separator.
  const QString programDir = WithTrailingSeparator(QDir(program).canonicalPath());

  // With no Videos or Pictures folder, both folders are HOME with a trailing slash.
  TUserFolders folders = ResolveUserFolders(program);
  EXPECT_EQ(folders.MesVideos, home + "/");
  EXPECT_EQ(folders.MesImg, home + "/");

  // Once the folders exist, the same call picks them up, so the result depends on what is on disk
  // at call time.
  QDir().mkpath(home + "/Videos");
  QDir().mkpath(home + "/Pictures");
  folders = ResolveUserFolders(program);
  EXPECT_EQ(folders.MesVideos, home + "/Videos/");
  EXPECT_EQ(folders.MesImg, home + "/Pictures/");

  {
    // A nested guard points HOME at a missing folder; its destructor puts back the outer test HOME
    // before the window part below.
    TEnvGuard gone("HOME", WorkDir + "/no such home");
    folders = ResolveUserFolders(program);
    EXPECT_EQ(folders.MesVideos, programDir);
    EXPECT_EQ(folders.MesImg, programDir);
  }

  // The Add dialog and the options dialog's watermark chooser are handed these folders.
  QDir(home + "/Videos").removeRecursively();
  // Both folders are removed again, so the window built next must hand HOME itself to its
  // choosers.
  QDir(home + "/Pictures").removeRecursively();
  auto window = MakeWindow();
  // The chooser stub in MakeWindow records each start folder it is given; one click must call it
  // exactly once.
  window->btnAdd->click();
  ASSERT_EQ(ChooserStartFolders.size(), 1u);
  EXPECT_EQ(ChooserStartFolders[0], home + "/");
  // The window's options dialog must receive the same image folder, as a std::string.
  ASSERT_NE(window->OptionDialog(), nullptr);
  EXPECT_EQ(window->OptionDialog()->Model().MesImg, (home + "/").toStdString());
}

namespace {

// A stand-in for xdg-open: writes its argument into AArgsFile and exits with ACode.
QString FakeOpener(const QString& AFolder, int ACode, const QString& AArgsFile) {
  // The script's name carries the exit code, so each case writes its own file.
  const QString script = AFolder + QStringLiteral("/opener-%1").arg(ACode);
  QFile f(script);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  // A shell script that writes its first argument to AArgsFile with no newline added, then exits
  // with ACode. This lets ReadFile compare the argument exactly.
  f.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n")
              .arg(AArgsFile)
              .arg(ACode)
              .toUtf8());
  f.close();
  // The owner execute bit is needed for QProcess to start the script.
  f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
  return script;
}

// Returns an empty string when the file cannot be opened, for instance when the opener never ran.
QString ReadFile(const QString& AFile) {
  QFile f(AFile);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

// Every failure of the desktop opener must reach both the warning box and the log exactly once,
// with the opened target and a reason chosen by exit code or start failure. A success must produce
// neither.
TEST_F(WindowLayout, AFailedDesktopOpenerIsLoggedAndShownWithThePath) {
  const QString args = WorkDir + "/opener-args";
  const QString site = "https://plumeria.example.org/";
  struct TCase {
    int ExitCode;  // -1: no such program
    const char* Reason;
  };
  // Exit code 0 succeeds, 3 and 4 share one reason, 1 stands for any other code, and -1 is a
  // program that cannot be started.
  const TCase cases[] = {{0, nullptr},
                         {3, "no application is set up to open it"},
                         {4, "no application is set up to open it"},
                         {1, "the desktop's opener failed (exit code 1)"},
                         {-1, "the desktop's opener (xdg-open) cannot be started"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ExitCode);
    // Removes the previous case's arguments file, so a later check cannot pass on stale content.
    QFile::remove(args);
    Warnings.clear();
    // For -1 the path names no file, so the window's QProcess fails to start.
    OpenerProgram = c.ExitCode < 0 ? WorkDir + "/no such opener" : FakeOpener(WorkDir, c.ExitCode, args);
    auto window = MakeWindow();
    window->show();
    ASSERT_TRUE(WaitFor([&] { return !window->FirstShow(); }, 5000));
    // The click must start the opener as a child QProcess of the window.
    window->btnWebSite->click();
    if (!c.Reason) {
      // Until the opener has ended and the window has had its answer (the process is gone, or
      // no longer running once its finished signal has been handled).
      const QList<QProcess*> started = window->findChildren<QProcess*>();
      // Exactly one opener process must exist while the click is being answered.
      ASSERT_EQ(started.size(), 1);
      // A QPointer turns null when the process object is deleted, so the wait also ends if the
      // window drops the process after its finished signal.
      const QPointer<QProcess> opener = started.front();
      ASSERT_TRUE(
          WaitFor([&] { return !opener || opener->state() == QProcess::NotRunning; }, 10000));
      EXPECT_EQ(ReadFile(args), site);
      EXPECT_TRUE(Warnings.isEmpty());
      EXPECT_FALSE(window->mmoLog->toPlainText().contains("Cannot open"));
      continue;
    }
    // On failure the warning comes asynchronously, once the process has ended or failed to start.
    ASSERT_TRUE(WaitFor([&] { return !Warnings.isEmpty(); }, 10000));
    const QString text = "Cannot open " + site + ": " + c.Reason;
    EXPECT_EQ(Warnings, QStringList{text});
    // The same text must appear in the log exactly once, so one failure is not reported twice.
    EXPECT_EQ(LogLines(*window).count(text), 1) << window->mmoLog->toPlainText().toStdString();
    // Only a program that really ran can have written its argument; for -1 the file never exists.
    if (c.ExitCode > 0) {
      EXPECT_EQ(ReadFile(args), site);
    }
  }
}

// Opening the output folder must hand the opener the folder's path as it is, even when the clip's
// name has a space and a '#'.
TEST_F(WindowLayout, OpenFolderHandsTheOpenerThePlainPath) {
  const QString args = WorkDir + "/opener-args";
  // Exit code 4 makes the window warn. The warning then tells the test that the opener has ended.
  OpenerProgram = FakeOpener(WorkDir, 4, args);
  auto window = MakeWindow();
  window->show();
  // The clip's file name holds a space and a '#', both of which would need escaping in a URL.
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "a b#c.mkv")));
  window->mnuOpenFolder->trigger();
  ASSERT_TRUE(WaitFor([&] { return !Warnings.isEmpty(); }, 10000));
  // The argument is the output folder as a plain path with a trailing slash.
  EXPECT_EQ(ReadFile(args), OutDir + "/");
  EXPECT_EQ(Warnings, QStringList{"Cannot open " + OutDir + "/: no application is set up to open it"});
}
