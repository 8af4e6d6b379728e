// The preview window on a real X server, where frames go to the window through shared memory:
// what the server shows, redrawing after the window was unmapped, waiting for the server only
// when it has not read the last frame, segments handed on to the next window, and a scaled
// display, where Qt paints instead. Skipped unless the tests run on an X11 display (ctest runs
// them under an Xvfb of their own, once unscaled and once with QT_SCALE_FACTOR=2).
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cstring>
#include <thread>

#include "QtWait.h"
#include "runtime/qt/PreviewerForm.h"
#include "runtime/qt/XcbFrameSurface.h"

namespace {

// Every pixel different, so a wrong stride, row or offset shows.
QImage Pattern(int AWidth, int AHeight, int ASeed) {
  QImage image(AWidth, AHeight, QImage::Format_RGB32);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x)
      image.setPixel(x, y,
                     qRgb((x * 4 + ASeed) & 0xFF, (y * 6 + ASeed * 3) & 0xFF, (x ^ y) & 0xFF));
  return image;
}

// What the X server holds in the window, read back from the server.
QImage OnScreen(QWidget* AForm) {
  QTest::qWait(20);  // the server's completion and expose events
  return QGuiApplication::primaryScreen()
      ->grabWindow(AForm->winId())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// The first pixel that differs, or an empty text.
std::string Difference(const QImage& AShown, const QImage& AExpected) {
  if (AShown.size() != AExpected.size())
    return "size " + std::to_string(AShown.width()) + "x" + std::to_string(AShown.height());
  for (int y = 0; y < AExpected.height(); ++y)
    for (int x = 0; x < AExpected.width(); ++x)
      if ((AShown.pixel(x, y) & 0xFFFFFF) != (AExpected.pixel(x, y) & 0xFFFFFF))
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
  return {};
}

class XcbSurface : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X11 display";
    if (Scaled() != ScaledCase()) GTEST_SKIP() << "for the other scale";
    SetMainThreadDispatcher(&FDispatcher);
  }
  // Tests of a scaled display run when ctest sets QT_SCALE_FACTOR; the others without it.
  virtual bool ScaledCase() const { return false; }
  static bool Scaled() { return qApp->devicePixelRatio() != 1; }
  void TearDown() override { SetMainThreadDispatcher(nullptr); }

  static TPreviewerForm* Show(TQtPreviewer& APreviewer, const QImage& AFrame, int64_t APTS) {
    TBitmap bitmap(AFrame.width(), AFrame.height(), 32);
    for (int y = 0; y < AFrame.height(); ++y)
      std::memcpy(bitmap.ScanLine(y), AFrame.constScanLine(y), size_t(AFrame.width()) * 4);
    std::thread worker([&] { APreviewer.PaintFrame(bitmap, 1, APTS); });
    worker.join();
    EXPECT_TRUE(QtWaitUntil([] { return !TQtPreviewer::PaintingPending(); }, 5000));
    TPreviewerForm* form = APreviewer.Form();
    if (form) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
    }
    return form;
  }

 private:
  TQtMainThreadDispatcher FDispatcher;
};

TEST_F(XcbSurface, TheServerShowsEachFrameAndRedrawsItWhenTheWindowIsMappedAgain) {
  TQtPreviewer previewer;
  const QImage first = Pattern(61, 37, 1), second = Pattern(61, 37, 90);
  TPreviewerForm* form = Show(previewer, first, 40000);
  ASSERT_NE(form, nullptr);
  ASSERT_NE(form->Surface(), nullptr) << "frames do not take the shared-memory way";
  EXPECT_EQ(Difference(OnScreen(form), first), "");

  Show(previewer, second, 80000);
  EXPECT_EQ(Difference(OnScreen(form), second), "");
  // Rendering into an image (grab) still draws the frame.
  EXPECT_EQ(Difference(form->grab().toImage().convertToFormat(QImage::Format_RGB32), second), "");

  // Unmapped, the server forgets the pixels; mapped again, the window draws its frame anew.
  form->hide();
  QCoreApplication::processEvents();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  EXPECT_EQ(Difference(OnScreen(form), second), "");
}

TEST_F(XcbSurface, PutWaitsForTheServerOnlyWhileItHasNotReadTheLastFrame) {
  TQtPreviewer previewer;
  TPreviewerForm* form = Show(previewer, Pattern(40, 30, 5), 0);
  ASSERT_NE(form, nullptr);
  TXcbFrameSurface* surface = form->Surface();
  ASSERT_NE(surface, nullptr);
  QTest::qWait(20);
  const int waits = surface->ServerWaits();

  // Back to back, without the server's answer in between: the second one must wait.
  surface->Put(Pattern(40, 30, 6));
  surface->Put(Pattern(40, 30, 7));
  EXPECT_EQ(surface->ServerWaits(), waits + 1);
  TXcbFrameSurface::Flush();
  EXPECT_EQ(Difference(OnScreen(form), Pattern(40, 30, 7)), "");

  // Once the server has said it read the frame, the next one goes without a wait.
  surface->Put(Pattern(40, 30, 8));
  TXcbFrameSurface::Flush();
  QTest::qWait(50);
  surface->Put(Pattern(40, 30, 9));
  TXcbFrameSurface::Flush();
  EXPECT_EQ(surface->ServerWaits(), waits + 1);
  EXPECT_EQ(Difference(OnScreen(form), Pattern(40, 30, 9)), "");
}

TEST_F(XcbSurface, TheNextWindowTakesOverTheSegmentOfAClosedOne) {
  auto previewer = std::make_unique<TQtPreviewer>();
  ASSERT_NE(Show(*previewer, Pattern(50, 20, 1), 0), nullptr);
  const int kept = TXcbFrameSurface::KeptSegments();
  previewer.reset();
  EXPECT_EQ(TXcbFrameSurface::KeptSegments(), kept + 1);

  TQtPreviewer next;
  const QImage frame = Pattern(50, 20, 2);
  TPreviewerForm* form = Show(next, frame, 0);
  ASSERT_NE(form, nullptr);
  ASSERT_NE(form->Surface(), nullptr);
  EXPECT_EQ(TXcbFrameSurface::KeptSegments(), kept);
  EXPECT_EQ(Difference(OnScreen(form), frame), "");
}

class XcbSurfaceScaled : public XcbSurface {
 protected:
  bool ScaledCase() const override { return true; }
};

// The window has more device pixels than the frame: Qt paints, scaling the picture to fill it.
TEST_F(XcbSurfaceScaled, QtPaintsTheFrameScaledToTheWindow) {
  TQtPreviewer previewer;
  const QImage frame = Pattern(40, 30, 3);
  TPreviewerForm* form = Show(previewer, frame, 0);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Surface(), nullptr);
  QTest::qWait(50);
  const QImage shown = OnScreen(form);
  const int ratio = qRound(form->devicePixelRatio());
  ASSERT_EQ(shown.size(), frame.size() * ratio);
  for (const QPoint p : {QPoint(0, 0), QPoint(39, 29), QPoint(17, 11)})
    EXPECT_EQ(shown.pixel(p * ratio + QPoint(ratio / 2, ratio / 2)) & 0xFFFFFF,
              frame.pixel(p) & 0xFFFFFF)
        << p.x() << "," << p.y();
}

}  // namespace
