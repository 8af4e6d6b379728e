// The built-in preview window: a small always-on-top tool window per running task that shows the
// frames the task writes.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/Previewer.h"

class TXcbFrameSurface;

// The window. It shows its own image, so painting never reads the worker's bitmap.
class TPreviewerForm : public QWidget {
 public:
  // AOnClose runs on the user-interface thread when the user closes the window.
  explicit TPreviewerForm(std::function<void()> AOnClose);
  ~TPreviewerForm() override;

  // The image shown; replaced (swapped) by the previewer, then shown with ShowFrame.
  QImage& Frame() { return FFrame; }
  // On an X11 display the frame goes to the window straight through shared memory (sent with
  // the next TXcbFrameSurface::Flush); elsewhere Qt repaints the window.
  void ShowFrame();
  // Frames are shown at the client area's size, which is smaller than the frame's when the
  // screen is (Qt scales them; the shared-memory way only takes frames at their own size).
  bool Scaled() const { return FFrame.size() != size(); }
  // The shared-memory way, once the first frame has chosen it; nullptr when Qt paints.
  TXcbFrameSurface* Surface() const { return FSurface.get(); }

  QPaintEngine* paintEngine() const override;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;

 private:
  QImage FFrame;
  std::unique_ptr<TXcbFrameSurface> FSurface;
  bool FSurfaceTried = false;
  std::function<void()> FOnClose;
  bool FDragging = false;
  QPoint FDragOffset;  // from the window's top-left corner to the grabbing point
};

// PaintFrame copies the frame on the calling worker and queues the painting step for the
// user-interface thread without waiting for it: the engine calls it while it holds a lock that
// every task shares, so a busy user-interface thread must not hold up the conversions. The
// frames of all previewers are painted together, at most every kPaintPassMs.
class TQtPreviewer : public TPreviewer {
 public:
  TQtPreviewer();
  // Any thread; the window itself is always destroyed on the user-interface thread.
  ~TQtPreviewer() override;

  bool PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) override;
  bool Closed() const;

  // User-interface thread; nullptr until the first frame has reached it.
  TPreviewerForm* Form() const;

  // How long a frame may wait for the painting pass that shows it.
  static constexpr int kPaintPassMs = 40;
  // True while frames of any previewer wait for the next painting pass.
  static bool PaintingPending();

 private:
  struct TShared;
  struct TPaintQueue;
  static TPaintQueue& PaintQueue();
  static void QueuePainting(const std::shared_ptr<TShared>& AShared);
  static void PaintPass();
  // Shared with the queued painting steps and the window, which may outlive the previewer.
  std::shared_ptr<TShared> FShared;
};

// Where a new preview window goes. The client area is the frame's size, scaled down (keeping
// the aspect ratio) when the frame with the window manager's frame (ADecoration: the extra width
// and height of the frame) does not fit AAvailable. It is centred when that covers no other
// window (AOthers: the frames of the open preview windows); otherwise it takes the first free
// place of the area (row by row), and when there is none it cascades one caption height below
// and right of the last window, inside the area.
QRect PreviewWindowGeometry(QSize AFrame, const QRect& AAvailable, const std::vector<QRect>& AOthers,
                            QSize ADecoration = QSize(0, 0));

// A paintable copy of a bitmap of 8 (3-3-2 palette), 15, 16, 24 or 32 bits per pixel.
QImage BitmapToImage(const TBitmap& ABitmap);

// Makes every later preview window a TQtPreviewer; called once by the desktop program.
void InstallQtPreviewer();
