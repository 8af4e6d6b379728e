// One window per desktop session, with the real programs: `plumeria FILE` runs here (the
// program's own start-up, on an X display and a session bus of this test's own), then the
// built `plumeria FILE2` is started beside it; it hands its file over and ends, and the first
// window holds both files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <vector>

#include "app/AppIdentity.h"
#include "app/DesktopApp.h"
#include "fixtures/MediaFixtures.h"
#include "main_window/JobListModel.h"
#include "options/dialog/OptionFrm.h"

namespace {

// Builds a 0.6-second 160x120 MKV clip with MP2 audio and copies the cached clip into AFolder
// under AName. The returned path's file name is what the job list later shows in its input column.
QString Clip(const QString& AFolder, const char* AName) {
  MediaFixtures::TClipSpec spec;
  spec.Container = "mkv";
  spec.Width = 160;
  spec.Height = 120;
  spec.Seconds = 0.6;
  spec.AudioCodec = "mp2";
  return QString::fromStdString(MediaFixtures::CachedClipCopy(spec, AFolder.toStdString(), AName));
}

// The first start runs in this process through RunDesktopProgram. The callback then drives the
// window from a 50 ms timer until both files are listed and the second process has exited, or
// until 60 seconds have passed.
TEST(OneWindowPerSession, ASecondStartHandsItsFileToTheFirstWindow) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
      << "run under dbus-run-session";
  const QString base = QString::fromStdString(MediaFixtures::TempDir()) + "/session";
  QDir(base).removeRecursively();
  QDir().mkpath(base + "/config");
  // A fresh config folder means both starts read settings from an empty place. The child process
  // inherits this variable because QProcess passes on the environment by default.
  qputenv("XDG_CONFIG_HOME", (base + "/config").toUtf8());
  const QString first = Clip(base, "first take.mkv");
  const QString second = Clip(base, "second.mkv");

  QStringList inputs;
  QStringList log;
  QString nameOwnedWhileRunning;
  int secondExit = -1;
  QString secondOutput;
  bool timedOut = false;

  std::string firstArg = first.toStdString();
  std::vector<char*> args = {const_cast<char*>("plumeria"), firstArg.data(), nullptr};
  // argc is 2: the program name and the first clip. The callback receives the window once it
  // exists, and the program's exit code comes back as result.
  const int result = RunDesktopProgram(2, args.data(), [&](TfrmConverter& AWindow) {
    auto* second_start = new QProcess(&AWindow);
    auto* driver = new QTimer(&AWindow);
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(driver, &QTimer::timeout, &AWindow, [&, driver, second_start, clock] {
      // Each file's options dialog is answered with OK, as the user would.
      if (auto* dialog = qobject_cast<TfrmOption*>(QApplication::activeModalWidget())) {
        dialog->btnOk->click();
        return;
      }
      const int rows = AWindow.Jobs()->rowCount();
      // program() stays empty until start() sets it. So this branch runs at most once, even while
      // the second process is still running.
      if (rows == 1 && second_start->state() == QProcess::NotRunning && secondExit < 0 &&
          second_start->program().isEmpty()) {
        // Records who owns kAppId while the first window runs, before the second start. This
        // proves the first instance holds the name it hands files to.
        nameOwnedWhileRunning =
            QDBusConnection::sessionBus().interface()->serviceOwner(kAppId).value();
        second_start->setProcessChannelMode(QProcess::MergedChannels);
        // Output is merged and read on exit, so a non-zero exit code can be reported together with
        // whatever the second start printed.
        QObject::connect(second_start, &QProcess::finished, &AWindow, [&, second_start](int ACode) {
          secondExit = ACode;
          secondOutput = QString::fromLocal8Bit(second_start->readAll());
        });
        second_start->start(PLUMERIA_PROGRAM, {second});
      }
      const bool done = rows == 2 && secondExit >= 0;
      timedOut = clock->elapsed() > 60000;
      if (done || timedOut) {
        driver->stop();
        // The timer is stopped first, so the lambda will not run again after the unparented clock
        // is deleted here.
        delete clock;
        // Cells and the log are read before close(), while the window and its model still exist.
        for (int i = 0; i < rows; ++i) inputs << AWindow.Jobs()->Cell(i, jcInput);
        log = AWindow.mmoLog->toPlainText().split('\n');
        AWindow.close();
      }
    });
    driver->start(50);
  });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(timedOut) << "rows: " << inputs.join(", ").toStdString();
  EXPECT_FALSE(nameOwnedWhileRunning.isEmpty());
  EXPECT_EQ(secondExit, 0) << secondOutput.toStdString();
  EXPECT_EQ(inputs, (QStringList{"first take.mkv", "second.mkv"}));
  EXPECT_EQ(log.filter("Not added").size(), 0) << log.join('\n').toStdString();
}

}  // namespace
