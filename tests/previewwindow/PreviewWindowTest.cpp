// The preview window on its own: frames handed over from a worker thread, the window's size,
// caption and pixels, closing, destruction from a worker, and moving it by its client area.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "QtWait.h"
#include "runtime/RuntimeUtils.h"
#include "runtime/qt/PreviewerForm.h"

namespace {

class PreviewWindow : public ::testing::Test {
 protected:
  // Every test needs the dispatcher, because PaintFrame on a worker hands its frame to the main
  // thread through it.
  void SetUp() override { SetMainThreadDispatcher(&FDispatcher); }
  void TearDown() override { SetMainThreadDispatcher(nullptr); }

  // PaintFrame on a worker, as the engine calls it. It returns without the main thread; the
  // frame reaches the window with the next painting pass of the main thread's event loop.
  bool PaintOnWorker(TPreviewer& APreviewer, const TBitmap& ABitmap, int AFrame, int64_t APTS) {
    bool result = false;
    std::thread worker([&] { result = APreviewer.PaintFrame(ABitmap, AFrame, APTS); });
    // The join comes before ShowWaitingFrames, so the frame has been handed over before the event
    // loop is run.
    worker.join();
    ShowWaitingFrames();
    return result;
  }

  // Waits up to 5 s until no frame is pending, then processes the events posted so far, so the
  // window's size, caption and pixels can be checked.
  static void ShowWaitingFrames() {
    EXPECT_TRUE(QtWaitUntil([] { return !TQtPreviewer::PaintingPending(); }, 5000));
    QCoreApplication::processEvents();
  }

 private:
  TQtMainThreadDispatcher FDispatcher;
};

// Writes AColour into every 32-bit pixel, addressing each row through ScanLine so that any padding
// at the end of a row is never touched.
void Fill32(TBitmap& ABitmap, QRgb AColour) {
  for (int y = 0; y < ABitmap.Height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(ABitmap.ScanLine(y));
    for (int x = 0; x < ABitmap.Width(); ++x) row[x] = AColour;
  }
}

// Renders the widget and masks off the alpha byte, so a pixel filled with 0xFF2040C0 compares as
// 0x2040C0.
QRgb ShownPixel(QWidget* AForm, int AX, int AY) {
  return AForm->grab().toImage().pixel(AX, AY) & 0xFFFFFF;
}

TEST_F(PreviewWindow, FirstFrameOpensAToolWindowOfTheFrameSizeCaptionedWithItsTime) {
  TQtPreviewer previewer;
  // There is no window before the first frame.
  EXPECT_EQ(previewer.Form(), nullptr);
  TBitmap frame(320, 240, 32);
  Fill32(frame, 0xFF2040C0);
  ASSERT_TRUE(PaintOnWorker(previewer, frame, 1, 3723004000LL));

  TPreviewerForm* form = previewer.Form();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->size(), QSize(320, 240));
  EXPECT_EQ(form->windowTitle().toStdString(), DurationToStr(3723004000LL));
  // A tool window that stays on top and has no minimise button.
  EXPECT_TRUE(form->windowFlags() & Qt::Tool);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  // Centred with the window manager's frame (guessed as 8 x 32 where there is none).
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The client area's centre is expected about 4 px left of and 16 px above the screen's centre,
  // half of the 8 x 32 frame, within 2 px.
  const QPoint off = form->geometry().center() - screen.center();
  EXPECT_LE(std::abs(off.x() + 4), 2) << off.x();
  EXPECT_LE(std::abs(off.y() + 16), 2) << off.y();
  EXPECT_EQ(ShownPixel(form, 0, 0), 0x2040C0u);
  EXPECT_EQ(ShownPixel(form, 319, 239), 0x2040C0u);

  // The worker reuses its bitmap at once: the window keeps showing the frame it was given.
  Fill32(frame, 0xFFFFFFFF);
  // The repaint after the bitmap was overwritten still shows the old colour, which shows that the
  // previewer kept its own copy of the frame.
  form->repaint();
  EXPECT_EQ(ShownPixel(form, 100, 100), 0x2040C0u);

  Fill32(frame, 0xFF00FF00);
  ASSERT_TRUE(PaintOnWorker(previewer, frame, 2, 100000));
  EXPECT_EQ(previewer.Form(), form);  // one window for the task
  EXPECT_EQ(form->windowTitle().toStdString(), DurationToStr(100000));
  EXPECT_EQ(ShownPixel(form, 100, 100), 0x00FF00u);
}

// Both frames are handed over before the event loop runs. Only the second one is shown, as both
// its caption and its pixel show.
TEST_F(PreviewWindow, FramesNotYetShownGiveWayToTheNewest) {
  TQtPreviewer previewer;
  TBitmap first(64, 48, 32), second(64, 48, 32);
  Fill32(first, 0xFFFF0000);
  Fill32(second, 0xFF0000FF);
  std::thread worker([&] {
    previewer.PaintFrame(first, 1, 40000);
    previewer.PaintFrame(second, 2, 80000);
  });
  worker.join();
  EXPECT_EQ(previewer.Form(), nullptr);  // nothing is shown before the event loop runs
  ShowWaitingFrames();
  TPreviewerForm* form = previewer.Form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle().toStdString(), DurationToStr(80000));
  EXPECT_EQ(ShownPixel(form, 10, 10), 0x0000FFu);
}

// Each depth writes red, green and blue into columns 0, 1 and 2 of both rows, and BitmapToImage
// must give the same RGB for each. At 24 and 32 bits the red pixel's bytes 0, 0, 255 put blue
// first and red last.
TEST_F(PreviewWindow, EveryBitmapDepthShowsItsColours) {
  struct TCase {
    int Bits;
    std::vector<uint8_t> Red, Green, Blue;  // one pixel's bytes
  };
  const TCase cases[] = {
      {8, {0x07}, {0x38}, {0xC0}},
      {15, {0x00, 0x7C}, {0xE0, 0x03}, {0x1F, 0x00}},
      {16, {0x00, 0xF8}, {0xE0, 0x07}, {0x1F, 0x00}},
      {24, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}},
      {32, {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}},
  };
  for (const TCase& c : cases) {
    TBitmap bitmap(3, 2, c.Bits);
    const std::vector<uint8_t>* pixels[] = {&c.Red, &c.Green, &c.Blue};
    // The bytes of one pixel, from 1 to 4, set the step between columns.
    const size_t bytes = c.Red.size();
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        std::copy(pixels[x]->begin(), pixels[x]->end(), bitmap.ScanLine(y) + x * bytes);
    const QImage image = BitmapToImage(bitmap);
    ASSERT_EQ(image.size(), QSize(3, 2)) << c.Bits;
    for (int y = 0; y < 2; ++y) {
      EXPECT_EQ(image.pixel(0, y) & 0xFFFFFF, 0xFF0000u) << c.Bits;
      EXPECT_EQ(image.pixel(1, y) & 0xFFFFFF, 0x00FF00u) << c.Bits;
      EXPECT_EQ(image.pixel(2, y) & 0xFFFFFF, 0x0000FFu) << c.Bits;
    }
    // A copy: the bitmap may change afterwards.
    EXPECT_NE(image.constBits(), bitmap.Bits());
  }
}

// After the close box, Closed() is true. Later frames are refused: the window is not shown again
// and its caption keeps the first frame's time.
TEST_F(PreviewWindow, ClosedWindowEndsThePreviewAndNeverReopens) {
  TQtPreviewer previewer;
  TBitmap frame(64, 48, 32);
  Fill32(frame, 0xFF808080);
  ASSERT_TRUE(PaintOnWorker(previewer, frame, 1, 40000));
  TPreviewerForm* form = previewer.Form();
  ASSERT_TRUE(form->close());  // the user's close box
  EXPECT_TRUE(previewer.Closed());
  EXPECT_FALSE(form->isVisible());

  EXPECT_FALSE(PaintOnWorker(previewer, frame, 2, 80000));
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->windowTitle().toStdString(), DurationToStr(40000));
  EXPECT_EQ(previewer.Form(), form);  // kept until the previewer goes
}

// A previewer freed on a worker leaves its window alive until the main thread's event loop
// destroys it. The destroyed signal records the thread on which that happens.
TEST_F(PreviewWindow, PreviewerFreedOnAWorkerDestroysItsWindowOnTheUserInterfaceThread) {
  auto previewer = std::make_unique<TQtPreviewer>();
  TBitmap frame(64, 48, 32);
  ASSERT_TRUE(PaintOnWorker(*previewer, frame, 1, 0));
  QPointer<TPreviewerForm> form = previewer->Form();
  // Atomic, so the main thread's read after the wait does not race with the store made in the
  // slot.
  std::atomic<QThread*> destroyedOn{nullptr};
  QObject::connect(form, &QObject::destroyed, [&] { destroyedOn = QThread::currentThread(); });

  std::thread worker([&] { previewer.reset(); });  // the engine frees it holding its lock
  worker.join();                                   // without waiting for the main thread
  // Right after the worker's reset, the window still exists, because its destruction waits for the
  // main thread.
  ASSERT_FALSE(form.isNull());
  form->close();  // a close racing with the destruction finds no previewer
  ASSERT_TRUE(QtWaitUntil([&] { return form.isNull(); }, 5000));
  // The window was destroyed on the application's main thread.
  EXPECT_EQ(destroyedOn.load(), QCoreApplication::instance()->thread());
}

TEST_F(PreviewWindow, PreviewerFreedOnTheUserInterfaceThreadDestroysItsWindowAtOnce) {
  auto previewer = std::make_unique<TQtPreviewer>();
  TBitmap frame(64, 48, 32);
  ASSERT_TRUE(PaintOnWorker(*previewer, frame, 1, 0));
  QPointer<TPreviewerForm> form = previewer->Form();
  // On the main thread, the reset destroys the window before it returns.
  previewer.reset();
  EXPECT_TRUE(form.isNull());
}

// Frames of all previewers wait for one painting pass; a task may end meanwhile.
TEST_F(PreviewWindow, FramesOfSeveralPreviewersShareAPassAndAFinishedTaskGetsNoWindow) {
  // The third previewer is freed on the worker right after it posts its frame, before any painting
  // pass.
  TQtPreviewer first, second;
  auto finished = std::make_unique<TQtPreviewer>();
  TBitmap frame(64, 48, 32);
  std::thread worker([&] {
    first.PaintFrame(frame, 1, 40000);
    second.PaintFrame(frame, 1, 80000);
    finished->PaintFrame(frame, 1, 120000);
    finished.reset();
  });
  worker.join();
  // All three frames are still waiting after the worker has finished, since the event loop has not
  // run yet.
  EXPECT_TRUE(TQtPreviewer::PaintingPending());
  auto shownForms = [] {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      count += dynamic_cast<TPreviewerForm*>(w) && w->isVisible();
    return count;
  };
  // Counting visible forms before and after the pass ignores windows left by other tests. The pass
  // must add exactly two, and none for the freed previewer.
  const int before = shownForms();
  ShowWaitingFrames();
  ASSERT_NE(first.Form(), nullptr);
  ASSERT_NE(second.Form(), nullptr);
  EXPECT_EQ(first.Form()->windowTitle().toStdString(), DurationToStr(40000));
  EXPECT_EQ(second.Form()->windowTitle().toStdString(), DurationToStr(80000));
  EXPECT_EQ(shownForms(), before + 2);
}

TEST_F(PreviewWindow, LeftButtonAnywhereMovesTheWindow) {
  TQtPreviewer previewer;
  TBitmap frame(200, 100, 32);
  ASSERT_TRUE(PaintOnWorker(previewer, frame, 1, 0));
  TPreviewerForm* form = previewer.Form();
  const QPoint start = form->pos();
  // A left press at (150,70) followed by a move to (170,40) is expected to move the window by the
  // mouse's delta of (20,-30).
  QTest::mousePress(form, Qt::LeftButton, {}, QPoint(150, 70));
  QTest::mouseMove(form, QPoint(170, 40));
  QTest::mouseRelease(form, Qt::LeftButton, {}, QPoint(170, 40));
  EXPECT_EQ(form->pos(), start + QPoint(20, -30));
  // Other buttons do not move it.
  QTest::mousePress(form, Qt::RightButton, {}, QPoint(10, 10));
  QTest::mouseMove(form, QPoint(50, 50));
  QTest::mouseRelease(form, Qt::RightButton, {}, QPoint(50, 50));
  EXPECT_EQ(form->pos(), start + QPoint(20, -30));
}

// The factory is unset right after one previewer is made, so no later test picks it up.
TEST_F(PreviewWindow, FactoryMakesQtPreviewers) {
  InstallQtPreviewer();
  auto made = CreatePreviewer();
  SetPreviewerFactory(nullptr);
  EXPECT_NE(dynamic_cast<TQtPreviewer*>(made.get()), nullptr);
}

}  // namespace

namespace {

// Places windows in a 1600x1000 area with an 8x32 decoration. The result is the outer rectangle,
// so the client size is that size minus the decoration.
TEST(PreviewWindowPlace, ASecondWindowCoversNoOtherAndEveryWindowStaysInsideTheArea) {
  const QRect area(0, 0, 1600, 1000);
  const QSize decoration(8, 32);
  struct TCase {
    const char* Name;
    QSize Frame;
    std::vector<QRect> Others;
    QSize Client;  // expected client size
  };
  // The centred neighbour is 320+8 by 240+32 at (636,364), centred since 636+164=800 and
  // 364+136=500. 1920x1080 scales to the 1592 px width left by the decoration, and
  // 1080*1592/1920=895.5 gives 895. For 720x2000, 968 px of height gives 720*968/2000=348.48, so
  // 348.
  const TCase cases[] = {
      {"alone, centred", {320, 240}, {}, {320, 240}},
      {"beside a centred one", {320, 240}, {QRect(636, 364, 328, 272)}, {320, 240}},
      {"larger than the area: scaled keeping the aspect", {1920, 1080}, {}, {1592, 895}},
      {"taller than the area", {720, 2000}, {}, {348, 968}},
      {"no free place left", {800, 600}, {QRect(0, 0, 1600, 1000)}, {800, 600}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QRect outer = PreviewWindowGeometry(c.Frame, area, c.Others, decoration);
    EXPECT_EQ(outer.size() - decoration, c.Client);
    EXPECT_TRUE(area.contains(outer)) << outer.x() << "," << outer.y();
    if (c.Others.empty()) {
      EXPECT_LE((outer.center() - area.center()).manhattanLength(), 2);
    } else if (c.Others[0] != area) {
      for (const QRect& other : c.Others) EXPECT_FALSE(other.intersects(outer));
    }
  }
  // Cascading without a free place: the next window is one caption lower and further right.
  const QRect last(100, 100, 808, 632);
  const QRect next = PreviewWindowGeometry({800, 600}, area, {area, last}, decoration);
  EXPECT_EQ(next.topLeft(), QPoint(132, 132));
}

}  // namespace

// Two 160x120 windows must not overlap, frames included. A frame twice the screen's width is
// scaled down to fit on the screen.
TEST_F(PreviewWindow, TwoWindowsDoNotCoverEachOtherAndALargeFrameIsScaledOntoTheScreen) {
  TQtPreviewer first, second, large;
  TBitmap frame(160, 120, 32);
  Fill32(frame, 0xFF102030);
  ASSERT_TRUE(PaintOnWorker(first, frame, 1, 40000));
  ASSERT_TRUE(PaintOnWorker(second, frame, 1, 40000));
  ASSERT_NE(first.Form(), nullptr);
  ASSERT_NE(second.Form(), nullptr);
  EXPECT_FALSE(first.Form()->frameGeometry().intersects(second.Form()->frameGeometry()));

  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Twice the available width at the same height, so the frame can only fit when scaled.
  TBitmap big(screen.width() * 2, screen.height(), 32);
  Fill32(big, 0xFF00C000);
  ASSERT_TRUE(PaintOnWorker(large, big, 1, 1000000));
  TPreviewerForm* form = large.Form();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(screen.contains(form->geometry()));
  EXPECT_TRUE(form->Scaled());
  EXPECT_EQ(form->Surface(), nullptr);
  // The frame's aspect (twice the screen's width by its height: 2 on an 800x800 screen, 2.5 on
  // 1280x1024).
  EXPECT_NEAR(double(form->width()) / form->height(), double(big.Width()) / big.Height(), 0.01)
      << form->width() << "x" << form->height();
  EXPECT_EQ(form->windowTitle().toStdString(), DurationToStr(1000000));
  // The bottom-right pixel is still the frame's green, so the scaled picture fills the client area
  // to its last pixel.
  EXPECT_EQ(ShownPixel(form, form->width() - 1, form->height() - 1), 0x00C000u);
}
