// Paths handed to the running program (its command line, a second start): they are added as a
// drop, wait while an options dialog is open, and are left out with one log line while the
// encoder works.
#include <QDir>
#include <QPlainTextEdit>
#include <QToolButton>
#include <algorithm>

#include "WindowTestUtil.h"

using namespace WindowTest;

using HandOver = WindowFixture;

TEST_F(HandOver, PathsHandedOverWhileADialogIsOpenAreAddedAfterTheDropInProgress) {
  const QString a = SourceClip(WorkDir, "a.mkv"), b = SourceClip(WorkDir, "b.mkv");
  const QString folder = WorkDir + "/later";
  QDir().mkpath(folder);
  const QString c = SourceClip(folder, "c.mkv");
  TfrmConverter* handedTo = nullptr;
  int depth = 0, deepest = 0;
  QStringList shownFor;
  DialogFactory = [&](QWidget*) -> std::unique_ptr<IOptionDialog> {
    auto dialog = std::make_unique<TPlainOptionDialog>();
    dialog->OnShowModal = [&](TOptionModel& AModel) {
      ++depth;
      deepest = std::max(deepest, depth);
      shownFor << QString::fromStdString(AModel.Source().FileName);
      AModel.edtOutPath = (OutDir + "/").toStdString();
      // A second start hands a folder over while the first file's dialog is open.
      if (shownFor.size() == 1) handedTo->AddPathsAsDrop({folder});
      --depth;
      return true;
    };
    return dialog;
  };
  auto window = MakeWindow();
  handedTo = window.get();
  window->show();
  window->AddPathsAsDrop({a, b});
  EXPECT_EQ(deepest, 1);
  ASSERT_EQ(window->Jobs()->rowCount(), 3);
  EXPECT_EQ(window->Jobs()->Cell(0, jcInput), "a.mkv");
  EXPECT_EQ(window->Jobs()->Cell(1, jcInput), "b.mkv");
  EXPECT_EQ(window->Jobs()->Cell(2, jcInput), "c.mkv");
  EXPECT_EQ(shownFor, (QStringList{a, b, c}));
}

TEST_F(HandOver, PathsHandedOverWhileWorkingAreLeftOutWithOneLogLine) {
  auto window = MakeWindow();
  window->show();
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "run.mkv", 3.0)));
  window->btnStart->click();
  ASSERT_TRUE(window->FFEncoder.Working());
  const int shownBefore = DialogShown;
  const QStringList before = LogLines(*window);
  const QString late1 = SourceClip(WorkDir, "late one.mkv"), late2 = WorkDir + "/missing.mkv";
  window->AddPathsAsDrop({late1, late2});
  const QStringList after = LogLines(*window);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.last(), "Not added while the list is converting or until Clear after a run: " +
                              late1 + ", " + late2);
  EXPECT_EQ(window->Jobs()->rowCount(), 1);
  EXPECT_EQ(DialogShown, shownBefore);
  window->btnStop->click();
  ASSERT_TRUE(WaitFor([&] { return window->btnClear->isEnabled(); }));
  window->btnClear->click();
  window->AddPathsAsDrop({late1});
  ASSERT_EQ(window->Jobs()->rowCount(), 1);
  EXPECT_EQ(window->Jobs()->Cell(0, jcInput), "late one.mkv");
}
