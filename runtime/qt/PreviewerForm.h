// The built-in preview window: a small always-on-top tool window per running task that shows the
// frames the task writes. The engine paints it from its worker through the main-thread call.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>

#include "runtime/Previewer.h"

// The window. It keeps its own copy of the last frame, so painting never reads the worker's
// bitmap.
class TPreviewerForm : public QWidget {
 public:
  // AOnClose runs on the user-interface thread when the user closes the window.
  explicit TPreviewerForm(std::function<void()> AOnClose);

  // Copies the bitmap into the window's image and schedules a repaint.
  void SetFrame(const TBitmap& ABitmap);
  const QImage& Frame() const { return FFrame; }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;

 private:
  QImage FFrame;
  std::function<void()> FOnClose;
  bool FDragging = false;
  QPoint FDragOffset;  // from the window's top-left corner to the grabbing point
};

class TQtPreviewer : public TPreviewerBase {
 public:
  TQtPreviewer();
  // Any thread; the window itself is always destroyed on the user-interface thread.
  ~TQtPreviewer() override;

  // User-interface thread; nullptr until the first frame.
  TPreviewerForm* Form() const { return FForm; }

 protected:
  void Paint() override;

 private:
  struct TLink;
  // Lets a close that races with the previewer's destruction on a worker find no previewer.
  std::shared_ptr<TLink> FLink;
  TPreviewerForm* FForm = nullptr;
};

// A paintable copy of a bitmap of 8 (3-3-2 palette), 15, 16, 24 or 32 bits per pixel.
QImage BitmapToImage(const TBitmap& ABitmap);

// Makes every later preview window a TQtPreviewer; called once by the desktop program.
void InstallQtPreviewer();
