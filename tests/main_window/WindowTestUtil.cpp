/*
 * Implements the window test helpers: a polling wait that keeps the event loop running, generated
 * source clips, and a fixture. The fixture gives each test its own configuration, work and output
 * folders. It builds windows whose dialogs, file chooser, warnings, URL opening and notifications
 * are lambdas that record into the fixture's fields. SetUp must run before MakeWindow, because it
 * sets XDG_CONFIG_HOME and the folders those lambdas use. The lambdas capture the fixture by
 * pointer, so a window must not outlive its fixture.
 */
#include "WindowTestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <cstdlib>

#include "app/DesktopApp.h"
#include "fixtures/MediaFixtures.h"

namespace WindowTest {

// Checks the condition before anything else, so a condition that already holds returns at once
// without processing events.
bool WaitFor(const std::function<bool()>& ACondition, int ATimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!ACondition()) {
    // The timeout is checked only between rounds, so the wait can run one round past ATimeoutMs.
    if (timer.elapsed() > ATimeoutMs) return false;
    // Handles events for up to 5 ms, then sleeps 2 ms, so timers and queued signals get their turn
    // between checks.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return true;
}

// A condition that never holds turns WaitFor into a timed run of the event loop.
void Spin(int AMs) {
  WaitFor([] { return false; }, AMs);
}

QString SourceClip(const QString& AFolder, const QString& AName, double ASeconds) {
  MediaFixtures::TClipSpec spec;
  spec.Container = "mkv";
  spec.Width = 160;
  spec.Height = 120;
  spec.Seconds = ASeconds;
  spec.AudioCodec = "mp2";
  return QString::fromStdString(
      MediaFixtures::CachedClipCopy(spec, AFolder.toStdString(), AName.toStdString()));
}

QStringList LogLines(TfrmConverter& AWindow) {
  return AWindow.mmoLog->toPlainText().split('\n');
}

namespace {
// Each SetUp takes the next number, giving folders window-1, window-2 and so on under the
// fixtures' temporary folder.
std::atomic<int> gFolderCounter{0};
}

// Passes the plain dialog's option records through the fixture's EditOutput and EditInput hooks
// when they are set, so a test can change what the window receives.
class TTestOptionDialog : public TPlainOptionDialog {
 public:
  explicit TTestOptionDialog(WindowFixture* AFixture) : FFixture(AFixture) {}
  TOutputOptions OutputOptions() override {
    TOutputOptions output = TPlainOptionDialog::OutputOptions();
    if (FFixture->EditOutput) FFixture->EditOutput(output);
    return output;
  }
  TInputOptions InputOptions() override {
    TInputOptions input = TPlainOptionDialog::InputOptions();
    if (FFixture->EditInput) FFixture->EditInput(input);
    return input;
  }

 private:
  WindowFixture* FFixture;
};

// The folder name comes from the counter, so tests in one run never share configuration or
// outputs.
void WindowFixture::SetUp() {
  const QString base = QString::fromStdString(MediaFixtures::TempDir()) +
                       QStringLiteral("/window-%1").arg(++gFolderCounter);
  ConfigDir = base + "/config";
  WorkDir = base + "/work";
  OutDir = base + "/out";
  QDir().mkpath(WorkDir);
  QDir().mkpath(OutDir);
  // Pointing XDG_CONFIG_HOME at ConfigDir makes windows built afterwards use this test's settings,
  // the file that SettingsFile names.
  qputenv("XDG_CONFIG_HOME", ConfigDir.toUtf8());
}

void WindowFixture::TearDown() {}

std::unique_ptr<TfrmConverter> WindowFixture::MakeWindow() {
  TConverterServices services;
  // A test may set DialogFactory before MakeWindow to use another dialog. Otherwise the test
  // dialog below answers without showing anything.
  if (DialogFactory)
    services.DialogFactory = DialogFactory;
  else
    services.DialogFactory = [this](QWidget*) -> std::unique_ptr<IOptionDialog> {
      auto dialog = std::make_unique<TTestOptionDialog>(this);
      // Each modal show is counted, writes OutDir with a trailing slash as the output folder, and
      // answers DialogAnswer.
      dialog->OnShowModal = [this](TOptionModel& AModel) {
        ++DialogShown;
        AModel.edtOutPath = (OutDir + "/").toStdString();
        return DialogAnswer;
      };
      return dialog;
    };
  // The chooser records its start folder and hands out NextFile once. A second call without a new
  // NextFile returns an empty string.
  services.ChooseSourceFile = [this](QWidget*, const QString& AStart, const QString&) {
    ChooserStartFolders.push_back(AStart);
    const QString file = NextFile;
    NextFile.clear();
    return file;
  };
  services.ShowWarning = [this](QWidget*, const QString&, const QString& AText) {
    Warnings << AText;
  };
  // With no OpenerProgram, URLs are only recorded and reported as opened. Otherwise OpenUrl stays
  // unset and the window runs OpenerProgram itself.
  if (OpenerProgram.isEmpty())
    services.OpenUrl = [this](const QUrl& AUrl) {
      Opened.push_back(AUrl);
      return true;
    };
  services.OpenerProgram = OpenerProgram;
  services.Notify = [this](const QString& ATitle, const QString& AText) {
    Notifications << ATitle + "|" + AText;
  };
  services.ProgramDir = QCoreApplication::applicationDirPath();
  return std::make_unique<TfrmConverter>(std::move(services));
}

// Sets NextFile, then clicks Add, which calls the chooser stub synchronously. The row count is
// compared right after the click.
bool WindowFixture::AddThroughButton(TfrmConverter& AWindow, const QString& AFile) {
  const int before = AWindow.Jobs()->rowCount();
  NextFile = AFile;
  AWindow.btnAdd->click();
  return AWindow.Jobs()->rowCount() == before + 1;
}

}  // namespace WindowTest
