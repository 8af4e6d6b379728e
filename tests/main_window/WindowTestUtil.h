// Helpers of the main window tests: a window on a fresh configuration folder whose modal
// services are replaced, generated sources, and waiting while the event loop runs.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include "main_window/ConverterFrm.h"
#include "main_window/JobListModel.h"

namespace WindowTest {

// Runs the event loop until ACondition holds or ATimeoutMs passes; returns the condition.
bool WaitFor(const std::function<bool()>& ACondition, int ATimeoutMs = 60000);
// Runs the event loop for AMs milliseconds.
void Spin(int AMs);

// A short generated clip (video and audio), copied into AFolder under AName.
QString SourceClip(const QString& AFolder, const QString& AName, double ASeconds = 0.6);

// The texts of the log, one per line.
QStringList LogLines(TfrmConverter& AWindow);

class WindowFixture : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // A window on this test's configuration folder; the Add dialog returns NextFile (then clears
  // it), the options dialog writes its output into OutDir and answers DialogAnswer.
  std::unique_ptr<TfrmConverter> MakeWindow();
  // When set, MakeWindow's options dialog comes from here instead (the real dialog, for one).
  TOptionDialogFactory DialogFactory;
  // Adds AFile through btnAdd; true when a row was added.
  bool AddThroughButton(TfrmConverter& AWindow, const QString& AFile);
  QString SettingsFile() const { return ConfigDir + "/Plumeria/converter.srd"; }

  QString ConfigDir;  // XDG_CONFIG_HOME of this test
  QString WorkDir;    // sources and outputs
  QString OutDir;     // the dialog's output folder
  QString NextFile;
  bool DialogAnswer = true;
  int DialogShown = 0;
  // Changes the dialog's records before they are returned (a failing option, a hook).
  std::function<void(TOutputOptions&)> EditOutput;
  // The same for the input record (read at the source's own pace, say).
  std::function<void(TInputOptions&)> EditInput;
  QStringList Warnings;
  QStringList Notifications;  // "title|text" of each desktop notification asked for
  std::vector<QUrl> Opened;
  // When set, MakeWindow keeps the window's own desktop opener, running this program.
  QString OpenerProgram;
  std::vector<QString> ChooserStartFolders;
};

}  // namespace WindowTest
