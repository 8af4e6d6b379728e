#include "PreviewerForm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <cstring>
#include <mutex>

#include "runtime/RuntimeUtils.h"

TPreviewerForm::TPreviewerForm(std::function<void()> AOnClose)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      FOnClose(std::move(AOnClose)) {
  setObjectName("PreviewerForm");
  // Ten tasks may open windows during a run; none of them takes the keyboard from the user.
  setAttribute(Qt::WA_ShowWithoutActivating);
  // The frame covers the whole client area; Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPreviewerForm::SetFrame(const TBitmap& ABitmap) {
  // Frames of a task share one size: reuse the image's memory for 32 bits per pixel.
  if (ABitmap.BitsPerPixel() == 32 && FFrame.size() == QSize(ABitmap.Width(), ABitmap.Height()) &&
      FFrame.format() == QImage::Format_RGB32 && FFrame.isDetached()) {
    const size_t row = size_t(ABitmap.Width()) * 4;
    for (int y = 0; y < ABitmap.Height(); ++y)
      std::memcpy(FFrame.scanLine(y), ABitmap.ScanLine(y), row);
  } else {
    FFrame = BitmapToImage(ABitmap);
  }
  update();
}

void TPreviewerForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (FFrame.isNull())
    painter.fillRect(rect(), Qt::black);
  else
    painter.drawImage(QPoint(0, 0), FFrame);
}

void TPreviewerForm::closeEvent(QCloseEvent* AEvent) {
  if (FOnClose) FOnClose();
  AEvent->accept();
}

void TPreviewerForm::mousePressEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton) return QWidget::mousePressEvent(AEvent);
  // As if the caption had been grabbed: the window manager moves it where it can, the window
  // follows the pointer itself elsewhere.
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  FDragging = true;
  FDragOffset = AEvent->globalPosition().toPoint() - pos();
}

void TPreviewerForm::mouseMoveEvent(QMouseEvent* AEvent) {
  if (FDragging && (AEvent->buttons() & Qt::LeftButton))
    move(AEvent->globalPosition().toPoint() - FDragOffset);
  else
    QWidget::mouseMoveEvent(AEvent);
}

void TPreviewerForm::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() == Qt::LeftButton) FDragging = false;
  QWidget::mouseReleaseEvent(AEvent);
}

struct TQtPreviewer::TLink {
  std::mutex Lock;
  TQtPreviewer* Owner = nullptr;
};

TQtPreviewer::TQtPreviewer() : FLink(std::make_shared<TLink>()) {
  FLink->Owner = this;
}

TQtPreviewer::~TQtPreviewer() {
  {
    std::lock_guard<std::mutex> guard(FLink->Lock);
    FLink->Owner = nullptr;
  }
  if (!FForm) return;
  // The engine frees a previewer on its worker while it holds the lock all tasks share: hand the
  // window to the user-interface thread without waiting for it.
  if (QThread::currentThread() == FForm->thread())
    delete FForm;
  else
    FForm->deleteLater();
}

void TQtPreviewer::Paint() {
  const TBitmap* bitmap = Bitmap();
  if (!bitmap || bitmap->Empty()) return;
  if (!FForm) {
    std::shared_ptr<TLink> link = FLink;
    FForm = new TPreviewerForm([link] {
      std::lock_guard<std::mutex> guard(link->Lock);
      if (link->Owner) link->Owner->Close();
    });
    FForm->setFixedSize(bitmap->Width(), bitmap->Height());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      FForm->move(area.center() - QPoint(bitmap->Width() / 2, bitmap->Height() / 2));
    }
    // Making the platform window is the slow part: it happens in the next turn of the event
    // loop, after the worker and the lock it holds have gone on.
    QMetaObject::invokeMethod(
        FForm, [form = FForm] { form->show(); }, Qt::QueuedConnection);
  }
  // The one copy of the frame: the worker may reuse its bitmap as soon as PaintFrame returns.
  FForm->SetFrame(*bitmap);
  FForm->setWindowTitle(QString::fromStdString(DurationToStr(PTS())));
}

QImage BitmapToImage(const TBitmap& ABitmap) {
  if (ABitmap.Empty()) return {};
  const int w = ABitmap.Width();
  const int h = ABitmap.Height();
  const int stride = ABitmap.Stride();
  const uchar* bits = ABitmap.Bits();
  switch (ABitmap.BitsPerPixel()) {
    case 8: {
      QImage wrapped(bits, w, h, stride, QImage::Format_Indexed8);
      QList<QRgb> colours(256);
      for (int i = 0; i < 256; ++i) colours[i] = 0xFF000000u | ABitmap.Palette()[i];
      wrapped.setColorTable(colours);
      return wrapped.convertToFormat(QImage::Format_RGB32);
    }
    case 15:
      return QImage(bits, w, h, stride, QImage::Format_RGB555)
          .convertToFormat(QImage::Format_RGB32);
    case 16:
      return QImage(bits, w, h, stride, QImage::Format_RGB16).convertToFormat(QImage::Format_RGB32);
    case 24:
      return QImage(bits, w, h, stride, QImage::Format_BGR888)
          .convertToFormat(QImage::Format_RGB32);
    default:
      // B, G, R, A bytes: the host order of 0xAARRGGBB; the alpha byte is not shown.
      return QImage(bits, w, h, stride, QImage::Format_RGB32).copy();
  }
}

void InstallQtPreviewer() {
  SetPreviewerFactory([] { return std::make_unique<TQtPreviewer>(); });
}
