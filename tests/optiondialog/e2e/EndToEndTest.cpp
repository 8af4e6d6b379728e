// A file added through the main window with choices made on the real dialog's controls, converted,
// and the result probed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <string>

#include "DialogWidgets.h"
#include "OptionFrm.h"
#include "app/DesktopApp.h"
#include "decoder/FFDecode.h"
#include "fixtures/MediaFixtures.h"
#include "main_window/JobListModel.h"
#include "options/ClipPreview.h"

namespace {

// Polls ACondition while letting the event loop run for up to 5 ms a round, so the conversion's
// queued signals reach the window; returns false once ATimeoutMs (two minutes by default) has
// passed with the condition still false.
bool WaitFor(const std::function<bool()>& ACondition, int ATimeoutMs = 120000) {
  QElapsedTimer Timer;
  Timer.start();
  while (!ACondition()) {
    if (Timer.elapsed() > ATimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return true;
}

TEST(DialogEndToEnd, ChoicesMadeOnTheDialogReachTheConvertedFile) {
  // Each test has its own folder under the temp directory, so the two tests' settings and outputs
  // stay apart.
  const QString Base = QString::fromStdString(MediaFixtures::TempDir()) + "/e2e";
  const QString OutDir = Base + "/out";
  QDir().mkpath(OutDir);
  // XDG_CONFIG_HOME moves the per-user configuration directory Qt uses on Linux into the test
  // folder, so the program's saved settings stay inside it.
  qputenv("XDG_CONFIG_HOME", (Base + "/config").toUtf8());

  MediaFixtures::TClipSpec Spec;
  Spec.Container = "mkv";
  Spec.Width = 160;
  Spec.Height = 120;
  Spec.Seconds = 6.0;
  Spec.AudioCodec = "mp2";
  const QString Source = QString::fromStdString(MediaFixtures::CachedClip(Spec));

  // The program's own services, with the modal file choosers answered.
  TConverterServices Services = TDesktopApplication::ProgramServices();
  // The add button would open a file chooser; this answers it at once with the generated clip.
  Services.ChooseSourceFile = [&](QWidget*, const QString&, const QString&) { return Source; };
  QStringList Warnings;
  // Warnings are collected so that a failed add can print them with the row-count assertion.
  Services.ShowWarning = [&](QWidget*, const QString&, const QString& AText) { Warnings << AText; };
  // Opening a link is reported as done without opening anything.
  Services.OpenUrl = [](const QUrl&) { return true; };
  Services.ProgramDir = QCoreApplication::applicationDirPath();
  TfrmConverter Window(std::move(Services));
  Window.show();

  // While the dialog is modal: MP3, the output folder, clip marks at 1 s and 4 s, then OK.
  int64_t Start = 0, End = 0;
  bool Driven = false;
  QTimer Driver;
  // btnAdd->click() blocks in the modal dialog's event loop; this timer fires inside that loop and
  // drives whichever TfrmOption is the active modal widget.
  QObject::connect(&Driver, &QTimer::timeout, [&] {
    auto* D = qobject_cast<TfrmOption*>(QApplication::activeModalWidget());
    // Driven lets the script run only once, since the timer keeps firing until click() returns.
    if (!D || Driven) return;
    Driven = true;
    QTest::mouseClick(D->grpFormats->Button(fiMP3), Qt::LeftButton, {}, QPoint(6, 6));
    // ChooseFolder is replaced before btnOutPath is clicked, so the button takes OutDir without a
    // folder chooser.
    D->Model().Platform.ChooseFolder = [&](const std::string&, const std::string&) {
      return std::optional<std::string>(OutDir.toStdString());
    };
    QTest::mouseClick(D->btnOutPath, Qt::LeftButton);
    // Over the 6 s clip, Max/6 and Max*4/6 are the 1 s and 4 s marks; each time button takes the
    // time of the slider's current position.
    const int Max = D->TrackBar1->maximum();
    D->TrackBar1->setValue(Max / 6);
    QTest::mouseClick(D->btnStartTime, Qt::LeftButton);
    D->TrackBar1->setValue(Max * 4 / 6);
    QTest::mouseClick(D->btnEndTime, Qt::LeftButton);
    // The marks are read from the model in microseconds, for the length check after the
    // conversion.
    Start = D->Model().FStartTime;
    End = D->Model().FEndTime;
    QTest::mouseClick(D->btnOk, Qt::LeftButton);
  });
  Driver.start(10);
  // Returns only after OK has closed the dialog.
  Window.btnAdd->click();
  Driver.stop();
  ASSERT_TRUE(Driven) << "the options dialog was shown";
  // One job row means the add succeeded; otherwise the collected warnings explain why.
  ASSERT_EQ(Window.Jobs()->rowCount(), 1) << Warnings.join('\n').toStdString();
  ASSERT_GT(End, Start);

  Window.btnStart->click();
  // A finished run shows in the buttons: Clear enabled while Start and Stop are both off.
  ASSERT_TRUE(WaitFor([&] {
    return Window.btnClear->isEnabled() && !Window.btnStart->isEnabled() &&
           !Window.btnStop->isEnabled();
  }));

  // The output lands in OutDir under the source's base name with _(new) and the .mp3 extension.
  const std::string Output = OutDir.toStdString() + "/" +
                             QFileInfo(Source).completeBaseName().toStdString() + "_(new).mp3";
  TFFDecoder Probe;
  ASSERT_TRUE(Probe.LoadAVLib(""));
  ASSERT_TRUE(Probe.LoadFile(Output)) << Probe.LastErrMsg();
  EXPECT_EQ(Probe.FormatName(), "mp3");
  EXPECT_EQ(Probe.VideoStreamCount(), 0);
  EXPECT_EQ(Probe.AudioStreamCount(), 1);
  // The clip's length is the marks' distance (an MP3 frame of 26 ms either way).
  EXPECT_NEAR(Probe.FileStreamInfo().Duration / 1e6, (End - Start) / 1e6, 0.06);
  Window.close();
}

TEST(DialogEndToEnd, DroppedFilesTakeTheChoicesOfOneDialogWhenTheBoxIsChecked) {
  const QString Base = QString::fromStdString(MediaFixtures::TempDir()) + "/e2e-drop";
  const QString OutDir = Base + "/out";
  QDir().mkpath(OutDir);
  qputenv("XDG_CONFIG_HOME", (Base + "/config").toUtf8());
  MediaFixtures::TClipSpec Spec;
  Spec.Container = "mkv";
  Spec.Width = 160;
  Spec.Height = 120;
  Spec.Seconds = 1.0;
  Spec.AudioCodec = "mp2";
  QStringList Files;
  for (const char* Name : {"one.mkv", "two.mkv", "three.mkv"})
    Files << QString::fromStdString(MediaFixtures::CachedClipCopy(Spec, Base.toStdString(), Name));

  TConverterServices Services = TDesktopApplication::ProgramServices();
  Services.ShowWarning = [](QWidget*, const QString&, const QString&) {};
  Services.OpenUrl = [](const QUrl&) { return true; };
  Services.ProgramDir = QCoreApplication::applicationDirPath();
  TfrmConverter Window(std::move(Services));
  Window.show();

  // Each showing of the dialog: note the box, choose MP4 and the folder, check the box, OK.
  int Showings = 0;
  // Both flags keep what the last showing found; Showings tells whether there was more than one.
  bool BoxShown = false, BoxInside = false;
  QTimer Driver;
  QObject::connect(&Driver, &QTimer::timeout, [&] {
    auto* D = qobject_cast<TfrmOption*>(QApplication::activeModalWidget());
    // OK below ends the showing, so an active dialog here is a new showing.
    if (!D) return;
    ++Showings;
    // Visible but not yet checked: offered and left to the user.
    BoxShown = D->chkUseForRemaining->isVisible() && !D->chkUseForRemaining->isChecked();
    // The checkbox's rectangle, mapped into dialog coordinates, must lie within the dialog's rect,
    // so that no part of it is cut off.
    BoxInside = D->rect().contains(
        QRect(D->chkUseForRemaining->mapTo(D, QPoint(0, 0)), D->chkUseForRemaining->size()));
    QTest::mouseClick(D->grpFormats->Button(fiMP4), Qt::LeftButton, {}, QPoint(6, 6));
    D->Model().Platform.ChooseFolder = [&](const std::string&, const std::string&) {
      return std::optional<std::string>(OutDir.toStdString());
    };
    QTest::mouseClick(D->btnOutPath, Qt::LeftButton);
    QTest::mouseClick(D->chkUseForRemaining, Qt::LeftButton, {},
                      QPoint(6, D->chkUseForRemaining->height() / 2));
    QTest::mouseClick(D->btnOk, Qt::LeftButton);
  });
  Driver.start(10);
  // Returns once all three files are handled; with the box checked, the other two take the same
  // choices without another dialog, which Showings checks.
  Window.FilesDropped(Files);
  Driver.stop();

  EXPECT_EQ(Showings, 1);
  EXPECT_TRUE(BoxShown) << "offered, unchecked, while more files wait";
  EXPECT_TRUE(BoxInside) << "within the dialog's fixed size";
  ASSERT_EQ(Window.Jobs()->rowCount(), 3);
  // Each row's output is in OutDir with _(new).mp4, so MP4 and the folder reached all three jobs.
  for (int I = 0; I < 3; ++I)
    EXPECT_EQ(Window.Jobs()->Row(I).OutFile,
              OutDir + "/" + QFileInfo(Files[I]).completeBaseName() + "_(new).mp4");
  Window.close();
}

}  // namespace

int main(int argc, char** argv) {
  // Runs without a display unless the environment names a platform; it has to be set before the
  // application object is created, which reads it.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  // Built after gtest has taken its own flags out of argc/argv, and alive for every test.
  TDesktopApplication Application(argc, argv);
  return RUN_ALL_TESTS();
}
