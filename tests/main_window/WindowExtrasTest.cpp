// What the window offers beyond its described behaviour: the progress bars, the status line, the
// end-of-run notification, the keyboard and the job rows' tooltips.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include "WindowTestUtil.h"
#include "localization/Locale.h"
#include "main_window/JobListModel.h"
#include "main_window/ProgressDelegate.h"
#include "main_window/StatusLine.h"

using namespace WindowTest;

namespace {

// A cell of AText with the raw value AValue (none when invalid) drawn by the delegate into an
// image of ACell's size at a device pixel ratio.
QImage RenderCell(const QString& AText, const QVariant& AValue, QSize ACell, qreal AScale,
                  bool AWithDelegate = true) {
  QStandardItemModel model(1, 1);
  model.setData(model.index(0, 0), AText);
  if (AValue.isValid()) model.setData(model.index(0, 0), AValue, jrValue);
  QTableView view;
  view.setModel(&model);
  QImage image(ACell * AScale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(AScale);
  image.fill(Qt::white);
  QStyleOptionViewItem option;
  option.initFrom(&view);
  option.rect = QRect(QPoint(0, 0), ACell);
  option.widget = &view;
  option.state |= QStyle::State_Enabled;
  QPainter painter(&image);
  if (AWithDelegate)
    TProgressDelegate().paint(&painter, option, model.index(0, 0));
  else
    QStyledItemDelegate().paint(&painter, option, model.index(0, 0));
  return image;
}

// Pixels of device row AY that differ between two images of the same size.
int DifferentPixels(const QImage& A, const QImage& B, int AY) {
  int count = 0;
  for (int x = 0; x < A.width(); ++x)
    if (A.pixel(x, AY) != B.pixel(x, AY)) ++count;
  return count;
}

}  // namespace

TEST(ProgressBar, TheFilledWidthFollowsTheFraction) {
  const QSize cell(120, 30);
  // The bar is the cell less two pixels on each side; its second row lies above the text.
  const int barWidth = cell.width() - 4;
  for (qreal scale : {1.0, 2.0}) {
    const QImage empty = RenderCell("0%", 0.0, cell, scale);
    const int row = static_cast<int>(3 * scale);
    for (int percent : {0, 1, 25, 37, 50, 99, 100}) {
      // The text does not reach the bar's second row; the raw value alone sets the length.
      const QImage image = RenderCell("0%", percent / 100.0, cell, scale);
      const int filled = DifferentPixels(image, empty, row);
      const double expected = barWidth * percent / 100.0 * scale;
      EXPECT_NEAR(filled, expected, scale) << percent << "% at scale " << scale;
    }
  }
}

TEST(ProgressBar, CellsWithoutARawValueAreDrawnAsPlainCells) {
  const QSize cell(120, 30);
  // A text that looks like a percentage draws no bar: only the raw value does.
  for (const char* text : {"N/A", "", "42%"})
    EXPECT_EQ(RenderCell(text, {}, cell, 1.0), RenderCell(text, {}, cell, 1.0, false)) << text;
  EXPECT_NE(RenderCell("42%", 0.42, cell, 1.0), RenderCell("42%", {}, cell, 1.0, false));
  // A fraction out of range is drawn as its nearest end.
  EXPECT_EQ(RenderCell("130%", 1.3, cell, 1.0).pixel(cell.width() - 4, 3),
            RenderCell("100%", 1.0, cell, 1.0).pixel(cell.width() - 4, 3));
  EXPECT_EQ(RenderCell("", -0.5, cell, 1.0), RenderCell("", 0.0, cell, 1.0));
}

TEST(StatusLine, ShowsTheFiguresOfTheJobRowsInTheCatalogsWords) {
  TJobListModel jobs;
  TRunStatusLine line(&jobs);
  int64_t now = 0;
  line.SetClock([&] { return now; });
  FillFrench();
  line.SetFormat(QString::fromStdString(LocaleStrings.lRunStatus));
  FillEnglish();
  // Lengths below a second are kept whole; an unknown one is not taken as 0.
  TJobRow a;
  a.SourceDuration = 20500000;
  jobs.Append(a);
  TJobRow b;
  b.SourceDuration = 40000000;
  jobs.Append(b);
  EXPECT_EQ(line.text(),
            "Terminés : 0 sur 2    Échecs : 0    Écoulé : 00:00:00    Restant : --:--:--");
  line.SetFormat(QString::fromStdString(LocaleStrings.lRunStatus));
  line.RunStarted();
  now = 4000;
  // Before a report the second job's length comes from its row: 20.5 s left of the first job
  // and 40 s of the second at 4 s per 10.25 s of media.
  jobs.SetProgress(0, 10250000, -1, 0, 1000);
  EXPECT_EQ(line.text(), "Done: 0 of 2    Failed: 0    Elapsed: 00:00:04    Time left: 00:00:19");
  // The encoder's length of the job (a clip) replaces the source's.
  jobs.SetProgress(0, 10000000, 20000000, 0, 1000);
  EXPECT_EQ(line.text(), "Done: 0 of 2    Failed: 0    Elapsed: 00:00:04    Time left: 00:00:20");
  jobs.SetOutcome(0, joFailed);
  now = 6000;
  line.RunEnded();
  now = 60000;
  line.Refresh();
  EXPECT_EQ(line.text(), "Done: 0 of 2    Failed: 1    Elapsed: 00:00:06    Time left: 00:00:00");
  // Clear after the run: the line counts the list again.
  jobs.Clear();
  EXPECT_EQ(line.text(), "Done: 0 of 0    Failed: 0    Elapsed: 00:00:00    Time left: --:--:--");
}

using WindowExtras = WindowFixture;

TEST_F(WindowExtras, TheStatusLineFollowsARealRun) {
  auto window = MakeWindow();
  window->show();
  for (const char* name : {"a.mkv", "b.mkv"})
    ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, name, 1.0)));
  EXPECT_TRUE(window->lblRunStatus->text().startsWith("Done: 0 of 2    Failed: 0"))
      << window->lblRunStatus->text().toStdString();
  window->btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return window->btnClear->isEnabled(); }));
  const TRunFigures f = window->lblRunStatus->Figures();
  EXPECT_EQ(f.Done, 2);
  EXPECT_EQ(f.Failed, 0);
  EXPECT_EQ(f.TimeLeftMs, 0);
  EXPECT_TRUE(window->lblRunStatus->text().startsWith("Done: 2 of 2    Failed: 0"));
  // The progress column keeps its described text under the bar.
  EXPECT_EQ(window->Jobs()->Cell(0, jcProgress), "100%");
  EXPECT_EQ(window->Jobs()->data(window->Jobs()->index(0, jcProgress)).toString(), "100%");
}

TEST_F(WindowExtras, TheEndOfARunIsNotifiedOnlyWhenTheWindowIsInactive) {
  for (bool active : {true, false}) {
    SCOPED_TRACE(active ? "active" : "inactive");
    Notifications.clear();
    Warnings.clear();
    EditOutput = nullptr;
    auto window = MakeWindow();
    // The offscreen platform activates the preview windows as they are shown.
    window->chkPreview->click();
    ASSERT_FALSE(window->chkPreview->isChecked());
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "good.mkv", 0.4)));
    // Frames that are not decoded cannot be hooked: this job fails.
    EditOutput = [](TOutputOptions& AOutput) {
      AOutput.Options += " -c:v copy";
      AOutput.VideoOutputHook = true;
    };
    ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "bad.mkv", 0.4)));
    QWidget other;
    if (!active) {
      // The user turns to another window.
      other.show();
      other.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
      ASSERT_FALSE(window->isActiveWindow());
    }
    window->btnStart->click();
    ASSERT_TRUE(WaitFor([&] { return window->btnClear->isEnabled(); }));
    EXPECT_EQ(Warnings.size(), 1);
    if (active)
      EXPECT_TRUE(Notifications.isEmpty()) << Notifications.join(';').toStdString();
    else
      EXPECT_EQ(Notifications, QStringList{"Conversion finished|1 file(s) converted, 1 failed"});
  }
}

TEST_F(WindowExtras, ShortcutsActLikeTheirButtonsAndNotWhileTheyAreDisabled) {
  auto window = MakeWindow();
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  for (const char* name : {"a.mkv", "b.mkv"})
    ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, name, 0.4)));

  // Ctrl+O opens the Add dialog: the chooser is asked for a file.
  const size_t asked = ChooserStartFolders.size();
  QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(ChooserStartFolders.size(), asked + 1);

  // Delete removes the selected job, in the list only.
  window->lvFiles->setFocus();
  window->lvFiles->selectRow(0);
  QTest::keyClick(window->lvFiles, Qt::Key_Delete);
  ASSERT_EQ(window->Jobs()->rowCount(), 1);
  EXPECT_EQ(window->Jobs()->Cell(0, jcInput), "b.mkv");
  window->mmoLog->setFocus();
  window->lvFiles->selectRow(0);
  QTest::keyClick(window->mmoLog, Qt::Key_Delete);
  EXPECT_EQ(window->Jobs()->rowCount(), 1);

  // While the buttons are disabled (a run ended), the keys do nothing.
  window->btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return window->btnClear->isEnabled(); }));
  // The offscreen platform activates the run's preview windows.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  ASSERT_FALSE(window->btnAdd->isEnabled());
  ASSERT_FALSE(window->btnRemove->isEnabled());
  QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(ChooserStartFolders.size(), asked + 1);
  window->lvFiles->setFocus();
  window->lvFiles->selectRow(0);
  QTest::keyClick(window->lvFiles, Qt::Key_Delete);
  EXPECT_EQ(window->Jobs()->rowCount(), 1);
  EXPECT_EQ(window->FFEncoder.TasksCount(), 1);

  // Ctrl+Q closes the window as Exit does.
  QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowExtras, TheMenuKeyOpensThePopupMenuAtTheCurrentRow) {
  auto window = MakeWindow();
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  for (const char* name : {"a.mkv", "b.mkv"})
    ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, name, 0.4)));
  window->lvFiles->setFocus();
  window->lvFiles->selectRow(1);
  for (auto [key, modifiers] :
       {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
    QTest::keyClick(window->lvFiles, key, modifiers);
    ASSERT_TRUE(WaitFor([&] { return window->PopupMenu1->isVisible(); }, 2000)) << key;
    // Under the current row, with the entries enabled as for a click.
    const QRect row = window->lvFiles->visualRect(window->Jobs()->index(1, 0));
    EXPECT_EQ(window->PopupMenu1->pos(),
              window->lvFiles->viewport()->mapToGlobal(row.bottomLeft()));
    EXPECT_TRUE(window->mnuRemove->isEnabled());
    EXPECT_FALSE(window->mnuPlay->isEnabled());
    window->PopupMenu1->close();
  }
}

TEST_F(WindowExtras, EachRowsTooltipShowsPathsAndOptionStrings) {
  auto window = MakeWindow();
  window->show();
  // A name that rich text would take for markup.
  const QString source = SourceClip(WorkDir, "a<b>&c.mkv", 0.4);
  ASSERT_TRUE(AddThroughButton(*window, source));
  const TJobRow& row = window->Jobs()->Row(0);
  ASSERT_FALSE(row.OutputOptions.isEmpty());
  const QString expected[] = {source, row.OutFile, row.InputOptions, row.OutputOptions};
  for (int column = 0; column < jcColumnCount; ++column) {
    const QString tip =
        window->Jobs()->data(window->Jobs()->index(0, column), Qt::ToolTipRole).toString();
    QTextDocument document;
    document.setHtml(tip);
    const QString shown = document.toPlainText();
    for (const QString& value : expected) EXPECT_TRUE(shown.contains(value)) << value.toStdString();
    EXPECT_TRUE(shown.contains("Output options")) << shown.toStdString();
  }
  // The labels follow the language.
  SelectLocale(1);
  const QString tip = window->Jobs()->data(window->Jobs()->index(0, 0), Qt::ToolTipRole).toString();
  SelectLocale(0);
  QTextDocument document;
  document.setHtml(tip);
  EXPECT_TRUE(document.toPlainText().contains("Options de sortie"));
}
